/* BitsPerSample, SamplesPerPixel, ExtraSamples and SampleFormat, and the
 * bits per pixel delivered to the host.  The entries only record what the
 * IFD says; the sizes are settled once all entries are read, so that the
 * order of the tags does not matter. */
#include "reader/ifd_fields.h"

/* File-given sizes are held to 16 bits, so that five of them add up
 * without overflow; anything that large is refused at the end anyway. */
static int32_t sampleSize(uint32_t size)
{
    return size > 0xFFFFu ? 0xFFFF : (int32_t)size;
}

static void appendSample(TiffPage* page, uint32_t size)
{
    page->bitsPerSample[page->bitsPerSampleCount] = size == 0 ? 8 : sampleSize(size);
    page->bitsPerSampleCount += 1;
}

int32_t takeBitsPerSample(IfdDecode* decode, const IfdEntry* entry)
{
    TiffPage* page = decode->page;
    uint32_t n = entry->count;
    /* More sizes than the record holds: no page of ours has more than five
     * samples (SamplesPerPixel above 5 is refused too). */
    if (n > TIFF_MAX_SAMPLES)
        return 0;
    page->bitsPerSampleCount = 0;
    if (n <= 1) {
        /* One size for every sample; a size of 0 is no size at all. */
        page->bitsPerSample[0] = sampleSize(entry->value);
        page->bitsPerSampleCount = (int32_t)n;
        return 1;
    }
    if (n == 2 && entry->type == TIFF_SHORT) {
        for (uint32_t i = 0; i < n; ++i)
            appendSample(page, entry->shorts[i]);
        return 1;
    }
    if (entry->type == TIFF_BYTE && n <= IFD_VALUE_BYTES) {
        for (uint32_t i = 0; i < n; ++i)
            appendSample(page, entry->bytes[i]);
        return 1;
    }
    /* Out of line: n numbers of 1 (BYTE), 2 (SHORT) or 4 bytes, read at once. */
    uint32_t width = entry->type == TIFF_SHORT ? 2u : entry->type == TIFF_BYTE ? 1u : 4u;
    uint8_t values[TIFF_MAX_SAMPLES * 4];
    FilterResult read = readBytesInFile(&decode->reader, entry->value, values, n * width);
    if (read != FLT_OK)
        return read;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* at = values + i * width;
        uint32_t size = width == 1   ? at[0]
                        : width == 2 ? decodeU16(decode->reader.byteOrder, at)
                                     : decodeU32(decode->reader.byteOrder, at);
        appendSample(page, size);
    }
    return 1;
}

int32_t takeSamplesPerPixel(IfdDecode* decode, const IfdEntry* entry)
{
    if (entry->value > TIFF_MAX_SAMPLES)
        return 0;
    decode->page->samplesPerPixel = (int32_t)entry->value;
    return 1;
}

void takeExtraSamples(IfdDecode* decode, const IfdEntry* entry)
{
    decode->page->extraSampleCount =
        entry->count > TIFF_MAX_SAMPLES ? TIFF_MAX_SAMPLES : (int32_t)entry->count;
}

/* The first sample's format stands for the page: the filter reads no page
 * whose samples differ in kind.  Per-sample values of three or more samples
 * lie out of line; values outside the file leave the default. */
int32_t takeSampleFormat(IfdDecode* decode, const IfdEntry* entry)
{
    uint32_t format = entry->value & 0xFFFFu;
    if (entry->type == TIFF_SHORT && entry->count > 2) {
        uint16_t first;
        FilterResult read = readU16InFile(&decode->reader, entry->value, &first);
        if (read != FLT_OK)
            return read < 0 ? read : 1;
        format = first;
    } else if (entry->type != TIFF_SHORT && entry->count != 1) {
        return 1;
    }
    decode->page->sampleFormat = (int32_t)format;
    if (format == SAMPLE_FORMAT_INT)
        decode->page->pageFlags |= PAGE_SIGNED_SAMPLES;
    return 1;
}

/* Fewer sizes than samples: the first size (the default size without a
 * BitsPerSample entry) applies to the rest. */
static void fillSampleSizes(TiffPage* page)
{
    int32_t samples =
        page->samplesPerPixel < TIFF_MAX_SAMPLES ? page->samplesPerPixel : TIFF_MAX_SAMPLES;
    if (page->bitsPerSampleCount <= 0)
        page->bitsPerSampleCount = 1;
    while (page->bitsPerSampleCount < samples) {
        page->bitsPerSample[page->bitsPerSampleCount] = page->bitsPerSample[0];
        page->bitsPerSampleCount += 1;
    }
}

static int32_t isDeepSampleSize(int32_t bits)
{
    return bits == 12 || bits == 16;
}

/* Unsigned RGB (with alpha) of 12 or 16 bits per sample is delivered with
 * 8 bits per sample, each sample's top bits: a host bitmap holds at most 32
 * bits.  Signed samples have no top bits that mean a brightness. */
static int32_t isReducibleDeepRgb(const TiffPage* page)
{
    int32_t colourSamples = page->bitsPerSampleCount - page->extraSampleCount;
    if (page->photometric != PHOTOMETRIC_RGB || colourSamples != 3)
        return 0;
    if (page->pageFlags & PAGE_SIGNED_SAMPLES)
        return 0;
    for (int32_t i = 0; i < page->bitsPerSampleCount; ++i) {
        if (!isDeepSampleSize(page->bitsPerSample[i]))
            return 0;
    }
    return 1;
}

static int32_t sumOfLastSamples(const TiffPage* page, int32_t count)
{
    int32_t recorded = page->bitsPerSampleCount;
    if (count > recorded)
        count = recorded;
    int32_t bits = 0;
    for (int32_t i = recorded - count; i < recorded; ++i)
        bits += page->bitsPerSample[i];
    return bits;
}

int32_t settleSamples(IfdDecode* decode)
{
    TiffPage* page = decode->page;
    fillSampleSizes(page);
    page->fileBitsPerPixel = sumOfLastSamples(page, page->bitsPerSampleCount);
    /* 5-5-5 RGB is delivered as 16 bits per pixel. */
    if (page->fileBitsPerPixel == 15 && page->bitsPerSampleCount == 3)
        page->fileBitsPerPixel = 16;
    page->extraSampleBits = sumOfLastSamples(page, page->extraSampleCount);

    if (page->sampleFormat == SAMPLE_FORMAT_FLOAT ||
        page->sampleFormat == SAMPLE_FORMAT_COMPLEX_INT ||
        page->sampleFormat == SAMPLE_FORMAT_COMPLEX_FLOAT)
        return FLT_UNSUPPORTED_LAYOUT;
    /* Grey with three samples and none of them marked extra is no layout
     * TIFF defines: neither grey nor colour would be its meaning.  (Without
     * a PhotometricInterpretation entry the page says nothing of grey.) */
    if (decode->photometricGiven && page->photometric <= PHOTOMETRIC_BLACK_IS_ZERO &&
        page->samplesPerPixel - page->extraSampleCount >= 3)
        return FLT_UNSUPPORTED_LAYOUT;

    if (isReducibleDeepRgb(page)) {
        int32_t alpha = page->extraSampleCount > 0;
        page->bitsPerPixel = alpha ? 32 : 24;
        page->extraSampleBits -= alpha ? page->bitsPerSample[3] : 0;
    } else {
        page->bitsPerPixel = page->fileBitsPerPixel - page->extraSampleBits;
        if (page->photometric == PHOTOMETRIC_SEPARATED && page->bitsPerPixel == 32)
            page->bitsPerPixel = 24;
        /* One 8-bit alpha sample is delivered with the colour. */
        if (page->bitsPerPixel == 24 && page->extraSampleBits >= 8) {
            page->bitsPerPixel = 32;
            page->extraSampleBits -= 8;
        }
    }
    if (page->fileBitsPerPixel < 1 || page->fileBitsPerPixel > TIFF_MAX_BITS_PER_PIXEL ||
        page->bitsPerPixel < 1 || page->bitsPerPixel > TIFF_MAX_BITS_PER_PIXEL)
        return FLT_BAD_BITS_PER_PIXEL;
    return 1;
}
