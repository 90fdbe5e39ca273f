/* BitsPerSample, SamplesPerPixel and ExtraSamples, and the bits per pixel
 * delivered to the host. */
#include "reader/ifd_fields.h"

/* File-given sizes are held to 16 bits, so that five of them add up
 * without overflow; anything that large is refused at the end anyway. */
static int32_t sampleSize(uint32_t size) {
    return size > 0xFFFFu ? 0xFFFF : (int32_t)size;
}

static void appendSample(TiffPage* page, uint32_t size) {
    int32_t bits = size == 0 ? 8 : sampleSize(size);
    page->bitsPerSample[page->bitsPerSampleCount] = bits;
    page->bitsPerSampleCount += 1;
    page->fileBitsPerPixel += bits;
}

int32_t takeBitsPerSample(IfdDecode* decode, const IfdEntry* entry) {
    TiffPage* page = decode->page;
    uint32_t n = entry->count;
    /* More sizes than the record holds: no page of ours has more than five
     * samples (SamplesPerPixel above 5 is refused too). */
    if (n > TIFF_MAX_SAMPLES) return 0;
    if (n <= 1) {
        page->bitsPerSampleCount = (int32_t)n;
        page->fileBitsPerPixel = sampleSize(entry->value);
        page->bitsPerSample[0] = page->fileBitsPerPixel;
        return 1;
    }
    page->bitsPerSampleCount = 0;
    page->fileBitsPerPixel = 0;
    if (n == 2 && entry->type == TIFF_SHORT) {
        for (uint32_t i = 0; i < n; ++i) appendSample(page, entry->shorts[i]);
        return 1;
    }
    if (entry->type == TIFF_BYTE && n <= 4) {
        for (uint32_t i = 0; i < n; ++i) appendSample(page, entry->bytes[i]);
        return 1;
    }
    /* Out of line: n numbers of 1 (BYTE), 2 (SHORT) or 4 bytes, read at once. */
    uint32_t width = entry->type == TIFF_SHORT ? 2u : entry->type == TIFF_BYTE ? 1u : 4u;
    uint8_t values[TIFF_MAX_SAMPLES * 4];
    if (readBytesAt(&decode->reader, entry->value, values, n * width) != FLT_OK) return 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* at = values + i * width;
        uint32_t size = width == 1   ? at[0]
                        : width == 2 ? decodeU16(decode->reader.byteOrder, at)
                                     : decodeU32(decode->reader.byteOrder, at);
        appendSample(page, size);
    }
    /* 5-5-5 RGB is delivered as 16 bits per pixel. */
    if (page->fileBitsPerPixel == 15) page->fileBitsPerPixel = 16;
    return 1;
}

int32_t takeSamplesPerPixel(IfdDecode* decode, const IfdEntry* entry) {
    TiffPage* page = decode->page;
    if (entry->value > TIFF_MAX_SAMPLES) return 0;
    page->samplesPerPixel = (int32_t)entry->value;
    /* A single BitsPerSample value applies to every sample. */
    if (page->bitsPerSampleCount >= 0 && page->bitsPerSampleCount < page->samplesPerPixel &&
        page->bitsPerSample[0] <= 8) {
        while (page->bitsPerSampleCount < page->samplesPerPixel) {
            page->bitsPerSample[page->bitsPerSampleCount] = page->bitsPerSample[0];
            page->fileBitsPerPixel += page->bitsPerSample[0];
            page->bitsPerSampleCount += 1;
        }
    }
    return 1;
}

void takeExtraSamples(IfdDecode* decode, const IfdEntry* entry) {
    TiffPage* page = decode->page;
    int32_t recorded = page->bitsPerSampleCount;
    if (recorded < 0) recorded = 0;
    if (recorded > TIFF_MAX_SAMPLES) recorded = TIFF_MAX_SAMPLES;
    uint32_t extra = entry->count < (uint32_t)recorded ? entry->count : (uint32_t)recorded;
    int32_t bits = 0;
    for (int32_t i = recorded - (int32_t)extra; i < recorded; ++i) bits += page->bitsPerSample[i];
    page->extraSampleBits = bits;
}

int32_t settleBitsPerPixel(TiffPage* page) {
    page->bitsPerPixel = page->fileBitsPerPixel - page->extraSampleBits;
    if (page->photometric == 5 && page->bitsPerPixel == 32) page->bitsPerPixel = 24;
    /* One 8-bit alpha sample is delivered with the colour. */
    if (page->bitsPerPixel == 24 && page->extraSampleBits >= 8) {
        page->bitsPerPixel = 32;
        page->extraSampleBits -= 8;
    }
    if (page->fileBitsPerPixel < 1 || page->fileBitsPerPixel > TIFF_MAX_BITS_PER_PIXEL ||
        page->bitsPerPixel < 1 || page->bitsPerPixel > TIFF_MAX_BITS_PER_PIXEL)
        return FLT_BAD_BITS_PER_PIXEL;
    return 1;
}
