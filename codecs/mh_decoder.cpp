/* Modified Huffman decoding: one look-up in a 13-bit window per code (the
 * longest code is 13 bits), whole rows, each starting on a byte boundary. */
#include <string.h>

#include "codecs/mh.h"
#include "codecs/mh_codes.h"
#include "vxhost.h"

static void buildLookup(uint8_t* table, int32_t black)
{
    memset(table, MH_NO_CODE, MH_LOOKUP_SIZE);
    for (int32_t k = 0; k < MH_CODE_COUNT; k++) {
        CcittCode code = mhCode(black, k);
        uint32_t spread = 1u << (MH_LOOKUP_BITS - code.length);
        /* The codes of a colour are prefix-free: no entry is written twice. */
        memset(table + (uint32_t)code.bits * spread, k, spread);
    }
}

FilterResult mhDecoderInit(MhDecoder* decoder)
{
    decoder->whiteLookup = 0;
    decoder->blackLookup = 0;
    if (decoder->rowWidth < 1 || decoder->rowStride < 1 ||
        (decoder->rowWidth - 1) / 8 + 1 > decoder->rowStride)
        return FLT_BAD_REQUEST;
    decoder->whiteLookup = (uint8_t*)hostAlloc(MH_LOOKUP_SIZE);
    decoder->blackLookup = (uint8_t*)hostAlloc(MH_LOOKUP_SIZE);
    if (!decoder->whiteLookup || !decoder->blackLookup) {
        mhDecoderRelease(decoder);
        return FLT_NO_MEMORY;
    }
    buildLookup(decoder->whiteLookup, 0);
    buildLookup(decoder->blackLookup, 1);
    return FLT_OK;
}

void mhDecoderRelease(MhDecoder* decoder)
{
    if (decoder->whiteLookup)
        hostFree(decoder->whiteLookup);
    if (decoder->blackLookup)
        hostFree(decoder->blackLookup);
    decoder->whiteLookup = 0;
    decoder->blackLookup = 0;
}

/* Sets count bits from bit position start on (most significant first). */
static void setBlackRun(uint8_t* row, uint32_t start, uint32_t count)
{
    uint32_t end = start + count;
    uint32_t first = start >> 3, last = end >> 3;
    if (first == last) {
        row[first] |= (uint8_t)((0xFFu >> (start & 7)) & ~(0xFFu >> (end & 7)));
        return;
    }
    row[first] |= (uint8_t)(0xFFu >> (start & 7));
    if (last > first + 1)
        memset(row + first + 1, 0xFF, last - first - 1);
    if (end & 7)
        row[last] |= (uint8_t)~(0xFFu >> (end & 7));
}

/* The 13 bits from bit position bit on, 0 bits past the end of the input. */
static inline uint32_t peekWindow(const uint8_t* in, uint32_t inLength, uint64_t bit)
{
    uint64_t byte = bit >> 3;
    if (byte + 8 <= inLength) {
        /* A whole word: no byte of it needs a bound. */
        const uint8_t* p = in + byte;
        uint64_t v = ((uint64_t)p[0] << 56) | ((uint64_t)p[1] << 48) | ((uint64_t)p[2] << 40) |
                     ((uint64_t)p[3] << 32) | ((uint64_t)p[4] << 24) | ((uint64_t)p[5] << 16) |
                     ((uint64_t)p[6] << 8) | (uint64_t)p[7];
        return (uint32_t)((v << (bit & 7)) >> (64 - MH_LOOKUP_BITS));
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < 3; i++)
        if (byte + i < inLength)
            v |= (uint32_t)in[byte + i] << (24 - 8 * i);
    v <<= (uint32_t)(bit & 7);
    return v >> (32 - MH_LOOKUP_BITS);
}

/* Code lengths and runs by code index, for one call's rows. */
typedef struct MhCodeFacts {
    uint8_t length[2][MH_CODE_COUNT];   /* [black][k] */
    uint16_t run[MH_CODE_COUNT];
} MhCodeFacts;

static void gatherCodeFacts(MhCodeFacts* facts)
{
    for (int32_t k = 0; k < MH_CODE_COUNT; k++) {
        facts->length[0][k] = mhCode(0, k).length;
        facts->length[1][k] = mhCode(1, k).length;
        facts->run[k] = (uint16_t)mhCodeRun(k);
    }
}

/* One row from bit 0 of in.  Returns CODEC_OUTPUT_FULL with *rowBytes the
 * coded bytes of the row, or the status that stopped it. */
static int32_t decodeRow(const MhDecoder* d, const MhCodeFacts* facts, const uint8_t* in,
                         uint32_t inLength, int32_t inputEnds, uint8_t* row, uint32_t* rowBytes)
{
    const uint32_t width = (uint32_t)d->rowWidth;
    const uint64_t inBits = (uint64_t)inLength * 8;
    uint64_t bit = 0;
    uint32_t done = 0;      /* pixels of the row decoded */
    uint32_t run = 0;       /* run gathered from make-up codes */
    int32_t black = 0;
    int32_t makeUpPending = 0;
    /* The bits from bit on, left-aligned, `held` of them valid: loaded a
     * word at a time while 8 bytes remain. */
    uint64_t bits = 0;
    uint32_t held = 0;
    memset(row, 0, (uint32_t)d->rowStride);
    while (done < width || makeUpPending) {
        if (bit >= inBits)
            return inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
        uint32_t window;
        if (held < MH_LOOKUP_BITS) {
            uint64_t byte = bit >> 3;
            if (byte + 8 <= inLength) {
                const uint8_t* p = in + byte;
                bits = ((uint64_t)p[0] << 56) | ((uint64_t)p[1] << 48) |
                       ((uint64_t)p[2] << 40) | ((uint64_t)p[3] << 32) |
                       ((uint64_t)p[4] << 24) | ((uint64_t)p[5] << 16) |
                       ((uint64_t)p[6] << 8) | (uint64_t)p[7];
                bits <<= (bit & 7);
                held = 64 - (uint32_t)(bit & 7);
            }
        }
        if (held >= MH_LOOKUP_BITS)
            window = (uint32_t)(bits >> (64 - MH_LOOKUP_BITS));
        else
            window = peekWindow(in, inLength, bit);
        uint32_t k = (black ? d->blackLookup : d->whiteLookup)[window];
        uint64_t bitsLeft = inBits - bit;
        if (k == MH_NO_CODE) {
            /* Bits past the end were read as 0: more data may make a code. */
            if (bitsLeft < MH_LOOKUP_BITS)
                return inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
            return CODEC_BAD_DATA;
        }
        uint32_t length = facts->length[black][k];
        if (length > bitsLeft)
            return inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
        bit += length;
        if (held >= MH_LOOKUP_BITS) {
            bits <<= length;
            held -= length;
        } else {
            held = 0;
        }
        if (k >= MH_FIRST_MAKEUP) {
            /* Make-up codes beyond the row only matter up to its width. */
            run += facts->run[k];
            if (run > width)
                run = width + 1;
            makeUpPending = 1;
            continue;
        }
        run += k;
        /* A run past the width is cut there and ends the row (libtiff
         * does the same); nothing is written beyond the row. */
        if (run > width - done)
            run = width - done;
        if (black && run)
            setBlackRun(row, done, run);
        done += run;
        run = 0;
        makeUpPending = 0;
        black = !black;
    }
    *rowBytes = (uint32_t)((bit + 7) >> 3);
    return CODEC_OUTPUT_FULL;
}

int32_t mhDecodeRows(const MhDecoder* d, const uint8_t* in, uint32_t inLength, int32_t inputEnds,
                     uint8_t* out, uint32_t outLength, CodecProgress* progress)
{
    if (!d->whiteLookup || !d->blackLookup || d->rowWidth < 1 || d->rowStride < 1 ||
        (d->rowWidth - 1) / 8 + 1 > d->rowStride)
        return FLT_BAD_REQUEST;
    const uint32_t stride = (uint32_t)d->rowStride;
    uint32_t at = progress->produced;
    uint32_t inAt = progress->consumed;
    if (inAt > inLength)
        inAt = inLength;
    int32_t status = CODEC_OUTPUT_FULL;
    MhCodeFacts facts;
    gatherCodeFacts(&facts);
    while (at <= outLength && outLength - at >= stride) {
        uint32_t used = 0;
        status = decodeRow(d, &facts, in + inAt, inLength - inAt, inputEnds, out + at, &used);
        if (status != CODEC_OUTPUT_FULL)
            break;
        inAt += used;
        at += stride;
    }
    progress->produced = at;
    progress->consumed = inAt;
    return status;
}
