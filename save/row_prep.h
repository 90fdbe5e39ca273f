/* Rows as the host delivers them turned into rows as the page stores them. */
#ifndef VXTIFF_SAVE_ROW_PREP_H
#define VXTIFF_SAVE_ROW_PREP_H

#include <stdint.h>

/* Blue, green, red (and an extra byte when bytesPerPixel is 4) to
 * C, M, Y, K (and the extra byte): K = min(C, M, Y) taken out of each. */
void bgrToCmyk(const uint8_t* source, uint8_t* destination, int32_t width, int32_t bytesPerPixel);

/* Blue, green, red pixels to 2x1 YCbCr units in `work`, which holds
 * 3 * (width + 1) bytes (room for an odd last pixel's whole unit). */
void bgrToYcbcr21(const uint8_t* source, uint8_t* work, int32_t width);

/* 16-bit 5-5-5 pixels (little-endian words: red in bits 10-14, green 5-9,
 * blue 0-4) to TIFF's packed 15-bit RGB rows, 5 bits per sample, most
 * significant bit first; the last byte is padded with 0 bits. */
void pack555Row(const uint8_t* source, uint8_t* destination, int32_t width);

/* Byte-swaps `count` 16-bit samples from source into destination. */
void swap16Row(const uint8_t* source, uint8_t* destination, int32_t count);

#endif
