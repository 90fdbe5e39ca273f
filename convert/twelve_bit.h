/* The delivered layout of 12-bit pixels: two pixels in three bytes, low
 * byte first (byte 0 = low 8 bits of the first pixel, byte 1 = its high 4
 * bits and the second pixel's low 4 bits, byte 2 = the second pixel's high
 * 8 bits). */
#ifndef VXTIFF_CONVERT_TWELVE_BIT_H
#define VXTIFF_CONVERT_TWELVE_BIT_H

#include <stdint.h>

/* 12-bit pixels as TIFF stores them (most significant bit first) become
 * low byte first over the first `count` bytes.  A last odd pixel (a group
 * of fewer than three bytes) is left as stored. */
void repackTwelveBit(uint8_t* row, uint32_t count);

#endif
