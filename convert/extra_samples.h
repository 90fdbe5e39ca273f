/* Removing trailing extra samples from chunky rows. */
#ifndef VXTIFF_CONVERT_EXTRA_SAMPLES_H
#define VXTIFF_CONVERT_EXTRA_SAMPLES_H

#include <stdint.h>

/* Compacts rowBytes bytes of pixels of storedBits bits in place so that each
 * pixel keeps its first (storedBits - dropBits) / 8 bytes.  Does nothing
 * unless both sizes are whole bytes and the kept size is 1 to 4 bytes. */
void dropExtraSamples(uint8_t* row, int32_t rowBytes, int32_t storedBits, int32_t dropBits);

#endif
