/* RGB to 2x1 YCbCr for the save side, with the standard coefficients
 * 0.299, 0.587, 0.114 and fixed tables. */
#include "convert/ycbcr.h"

typedef struct YcbcrSaveTables {
    uint8_t redPart[256];
    uint8_t greenPart[256];
    uint8_t bluePart[256];
    int16_t cbEntry[511];   /* indexed by blue - Y + 255 */
    int16_t crEntry[511];   /* indexed by red - Y + 255 */
} YcbcrSaveTables;

/* trunc(d / 1.772) and trunc(d / 1.402) as exact integer divisions: 1.772 =
 * 1772 / 1000 and 1.402 = 1402 / 1000, and C++ division truncates toward
 * zero. */
static constexpr YcbcrSaveTables makeSaveTables()
{
    YcbcrSaveTables t{};
    for (int32_t v = 0; v < 256; v++) {
        t.redPart[v] = (uint8_t)(299 * v / 1000);
        t.greenPart[v] = (uint8_t)(587 * v / 1000);
        t.bluePart[v] = (uint8_t)(114 * v / 1000);
    }
    for (int32_t d = -255; d <= 255; d++) {
        const int32_t cb = 128 + d * 1000 / 1772;
        const int32_t cr = 128 + d * 1000 / 1402;
        t.cbEntry[d + 255] = (int16_t)(cb > 255 ? 255 : cb);
        t.crEntry[d + 255] = (int16_t)(cr > 255 ? 255 : cr);
    }
    return t;
}

static constexpr YcbcrSaveTables kSaveTables = makeSaveTables();

static inline int32_t floorHalf(int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

typedef struct YcbcrSample {
    int32_t y, cb, cr;
} YcbcrSample;

static inline YcbcrSample pixelToYcbcr(const uint8_t* bgr)
{
    const uint8_t blue = bgr[0], green = bgr[1], red = bgr[2];
    YcbcrSample s;
    s.y = kSaveTables.redPart[red] + kSaveTables.greenPart[green] + kSaveTables.bluePart[blue];
    s.cb = kSaveTables.cbEntry[blue - s.y + 255];
    s.cr = kSaveTables.crEntry[red - s.y + 255];
    return s;
}

void rgbToYcbcr21(uint8_t* row, int32_t width, int32_t rowBytes)
{
    if (!row || width <= 0 || rowBytes <= 0) return;
    int32_t pixels = rowBytes / 3;
    if (pixels > width) pixels = width;

    /* Unit k is written at 4k, behind the pixels 2k, 2k + 1 it came from. */
    int32_t k = 0;
    for (; 2 * k + 1 < pixels; k++) {
        const YcbcrSample a = pixelToYcbcr(row + 6 * k);
        const YcbcrSample b = pixelToYcbcr(row + 6 * k + 3);
        uint8_t* unit = row + 4 * k;
        unit[0] = (uint8_t)a.y;
        unit[1] = (uint8_t)b.y;
        unit[2] = (uint8_t)(floorHalf(a.cb) + floorHalf(b.cb));
        unit[3] = (uint8_t)(floorHalf(a.cr) + floorHalf(b.cr));
    }
    if (2 * k < pixels && 4 * k + 4 <= rowBytes) {
        /* A lone last pixel pairs with a zero sample. */
        const YcbcrSample a = pixelToYcbcr(row + 6 * k);
        uint8_t* unit = row + 4 * k;
        unit[0] = (uint8_t)a.y;
        unit[1] = 0;
        unit[2] = (uint8_t)floorHalf(a.cb);
        unit[3] = (uint8_t)floorHalf(a.cr);
    }
}
