/* Horizontal differencing (TIFF Predictor 2), undone and applied in place. */
#include "codecs/predictor.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/* 8-bit samples, 1 to a pixel: bytes [1, count) restored in place, 16 a
 * step (a prefix sum by shifts of 1, 2, 4 and 8 bytes, plus the byte
 * before the step).  Returns the first byte not yet restored. */
static uint32_t undoGrey8Wide(uint8_t* row, uint32_t count)
{
    uint32_t i = 1;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)(row + i));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi8(v, _mm_set1_epi8((char)row[i - 1]));
        _mm_storeu_si128((__m128i*)(row + i), v);
    }
#else
    (void)row;
    (void)count;
#endif
    return i;
}

/* 8-bit samples, 3 to a pixel: bytes [3, count) restored in place, four
 * pixels (12 bytes) a step while 16 bytes can be loaded.  Within a step the
 * sums run as a prefix sum over the pixels (shifts by one and by two
 * pixels); the pixel before the step is then added to all four.  Returns
 * the first byte not yet restored. */
static uint32_t undoRgb8Wide(uint8_t* row, uint32_t count)
{
    uint32_t i = 3;
#if defined(__SSE2__)
    /* The restored pixel before the step, in bytes 9-11. */
    __m128i before = _mm_slli_si128(
        _mm_cvtsi32_si128((int)(row[0] | (uint32_t)row[1] << 8 | (uint32_t)row[2] << 16)), 9);
    for (; i + 16 <= count; i += 12) {
        __m128i v = _mm_loadu_si128((const __m128i*)(row + i));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 3));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
        /* That pixel in bytes 0-2, then repeated over the four pixels. */
        __m128i carry = _mm_srli_si128(_mm_slli_si128(before, 4), 13);
        carry = _mm_add_epi8(carry, _mm_slli_si128(carry, 3));
        carry = _mm_add_epi8(carry, _mm_slli_si128(carry, 6));
        v = _mm_add_epi8(v, carry);
        _mm_storel_epi64((__m128i*)(row + i), v);
        uint32_t tail = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(v, 8));
        memcpy(row + i + 8, &tail, 4);
        before = v;
    }
#else
    (void)row;
    (void)count;
#endif
    return i;
}

static CodecStatus checkRow(uint32_t rowLength, uint32_t pixelCount, uint32_t samplesPerPixel,
                            uint32_t bitsPerSample)
{
    if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 32)
        return CODEC_UNSUPPORTED;
    if (samplesPerPixel == 0)
        return CODEC_BAD_ARGUMENT;
    uint64_t bytes = (uint64_t)pixelCount * samplesPerPixel * (bitsPerSample / 8);
    return bytes <= rowLength ? CODEC_OK : CODEC_BAD_ARGUMENT;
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

CodecStatus undoHorizontalDifferencing(uint8_t* row, uint32_t rowLength, uint32_t pixelCount,
                                       uint32_t samplesPerPixel, uint32_t bitsPerSample,
                                       int32_t bigEndian)
{
    CodecStatus checked = checkRow(rowLength, pixelCount, samplesPerPixel, bitsPerSample);
    if (checked != CODEC_OK || pixelCount < 2)
        return checked;
    uint32_t stride = samplesPerPixel; /* in samples */
    uint32_t count = pixelCount * samplesPerPixel;
    if (bitsPerSample == 8) {
        /* Each byte adds onto the restored byte one pixel to its left. */
        if (stride == 1) {
            uint32_t from = undoGrey8Wide(row, count);
            uint8_t left = row[from - 1];
            for (uint32_t i = from; i < count; i++)
                row[i] = left = (uint8_t)(row[i] + left);
        } else if (stride == 3) {
            uint32_t from = undoRgb8Wide(row, count);
            uint8_t r = row[from - 3], g = row[from - 2], b = row[from - 1];
            for (uint32_t i = from; i < count; i += 3) {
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
    return CODEC_OK;
}

CodecStatus applyHorizontalDifferencing(uint8_t* row, uint32_t rowLength, uint32_t pixelCount,
                                        uint32_t samplesPerPixel, uint32_t bitsPerSample,
                                        int32_t bigEndian)
{
    CodecStatus checked = checkRow(rowLength, pixelCount, samplesPerPixel, bitsPerSample);
    if (checked != CODEC_OK || pixelCount < 2)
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
    return CODEC_OK;
}

CodecStatus undoDifferencing555(uint8_t* row, uint32_t rowLength, uint32_t pixelCount)
{
    if ((uint64_t)pixelCount * 2 > rowLength)
        return CODEC_BAD_ARGUMENT;
    if (pixelCount < 2)
        return CODEC_OK;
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
    return CODEC_OK;
}
