/* Planar pages: the planes lie one below the other in a plane bitmap; each
 * target row is put together from the same row of every plane. */
#include "convert/planes.h"
#include "convert/row_flags.h"

#include "convert/cmyk.h"
#include "convert/sample_reduce.h"
#include "convert/twelve_bit.h"
#include "reader/tiff_names.h"

/* Sample `index` of bitsPerSample (1, 2 or 4) bits, most significant first. */
static inline uint32_t getPackedSample(const uint8_t* row, uint32_t index, uint32_t bits)
{
    const uint32_t bit = index * bits;
    const uint32_t shift = 8 - bits - (bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

static inline void orPackedSample(uint8_t* row, uint32_t index, uint32_t bits, uint32_t value)
{
    const uint32_t bit = index * bits;
    const uint32_t shift = 8 - bits - (bit & 7);
    row[bit >> 3] |= (uint8_t)(value << shift);
}

int32_t interleavePlanes(uint8_t* out, const uint8_t* const* planes, int32_t planeCount,
                         int32_t pixelCount, int32_t bitsPerSample, int32_t outBytes)
{
    const int32_t bits = bitsPerSample;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return 0;
    if (planeCount <= 0 || pixelCount <= 0 || outBytes <= 0) return 1;

    /* Whole pixels that fit the output. */
    int64_t pixels = (int64_t)outBytes * 8 / ((int64_t)planeCount * bits);
    if (pixels > pixelCount) pixels = pixelCount;
    const uint32_t count = (uint32_t)pixels;
    const uint32_t planesU = (uint32_t)planeCount;

    if (bits == 8) {
        for (uint32_t i = 0; i < count; i++)
            for (uint32_t p = 0; p < planesU; p++) out[i * planesU + p] = planes[p][i];
        return 1;
    }
    if (bits == 16) {
        for (uint32_t i = 0; i < count; i++) {
            for (uint32_t p = 0; p < planesU; p++) {
                uint8_t* to = out + 2 * (i * planesU + p);
                to[0] = planes[p][2 * i];
                to[1] = planes[p][2 * i + 1];
            }
        }
        return 1;
    }
    const uint64_t usedBytes = ((uint64_t)count * planesU * (uint32_t)bits + 7) / 8;
    for (uint64_t i = 0; i < usedBytes; i++) out[i] = 0;
    for (uint32_t i = 0; i < count; i++)
        for (uint32_t p = 0; p < planesU; p++)
            orPackedSample(out, i * planesU + p, (uint32_t)bits,
                           getPackedSample(planes[p], i, (uint32_t)bits));
    return 1;
}

#define MAX_PLANES 5

static void freeRows(uint8_t** rows, int32_t count)
{
    for (int32_t i = count - 1; i >= 0; i--) {
        if (rows[i]) hostFree(rows[i]);
        rows[i] = 0;
    }
}

FilterResult assemblePlanes(BitmapDesc* target, BitmapDesc* planeBitmap, const TiffPage* page,
                            void* callbackContext, RowCallback callback, void* userData)
{
    target->flags = (target->flags & ~BITMAP_SIGNED) | (planeBitmap->flags & BITMAP_SIGNED);

    const int32_t cmyk = page->photometric == PHOTOMETRIC_SEPARATED;
    /* Grey pages take their one grey plane; the planes after it (alpha)
     * are dropped, as the extra samples of chunky grey pages are. */
    const int32_t grey = page->photometric == PHOTOMETRIC_WHITE_IS_ZERO ||
                         page->photometric == PHOTOMETRIC_BLACK_IS_ZERO;
    int32_t planeCount = cmyk ? 4 : grey ? 1 : 3;
    if (page->bitsPerSampleCount < planeCount) return FLT_UNSUPPORTED_LAYOUT;
    if (!grey && page->bitsPerSampleCount > planeCount && target->bitsPerPixel == 32) planeCount++;

    /* The plane bitmap must hold every plane read below, and the sample
     * size must be one the row routines assemble. */
    const int32_t height = target->height;
    if (height < 0 || planeBitmap->height < 0 ||
        (int64_t)planeCount * height > (int64_t)planeBitmap->height)
        return FLT_UNSUPPORTED_LAYOUT;
    const int32_t storedBits = planeBitmap->bitsPerPixel;
    const int32_t convertInks = cmyk && target->bitsPerPixel != 4;
    /* Planes of 12 or 16 bits into a target of 8 bits per plane: each
     * sample reduced to its top 8 bits first (16-bit planes are
     * little-endian by now). */
    const int32_t reduce = !convertInks && (storedBits == 12 || storedBits == 16) &&
                           target->bitsPerPixel == 8 * planeCount;
    const int32_t bits = reduce ? 8 : storedBits;
    if (convertInks ? bits != 8 : (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
        return FLT_UNSUPPORTED_LAYOUT;
    if (height == 0) return FLT_OK;

    const int32_t planeRowBytes = planeBitmap->bytesPerLine;
    const int32_t outBytes = target->bytesPerLine;
    if (planeRowBytes <= 0 || outBytes <= 0) return FLT_UNSUPPORTED_LAYOUT;
    /* Pixels present in both the target row and every plane row. */
    int64_t pixels = target->width < planeBitmap->width ? target->width : planeBitmap->width;
    const int64_t planePixels = (int64_t)planeRowBytes * 8 / storedBits;
    if (pixels > planePixels) pixels = planePixels;
    if (pixels < 0) pixels = 0;

    uint8_t* planeRows[MAX_PLANES] = {0, 0, 0, 0, 0};
    for (int32_t p = 0; p < planeCount; p++) {
        planeRows[p] = (uint8_t*)hostAllocZeroed((uint32_t)planeRowBytes, 1);
        if (!planeRows[p]) {
            freeRows(planeRows, p);
            return FLT_NO_MEMORY;
        }
    }
    uint8_t* outRow = (uint8_t*)hostAllocZeroed((uint32_t)outBytes, 1);
    if (!outRow) {
        freeRows(planeRows, planeCount);
        return FLT_NO_MEMORY;
    }

    FilterResult result = FLT_OK;
    for (int32_t r = 0; r < height && result == FLT_OK; r++) {
        for (int32_t p = 0; p < planeCount; p++) {
            hostGetBitmapRow(planeBitmap, planeRows[p], p * height + r, planeRowBytes);
            if (reduce)
                reduceSamplesToBytes(planeRows[p], (uint32_t)planeRowBytes, (int32_t)pixels, 1, 1,
                                     storedBits, 0);
        }
        if (convertInks) {
            planarCmykToRgb(outRow, planeRows, planeCount > 4 ? planeRows[4] : 0, (int32_t)pixels,
                            bits, outBytes);
        } else {
            interleavePlanes(outRow, planeRows, planeCount, (int32_t)pixels, bits, outBytes);
            /* Three 4-bit planes make 12-bit pixels, which go out in the
             * same layout as those of chunky pages. */
            if (target->bitsPerPixel == 12)
                repackTwelveBit(outRow, (uint32_t)((pixels * 12 + 7) / 8));
        }
        result = callback(callbackContext, target, outRow, rowBatchFlags(r, 1, height), r, 1,
                          userData);
    }

    hostFree(outRow);
    freeRows(planeRows, planeCount);
    return result;
}
