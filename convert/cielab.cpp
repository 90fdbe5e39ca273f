/* CIELab to RGB: L*a*b* (white point of CIE illuminant C, scaled so that
 * Y of white is 255) to XYZ with the cube law over the whole range, then a
 * fixed XYZ-to-RGB matrix.  The result is linear RGB: no transfer curve is
 * applied.  The mixture of single- and double-precision constants below is
 * deliberate; it fixes the rounding of every stored result. */
#include "convert/cielab.h"

#include "convert/palette.h"

static uint8_t clampTruncated(double value)
{
    /* Truncate toward zero first, then clamp; out-of-range doubles never
     * reach the integer conversion. */
    if (!(value > -1.0)) return 0;     /* also catches NaN */
    if (value >= 256.0) return 255;
    int32_t v = (int32_t)value;
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

void labToRgb(uint8_t lightness, int8_t a, int8_t b, uint8_t* red, uint8_t* green, uint8_t* blue)
{
    const double lStar = (double)(100 * lightness) * (double)(1.0f / 255.0f);
    const double fy = (lStar + 16.0) * (double)(1.0f / 116.0f);
    const double fx = (double)a * (double)(1.0f / 500.0f) + fy;
    const double fz = (double)b * (double)(-1.0f / 200.0f) + fy;

    const float x = (float)(fx * fx * fx * (double)250.155f);
    const double y = fy * fy * fy * (double)255.0f;
    const double z = fz * fz * fz * (double)300.135f;

    const double r = (-0.289 * z - 0.534 * y) + (double)1.91f * (double)x;
    const double g = 1.999 * y + (-0.028 * z + (double)-0.984f * (double)x);
    const double bl = 0.902 * z + ((double)0.058f * (double)x - 0.119 * y);

    *red = clampTruncated(r);
    *green = clampTruncated(g);
    *blue = clampTruncated(bl);
}

void labToRgbPalette(PaletteEntry* palette, int32_t count)
{
    if (count > PALETTE_ENTRIES) count = PALETTE_ENTRIES;
    for (int32_t i = 0; i < count; i++) {
        PaletteEntry* e = &palette[i];
        uint8_t r, g, b;
        labToRgb(e->red, (int8_t)e->green, (int8_t)e->blue, &r, &g, &b);
        e->red = r;
        e->green = g;
        e->blue = b;
    }
}

void labToRgbRow(uint8_t* row, int32_t pixelCount, int32_t stride, int32_t rowBytes)
{
    if (stride < 3 || pixelCount <= 0 || rowBytes < 3) return;
    /* Pixels whose three bytes lie inside the row. */
    const int32_t fitting = (rowBytes - 3) / stride + 1;
    if (pixelCount > fitting) pixelCount = fitting;
    for (int32_t i = 0; i < pixelCount; i++) {
        uint8_t* p = row + (int64_t)i * stride;
        labToRgb(p[0], (int8_t)p[1], (int8_t)p[2], &p[0], &p[1], &p[2]);
    }
}
