/* YCbCrSubSampling, YCbCrCoefficients and ReferenceBlackWhite. */
#include "reader/ifd_fields.h"

/* A common denominator above this is taken through the per-mille path, so
 * that the integer coefficients stay small enough for the colour tables. */
#define LUMA_MAX_DIRECT_SCALE 65536u

// A factor of 0 or 3 is refused here, as is anything above 4.
static int32_t isSubsamplingFactor(uint32_t factor)
{
    return factor == 1 || factor == 2 || factor == 4;
}

int32_t takeYCbCrSubSampling(IfdDecode* decode, const IfdEntry* entry)
{
    // Two SHORTs fit in the entry's value field, so both factors come from entry->shorts and
    // nothing is read from the file.
    if (entry->type != TIFF_SHORT || entry->count != 2)
        return FLT_UNSUPPORTED_LAYOUT;
    TiffPage* page = decode->page;
    page->ycbcrSubsampleH = entry->shorts[0];
    page->ycbcrSubsampleV = entry->shorts[1];
    if (!isSubsamplingFactor(entry->shorts[0]) || !isSubsamplingFactor(entry->shorts[1]))
        return FLT_BAD_SUBSAMPLING;
    return 1;
}

// An entry of another type or count, or one with a zero denominator, returns 1 before the page is
// touched, so the decode goes on with the coefficients already there.
int32_t takeYCbCrCoefficients(IfdDecode* decode, const IfdEntry* entry)
{
    if (entry->type != TIFF_RATIONAL || entry->count != 3)
        return 1;
    // Three rationals of 8 bytes, numerator first, stored at the file offset in entry->value.
    uint8_t raw[24];
    FilterResult read = readBytesInFile(&decode->reader, entry->value, raw, sizeof raw);
    if (read != FLT_OK)
        return read;
    uint32_t numerator[3], denominator[3];
    for (int i = 0; i < 3; ++i) {
        numerator[i] = decodeU32(decode->reader.byteOrder, raw + 8 * i);
        denominator[i] = decodeU32(decode->reader.byteOrder, raw + 8 * i + 4);
        if (denominator[i] == 0)
            return 1; /* unusable: the defaults stay */
    }
    TiffPage* page = decode->page;
    int32_t luma[3];
    int64_t expected;
    // With one shared denominator the numerators serve as integer weights unchanged: 299/1000,
    // 587/1000 and 114/1000 give 299, 587, 114 and an expected sum of 1000.
    if (denominator[0] == denominator[1] && denominator[1] == denominator[2] &&
        denominator[0] <= LUMA_MAX_DIRECT_SCALE) {
        for (int i = 0; i < 3; ++i)
            luma[i] = numerator[i] > LUMA_MAX_DIRECT_SCALE ? -1 : (int32_t)numerator[i];
        expected = denominator[0];
    } else {
        for (int i = 0; i < 3; ++i) {
            // Rounds to the nearest thousandth: 21260/100000 becomes 212.6 + 0.5, cut to 213.
            // Ratios too large are marked -1 before the cast, which could not hold them in an
            // int32_t.
            double perMille = (double)numerator[i] / (double)denominator[i] * 1000.0 + 0.5;
            luma[i] = perMille > 1001.0 ? -1 : (int32_t)perMille;
        }
        expected = 1000;
    }
    int64_t sum = (int64_t)luma[0] + luma[1] + luma[2];
    // The weights must add up to exactly the scale; one set that rounds to 999 is replaced as a
    // whole, never adjusted singly.
    if (luma[0] < 0 || luma[1] < 0 || luma[2] < 0 || sum != expected) {
        luma[0] = 299;
        luma[1] = 587;
        luma[2] = 114;
    }
    page->lumaRed = luma[0];
    page->lumaGreen = luma[1];
    page->lumaBlue = luma[2];
    return 1;
}

/* numerator / denominator, the division skipped for a denominator of 1;
 * 0 for a zero denominator. */
static int32_t takeReference(uint32_t numerator, uint32_t denominator, uint32_t* value)
{
    if (denominator == 0)
        return 0;
    *value = denominator == 1 ? numerator : numerator / denominator;
    return 1;
}

// Unlike the coefficients, unusable values here return 0 and end the decode. The page is written
// only after all three pairs pass.
int32_t takeReferenceBlackWhite(IfdDecode* decode, const IfdEntry* entry)
{
    if (entry->type != TIFF_RATIONAL || entry->count != 6)
        return 1;
    uint8_t raw[48];
    FilterResult read = readBytesInFile(&decode->reader, entry->value, raw, sizeof raw);
    if (read != FLT_OK)
        return read;
    uint32_t black[3], white[3];
    for (int pair = 0; pair < 3; ++pair) {
        // Each pair takes 16 bytes: black numerator and denominator, then white numerator and
        // denominator.
        const uint8_t* at = raw + 16 * pair;
        char order = decode->reader.byteOrder;
        if (!takeReference(decodeU32(order, at), decodeU32(order, at + 4), &black[pair]))
            return 0;
        if (!takeReference(decodeU32(order, at + 8), decodeU32(order, at + 12), &white[pair]))
            return 0;
        // Compared after the truncating division, so 511/2 counts as 255 and passes. White above
        // black keeps their difference at least 1.
        if (white[pair] <= black[pair] || white[pair] > 255)
            return 0;
    }
    TiffPage* page = decode->page;
    page->refBlackY = black[0];
    page->refWhiteY = white[0];
    page->refBlackCb = black[1];
    page->refWhiteCb = white[1];
    page->refBlackCr = black[2];
    page->refWhiteCr = white[2];
    return 1;
}
