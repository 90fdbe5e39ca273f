/* LZW encoding: the hashing compressor of libtiff (after compress(1)): a
 * 9001-slot open-addressing table keyed by (byte << 12) + prefix code, a
 * fresh table when the codes run out at 4094 or when the compression ratio
 * stops improving at a check point every 10,000 input bytes. */
#include <string.h>

#include "codecs/lzw.h"

#define HASH_SIZE 9001
#define HASH_SHIFT 5 /* 13 - 8: spreads the byte over the slots */
#define CHECK_GAP 10000
#define CODE_LIMIT 4095 /* largest 12-bit code */

struct LzwEncoder {
    int32_t current; /* code of the string under way, -1 at the strip start */
    uint32_t width;
    uint32_t maxCode; /* the width grows when nextFree passes it */
    uint32_t nextFree;
    int32_t checkPoint;
    int32_t bestRatio;
    int32_t inCount;    /* bytes taken since the table was emptied */
    int32_t outCount;   /* code bits written since then */
    uint32_t bitBuffer; /* bits not yet written, the low bitCount ones */
    uint32_t bitCount;  /* 0 .. 7 between codes */
    int32_t hashKey[HASH_SIZE];
    uint16_t hashCode[HASH_SIZE];
};

static void emptyTable(LzwEncoder* e)
{
    for (int32_t i = 0; i < HASH_SIZE; i++)
        e->hashKey[i] = -1;
    e->nextFree = LZW_FIRST_CODE;
    e->bestRatio = 0;
    e->inCount = 0;
    e->outCount = 0;
}

uint32_t lzwEncodeBound(uint32_t inputLength)
{
    /* One code of at most 12 bits per input byte, one Clear code per table
     * (each holds at least 3,836 codes or 10,000 bytes), and the finish. */
    uint64_t codes = (uint64_t)inputLength + inputLength / 1024 + 8;
    uint64_t bytes = (codes * 12 + 7) / 8 + 8;
    return bytes > 0xFFFFFFFFu ? 0 : (uint32_t)bytes;
}

uint32_t lzwEncoderStateSize(void)
{
    return (uint32_t)sizeof(LzwEncoder);
}

LzwEncoder* lzwEncoderInit(void* storage, uint32_t size)
{
    if (!storage || size < sizeof(LzwEncoder) || (uintptr_t)storage % CODEC_STATE_ALIGNMENT != 0)
        return 0;
    LzwEncoder* e = (LzwEncoder*)storage;
    memset(e, 0, sizeof *e);
    lzwEncoderStart(e);
    return e;
}

void lzwEncoderStart(LzwEncoder* e)
{
    e->current = -1;
    e->width = LZW_MIN_BITS;
    e->maxCode = (1u << LZW_MIN_BITS) - 1;
    e->checkPoint = CHECK_GAP;
    e->bitBuffer = 0;
    e->bitCount = 0;
    emptyTable(e);
}

/* MSB first; the room was checked by the caller. */
static inline void putCode(LzwEncoder* e, uint32_t code, uint8_t* out, uint32_t* at)
{
    e->bitBuffer = (e->bitBuffer << e->width) | code;
    e->bitCount += e->width;
    while (e->bitCount >= 8) {
        e->bitCount -= 8;
        out[(*at)++] = (uint8_t)(e->bitBuffer >> e->bitCount);
    }
    e->bitBuffer &= (1u << e->bitCount) - 1;
    e->outCount += (int32_t)e->width;
}

static void restartTable(LzwEncoder* e, uint8_t* out, uint32_t* at)
{
    emptyTable(e);
    putCode(e, LZW_CLEAR, out, at);
    e->width = LZW_MIN_BITS;
    e->maxCode = (1u << LZW_MIN_BITS) - 1;
}

static int32_t currentRatio(const LzwEncoder* e)
{
    if (e->inCount > 0x007FFFFF) {
        int32_t scaled = e->outCount >> 8;
        return scaled == 0 ? 0x7FFFFFFF : e->inCount / scaled;
    }
    if (e->outCount == 0)
        return 0x7FFFFFFF;
    return (int32_t)(((int64_t)e->inCount << 8) / e->outCount);
}

CodecStatus lzwEncode(LzwEncoder* e, const uint8_t* in, uint32_t inLength, uint8_t* out,
                      uint32_t outLength, uint32_t* outPosition)
{
    uint32_t at = *outPosition;
    uint32_t bound = lzwEncodeBound(inLength);
    if (at > outLength || bound == 0 || outLength - at < bound)
        return CODEC_BAD_ARGUMENT;
    if (inLength == 0)
        return CODEC_OK;
    uint32_t i = 0;
    if (e->current < 0) {
        putCode(e, LZW_CLEAR, out, &at);
        e->current = in[i++];
        e->inCount++;
    }
    int32_t current = e->current;
    for (; i < inLength; i++) {
        int32_t c = in[i];
        e->inCount++;
        int32_t key = (c << LZW_MAX_BITS) + current;
        int32_t h = (c << HASH_SHIFT) ^ current;
        if (e->hashKey[h] == key) {
            current = e->hashCode[h];
            continue;
        }
        if (e->hashKey[h] >= 0) {
            int32_t step = h == 0 ? 1 : HASH_SIZE - h;
            int32_t found = 0;
            do {
                h -= step;
                if (h < 0)
                    h += HASH_SIZE;
                if (e->hashKey[h] == key) {
                    found = 1;
                    break;
                }
            } while (e->hashKey[h] >= 0);
            if (found) {
                current = e->hashCode[h];
                continue;
            }
        }
        putCode(e, (uint32_t)current, out, &at);
        current = c;
        e->hashCode[h] = (uint16_t)e->nextFree++;
        e->hashKey[h] = key;
        if (e->nextFree == CODE_LIMIT - 1) {
            restartTable(e, out, &at);
        } else if (e->nextFree > e->maxCode) {
            e->width++;
            e->maxCode = (1u << e->width) - 1;
        } else if (e->inCount >= e->checkPoint) {
            e->checkPoint = e->inCount + CHECK_GAP;
            int32_t ratio = currentRatio(e);
            if (ratio <= e->bestRatio)
                restartTable(e, out, &at);
            else
                e->bestRatio = ratio;
        }
    }
    e->current = current;
    *outPosition = at;
    return CODEC_OK;
}

CodecStatus lzwEncoderFinish(LzwEncoder* e, uint8_t* out, uint32_t outLength, uint32_t* outPosition)
{
    uint32_t at = *outPosition;
    if (at > outLength || outLength - at < 6)
        return CODEC_BAD_ARGUMENT;
    if (e->current >= 0) {
        putCode(e, (uint32_t)e->current, out, &at);
        e->current = -1;
        /* The decoder adds one more entry for that code before it reads the
         * end code: follow its width (and its table reset at 4094), or the
         * end code would be read with the wrong width. */
        uint32_t nextFree = e->nextFree + 1;
        if (nextFree == CODE_LIMIT - 1) {
            putCode(e, LZW_CLEAR, out, &at);
            e->width = LZW_MIN_BITS;
        } else if (nextFree > e->maxCode && e->width < LZW_MAX_BITS) {
            e->width++;
        }
    }
    putCode(e, LZW_END, out, &at);
    if (e->bitCount > 0)
        out[at++] = (uint8_t)(e->bitBuffer << (8 - e->bitCount));
    e->bitBuffer = 0;
    e->bitCount = 0;
    *outPosition = at;
    return CODEC_OK;
}
