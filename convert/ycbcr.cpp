/* YCbCr to RGB on load: six integer tables per page, a handful of look-ups
 * per pixel. */
#include "convert/ycbcr.h"

/* Table entries are kept well inside int32 so that the sums of three of
 * them below cannot overflow; entries this large clamp to 0 or 255 anyway. */
#define YCBCR_TABLE_LIMIT (1 << 24)
/* YCbCrCoefficients x 1000 beyond this are not real coefficients; the bound
 * keeps the 64-bit products of the tables exact. */
#define YCBCR_COEFFICIENT_LIMIT 1000000

static int32_t validFactor(int32_t f) { return f == 1 || f == 2 || f == 4; }

int32_t ycbcrUnitRowBytes(const TiffPage* page)
{
    const int32_t h = page->ycbcrSubsampleH, v = page->ycbcrSubsampleV;
    if (!validFactor(h) || !validFactor(v) || page->tileWidth <= 0) return 0;
    const int64_t units = ((int64_t)page->tileWidth + h - 1) / h;
    const int64_t bytes = units * (h * v + 2);
    return bytes > INT32_MAX ? 0 : (int32_t)bytes;
}

int32_t ycbcrRgbRowStride(const TiffPage* page)
{
    if (page->tileWidth <= 0) return 0;
    const int64_t stride = ((int64_t)page->tileWidth * 3 + 3) & ~(int64_t)3;
    return stride > INT32_MAX ? 0 : (int32_t)stride;
}

static int32_t limitEntry(int64_t value)
{
    if (value > YCBCR_TABLE_LIMIT) return YCBCR_TABLE_LIMIT;
    if (value < -YCBCR_TABLE_LIMIT) return -YCBCR_TABLE_LIMIT;
    return (int32_t)value;
}

static void clearTables(YcbcrTables* tables)
{
    for (int32_t i = 0; i < 256; i++) {
        tables->luma[i] = tables->cr[i] = tables->cb[i] = 0;
        tables->lumaByGreen[i] = tables->blueByGreen[i] = tables->redByGreen[i] = 0;
    }
}

static int32_t coefficientInRange(int32_t c)
{
    return c >= -YCBCR_COEFFICIENT_LIMIT && c <= YCBCR_COEFFICIENT_LIMIT;
}

FilterResult buildYcbcrTables(const TiffPage* page, YcbcrTables* tables)
{
    tables->width = page->tileWidth;
    tables->subsampleH = page->ycbcrSubsampleH;
    tables->subsampleV = page->ycbcrSubsampleV;
    const int64_t blackY = page->refBlackY, blackCb = page->refBlackCb, blackCr = page->refBlackCr;
    const int64_t rangeY = (int64_t)page->refWhiteY - blackY;
    const int64_t rangeCb = (int64_t)page->refWhiteCb - blackCb;
    const int64_t rangeCr = (int64_t)page->refWhiteCr - blackCr;
    const int64_t red = page->lumaRed, green = page->lumaGreen, blue = page->lumaBlue;
    const int64_t sum = red + green + blue;
    if (rangeY == 0 || rangeCb == 0 || rangeCr == 0 || sum == 0 || green == 0 ||
        !coefficientInRange(page->lumaRed) || !coefficientInRange(page->lumaGreen) ||
        !coefficientInRange(page->lumaBlue)) {
        clearTables(tables);
        return FLT_UNSUPPORTED_LAYOUT;
    }
    /* Integer divisions truncate toward zero and run in the order written:
     * the stored tables depend on it. */
    for (int64_t i = 0; i < 256; i++) {
        const int64_t luma = (i - blackY) * 255 / rangeY;
        const int64_t crScaled = (i - blackCr) * 127 / rangeCr;
        const int64_t cbScaled = (i - blackCb) * 127 / rangeCb;
        tables->luma[i] = limitEntry(luma);
        tables->cr[i] = limitEntry(crScaled * (green + blue) * 2 / sum);
        tables->cb[i] = limitEntry(cbScaled * (green + red) * 2 / sum);
        tables->lumaByGreen[i] = limitEntry((int64_t)tables->luma[i] * sum / green);
        tables->blueByGreen[i] = limitEntry(i * blue / green);
        tables->redByGreen[i] = limitEntry(i * red / green);
    }
    return FLT_OK;
}

static inline uint8_t clampByte(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

/* One sample: red and blue first, then green from the clamped red and blue. */
static inline void sampleToRgb(const YcbcrTables* tables, uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out)
{
    const int32_t luma = tables->luma[y];
    const uint8_t red = clampByte(luma + tables->cr[cr]);
    const uint8_t blue = clampByte(luma + tables->cb[cb]);
    const int32_t green =
        tables->lumaByGreen[y] - tables->redByGreen[red] - tables->blueByGreen[blue];
    out[0] = red;
    out[1] = clampByte(green);
    out[2] = blue;
}

void ycbcr21ToRgb(uint8_t* source, uint8_t* destination, const YcbcrTables* tables,
                  int32_t sourceBytes, int32_t destinationBytes)
{
    if (!source || tables->width <= 0 || sourceBytes <= 0) return;
    if (!destination) {
        /* In place: the buffer (destinationBytes, or sourceBytes when that
         * is larger) bounds the writes; a row of units expands to half as
         * much again, so the buffer is larger than the units it holds. */
        destination = source;
        if (destinationBytes < sourceBytes)
            destinationBytes = sourceBytes;
    }
    if (destinationBytes <= 0) return;
    int64_t units = ((int64_t)tables->width + 1) / 2;
    if (units > sourceBytes / 4) units = sourceBytes / 4;

    /* Last unit first: in place, a unit's 6 output bytes only cover units
     * that were already converted. */
    for (int64_t k = units - 1; k >= 0; k--) {
        const uint8_t* unit = source + 4 * k;
        const uint8_t y0 = unit[0], y1 = unit[1], cb = unit[2], cr = unit[3];
        const int64_t at = 6 * k;
        if (at + 6 <= destinationBytes) sampleToRgb(tables, y1, cb, cr, destination + at + 3);
        if (at + 3 <= destinationBytes) sampleToRgb(tables, y0, cb, cr, destination + at);
    }
}

void ycbcrBlocksToRgb(const uint8_t* source, uint8_t* destination, const YcbcrTables* tables,
                      int32_t sourceBytes, int32_t destinationBytes)
{
    if (!source || !destination || sourceBytes <= 0 || destinationBytes <= 0) return;
    const int32_t h = tables->subsampleH, v = tables->subsampleV;
    if (!validFactor(h) || !validFactor(v) || tables->width <= 0) return;
    const int64_t width = tables->width;
    const int64_t stride = ((int64_t)width * 3 + 3) & ~(int64_t)3;
    if (stride == 0) return;
    const int64_t unitBytes = h * v + 2;
    int64_t units = (width + h - 1) / h;
    if (units > sourceBytes / unitBytes) units = sourceBytes / unitBytes;

    for (int64_t b = 0; b < units; b++) {
        const uint8_t* unit = source + b * unitBytes;
        const uint8_t cb = unit[h * v], cr = unit[h * v + 1];
        for (int32_t j = 0; j < v; j++) {
            for (int32_t k = 0; k < h; k++) {
                const uint8_t y = unit[j * h + k];
                const int64_t column = b * h + k;
                if (column >= width) continue;   /* past the image edge */
                const int64_t at = j * stride + column * 3;
                if (at + 3 <= destinationBytes) sampleToRgb(tables, y, cb, cr, destination + at);
            }
        }
    }
}
