/* 5-5-5 RGB as TIFF stores it (BitsPerSample 5,5,5: 15-bit pixels packed
 * most significant bit first, red, green, blue) to the 16-bit 5-5-5 words a
 * host bitmap of 16 bits per pixel holds: little-endian, red in bits 10-14,
 * green in 5-9, blue in 0-4, bit 15 clear. */
#ifndef VXTIFF_CONVERT_RGB555_H
#define VXTIFF_CONVERT_RGB555_H

#include <stdint.h>

/* Bytes of a packed row of pixelCount pixels. */
uint32_t packedRgb555RowBytes(int32_t pixelCount);
/* In place: the packed row at the front of row becomes pixelCount words.
 * Does nothing unless row holds capacity >= 2 * pixelCount bytes. */
void unpackRgb555(uint8_t* row, uint32_t capacity, int32_t pixelCount);

#endif
