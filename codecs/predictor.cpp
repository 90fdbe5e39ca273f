/* Horizontal differencing (TIFF Predictor 2), undone and applied in place. */
#include "codecs/predictor.h"

static FilterResult checkRow(uint32_t rowLength, uint32_t pixelCount, uint32_t samplesPerPixel,
                             uint32_t bitsPerSample)
{
    if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 32)
        return FLT_UNSUPPORTED_LAYOUT;
    if (samplesPerPixel == 0)
        return FLT_BAD_REQUEST;
    uint64_t bytes = (uint64_t)pixelCount * samplesPerPixel * (bitsPerSample / 8);
    return bytes <= rowLength ? FLT_OK : FLT_BAD_REQUEST;
}

static inline uint32_t load16(const uint8_t* p, int32_t bigEndian)
{
    return bigEndian ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
}

static inline void store16(uint8_t* p, uint32_t v, int32_t bigEndian)
{
    p[bigEndian ? 0 : 1] = (uint8_t)(v >> 8);
    p[bigEndian ? 1 : 0] = (uint8_t)v;
}

static inline uint32_t load32(const uint8_t* p, int32_t bigEndian)
{
    return bigEndian ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                     : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

static inline void store32(uint8_t* p, uint32_t v, int32_t bigEndian)
{
    for (int i = 0; i < 4; i++)
        p[bigEndian ? 3 - i : i] = (uint8_t)(v >> (8 * i));
}

FilterResult undoHorizontalDifferencing(uint8_t* row, uint32_t rowLength, uint32_t pixelCount,
                                        uint32_t samplesPerPixel, uint32_t bitsPerSample,
                                        int32_t bigEndian)
{
    FilterResult checked = checkRow(rowLength, pixelCount, samplesPerPixel, bitsPerSample);
    if (checked != FLT_OK || pixelCount < 2)
        return checked;
    uint32_t stride = samplesPerPixel;          /* in samples */
    uint32_t count = pixelCount * samplesPerPixel;
    if (bitsPerSample == 8) {
        /* Each byte adds onto the restored byte one pixel to its left. */
        if (stride == 1) {
            uint8_t left = row[0];
            for (uint32_t i = 1; i < count; i++)
                row[i] = left = (uint8_t)(row[i] + left);
        } else if (stride == 3) {
            uint8_t r = row[0], g = row[1], b = row[2];
            for (uint32_t i = 3; i < count; i += 3) {
                row[i] = r = (uint8_t)(row[i] + r);
                row[i + 1] = g = (uint8_t)(row[i + 1] + g);
                row[i + 2] = b = (uint8_t)(row[i + 2] + b);
            }
        } else {
            for (uint32_t i = stride; i < count; i++)
                row[i] = (uint8_t)(row[i] + row[i - stride]);
        }
    } else if (bitsPerSample == 16) {
        for (uint32_t i = stride; i < count; i++) {
            uint32_t v = load16(row + 2 * i, bigEndian) + load16(row + 2 * (i - stride), bigEndian);
            store16(row + 2 * i, v & 0xFFFF, bigEndian);
        }
    } else {
        for (uint32_t i = stride; i < count; i++) {
            uint32_t v = load32(row + 4 * i, bigEndian) + load32(row + 4 * (i - stride), bigEndian);
            store32(row + 4 * i, v, bigEndian);
        }
    }
    return FLT_OK;
}

FilterResult applyHorizontalDifferencing(uint8_t* row, uint32_t rowLength, uint32_t pixelCount,
                                         uint32_t samplesPerPixel, uint32_t bitsPerSample,
                                         int32_t bigEndian)
{
    FilterResult checked = checkRow(rowLength, pixelCount, samplesPerPixel, bitsPerSample);
    if (checked != FLT_OK || pixelCount < 2)
        return checked;
    uint32_t stride = samplesPerPixel;
    uint32_t count = pixelCount * samplesPerPixel;
    /* Right to left, so every sample is differenced against an original. */
    for (uint32_t i = count; i-- > stride;) {
        if (bitsPerSample == 8) {
            row[i] = (uint8_t)(row[i] - row[i - stride]);
        } else if (bitsPerSample == 16) {
            uint32_t v = load16(row + 2 * i, bigEndian) - load16(row + 2 * (i - stride), bigEndian);
            store16(row + 2 * i, v & 0xFFFF, bigEndian);
        } else {
            uint32_t v = load32(row + 4 * i, bigEndian) - load32(row + 4 * (i - stride), bigEndian);
            store32(row + 4 * i, v, bigEndian);
        }
    }
    return FLT_OK;
}

FilterResult undoDifferencing555(uint8_t* row, uint32_t rowLength, uint32_t pixelCount)
{
    if ((uint64_t)pixelCount * 2 > rowLength)
        return FLT_BAD_REQUEST;
    if (pixelCount < 2)
        return FLT_OK;
    uint32_t left = load16(row, 0);
    for (uint32_t i = 1; i < pixelCount; i++) {
        uint32_t s = load16(row + 2 * i, 0);
        /* Lower fields are cleared before each sum, so no carry crosses. */
        uint32_t red = ((s & 0x7C00) + (left & 0x7C00)) & 0x7C00;
        uint32_t green = ((s & 0x03E0) + (left & 0x03E0)) & 0x03E0;
        uint32_t blue = ((s & 0x001F) + (left & 0x001F)) & 0x001F;
        left = (s & 0x8000) | red | green | blue;
        store16(row + 2 * i, left, 0);
    }
    return FLT_OK;
}
