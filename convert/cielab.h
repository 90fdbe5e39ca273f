/* CIELab (8-bit L*, signed 8-bit a* and b*) to linear RGB through CIE XYZ
 * with a fixed white point and matrix. */
#ifndef VXTIFF_CONVERT_CIELAB_H
#define VXTIFF_CONVERT_CIELAB_H

#include <stdint.h>

#include "vxhost.h"

/* One L*a*b* triple to red, green, blue. */
void labToRgb(uint8_t lightness, int8_t a, int8_t b, uint8_t* red, uint8_t* green, uint8_t* blue);

/* Entries hold L* in red, a* in green, b* in blue; replaced by RGB.  At most
 * 256 entries; the reserved byte is left alone. */
void labToRgbPalette(PaletteEntry* palette, int32_t count);

/* In place: bytes 0..2 of each pixel (stride bytes apart) L*, a*, b* become
 * R, G, B; further bytes are untouched.  Converts at most pixelCount pixels
 * and never touches bytes past rowBytes. */
void labToRgbRow(uint8_t* row, int32_t pixelCount, int32_t stride, int32_t rowBytes);

#endif
