/* RGB to 2x1 YCbCr for the save side, with the standard coefficients
 * 0.299, 0.587, 0.114 and fixed tables. */
#include "convert/ycbcr.h"

/* Luma is rounded from exact integer parts (299, 587 and 114 thousandths
 * of each sample), chroma rounded from the difference to that luma, and a
 * pair's chroma is the rounded mean: the page then reads back within a
 * step or two of its input (white stays 255), where floored parts and
 * halved chroma lost up to three levels of luma and more of green. */
typedef struct YcbcrSaveTables {
    int32_t redPart[256];   /* 299 * v */
    int32_t greenPart[256]; /* 587 * v */
    int32_t bluePart[256];  /* 114 * v */
    uint8_t cbEntry[511];   /* 128 + round(d / 1.772), d = blue - Y, indexed by d + 255 */
    uint8_t crEntry[511];   /* 128 + round(d / 1.402), d = red - Y */
} YcbcrSaveTables;

/* 128 + n / m rounded half away from zero, clamped to a byte. */
static constexpr uint8_t roundedChroma(int32_t n, int32_t m)
{
    const int32_t magnitude = ((n < 0 ? -n : n) * 2 + m) / (2 * m);
    const int32_t v = 128 + (n < 0 ? -magnitude : magnitude);
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

static constexpr YcbcrSaveTables makeSaveTables()
{
    YcbcrSaveTables t{};
    for (int32_t v = 0; v < 256; v++) {
        t.redPart[v] = 299 * v;
        t.greenPart[v] = 587 * v;
        t.bluePart[v] = 114 * v;
    }
    for (int32_t d = -255; d <= 255; d++) {
        t.cbEntry[d + 255] = roundedChroma(d * 1000, 1772);
        t.crEntry[d + 255] = roundedChroma(d * 1000, 1402);
    }
    return t;
}

static constexpr YcbcrSaveTables kSaveTables = makeSaveTables();

typedef struct YcbcrSample {
    int32_t y, cb, cr;
} YcbcrSample;

static inline YcbcrSample pixelToYcbcr(const uint8_t* bgr)
{
    const uint8_t blue = bgr[0], green = bgr[1], red = bgr[2];
    YcbcrSample s;
    s.y = (kSaveTables.redPart[red] + kSaveTables.greenPart[green] + kSaveTables.bluePart[blue] +
           500) /
          1000;
    s.cb = kSaveTables.cbEntry[blue - s.y + 255];
    s.cr = kSaveTables.crEntry[red - s.y + 255];
    return s;
}

void rgbToYcbcr21(uint8_t* row, int32_t width, int32_t rowBytes)
{
    if (!row || width <= 0 || rowBytes <= 0)
        return;
    int32_t pixels = rowBytes / 3;
    if (pixels > width)
        pixels = width;

    /* Unit k is written at 4k, behind the pixels 2k, 2k + 1 it came from. */
    int32_t k = 0;
    for (; 2 * k + 1 < pixels; k++) {
        const YcbcrSample a = pixelToYcbcr(row + 6 * k);
        const YcbcrSample b = pixelToYcbcr(row + 6 * k + 3);
        uint8_t* unit = row + 4 * k;
        unit[0] = (uint8_t)a.y;
        unit[1] = (uint8_t)b.y;
        unit[2] = (uint8_t)((a.cb + b.cb + 1) / 2);
        unit[3] = (uint8_t)((a.cr + b.cr + 1) / 2);
    }
    if (2 * k < pixels && 4 * k + 4 <= rowBytes) {
        /* A lone last pixel keeps its own chroma; the unit's second luma,
         * past the row's end, repeats the first. */
        const YcbcrSample a = pixelToYcbcr(row + 6 * k);
        uint8_t* unit = row + 4 * k;
        unit[0] = (uint8_t)a.y;
        unit[1] = (uint8_t)a.y;
        unit[2] = (uint8_t)a.cb;
        unit[3] = (uint8_t)a.cr;
    }
}
