/* Separated (CMYK, 8 bits per ink) pixels to RGB: red = 255 - cyan - black,
 * green = 255 - magenta - black, blue = 255 - yellow - black, clamped. */
#ifndef VXTIFF_CONVERT_CMYK_H
#define VXTIFF_CONVERT_CMYK_H

#include <stdint.h>

/* In place, chunky: each input pixel is C, M, Y, K (then alpha when withAlpha
 * is set), followed by skipCount further bytes that are dropped; each output
 * pixel is R, G, B (then alpha).  Converts at most pixelCount pixels and
 * never reads or writes past rowBytes bytes of the row. */
void cmykToRgb(uint8_t* row, int32_t pixelCount, int32_t withAlpha, int32_t skipCount,
               int32_t rowBytes);

/* One row of planar 8-bit CMYK: byte i of the four ink planes (inkPlanes[0..3]
 * = cyan, magenta, yellow, black; each at least pixelCount bytes) and of the
 * optional alpha plane becomes pixel i of the output, 3 or 4 bytes.  Does
 * nothing unless bitsPerSample is 8; writes at most outBytes bytes. */
void planarCmykToRgb(uint8_t* out, const uint8_t* const* inkPlanes, const uint8_t* alphaPlane,
                     int32_t pixelCount, int32_t bitsPerSample, int32_t outBytes);

#endif
