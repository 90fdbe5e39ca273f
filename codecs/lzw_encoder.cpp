/* LZW encoding: the hashing compressor of libtiff (after compress(1)): a
 * 9001-slot open-addressing table keyed by (byte << 12) + prefix code, a
 * fresh table when the codes run out at 4094 or when the compression ratio
 * stops improving at a check point every 10,000 input bytes, so the code
 * stream is libtiff's code for code.  Each slot holds its key and its code
 * in one word, and the coding position stays in locals while a call runs. */
#include <string.h>

#include "codecs/lzw.h"

#define HASH_SIZE 9001
#define HASH_SHIFT 5 /* 13 - 8: spreads the byte over the slots */
#define CHECK_GAP 10000
#define CODE_LIMIT 4095 /* largest 12-bit code */

/* A table slot: the string's key (byte << 12) + prefix code in the top 20
 * bits and its code in the low 12, so one load both tests and gives the
 * code.  Code 4095 is never a prefix, so all ones is no key. */
#define SLOT_EMPTY 0xFFFFFFFFu
#define SLOT_CODE_BITS 12
#define SLOT_CODE_MASK 0xFFFu

/* The coding position, copied into locals while a call runs. */
typedef struct LzwCoding {
    int32_t current; /* code of the string under way, -1 at the strip start */
    uint32_t width;
    uint32_t maxCode; /* the width grows when nextFree passes it */
    uint32_t nextFree;
    int32_t checkPoint;
    int32_t bestRatio;
    int32_t inCount;    /* bytes taken since the table was emptied */
    int32_t outCount;   /* code bits written since then */
    uint64_t bitBuffer; /* bits not yet written, the low bitCount ones */
    uint32_t bitCount;  /* 0 .. 7 between calls */
} LzwCoding;

struct LzwEncoder {
    LzwCoding coding;
    uint32_t slots[HASH_SIZE];
};

static void emptyTable(LzwEncoder* e, LzwCoding* s)
{
    memset(e->slots, 0xFF, sizeof e->slots);
    s->nextFree = LZW_FIRST_CODE;
    s->bestRatio = 0;
    s->inCount = 0;
    s->outCount = 0;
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
    LzwCoding* s = &e->coding;
    s->current = -1;
    s->width = LZW_MIN_BITS;
    s->maxCode = (1u << LZW_MIN_BITS) - 1;
    s->checkPoint = CHECK_GAP;
    s->bitBuffer = 0;
    s->bitCount = 0;
    emptyTable(e, s);
}

/* MSB first, 32 bits at a time while coding; the room was checked by the
 * caller (only bytes of written codes are stored). */
static inline void putCode(LzwCoding* s, uint32_t code, uint8_t* out, uint32_t* at)
{
    s->bitBuffer = (s->bitBuffer << s->width) | code;
    s->bitCount += s->width;
    s->outCount += (int32_t)s->width;
    if (s->bitCount >= 32) {
        s->bitCount -= 32;
        const uint32_t word = (uint32_t)(s->bitBuffer >> s->bitCount);
        out[*at] = (uint8_t)(word >> 24);
        out[*at + 1] = (uint8_t)(word >> 16);
        out[*at + 2] = (uint8_t)(word >> 8);
        out[*at + 3] = (uint8_t)word;
        *at += 4;
    }
}

/* Writes the whole bytes among the pending bits. */
static inline void flushBytes(LzwCoding* s, uint8_t* out, uint32_t* at)
{
    while (s->bitCount >= 8) {
        s->bitCount -= 8;
        out[(*at)++] = (uint8_t)(s->bitBuffer >> s->bitCount);
    }
    s->bitBuffer &= (1u << s->bitCount) - 1;
}

static void restartTable(LzwEncoder* e, LzwCoding* s, uint8_t* out, uint32_t* at)
{
    emptyTable(e, s);
    putCode(s, LZW_CLEAR, out, at);
    s->width = LZW_MIN_BITS;
    s->maxCode = (1u << LZW_MIN_BITS) - 1;
}

static int32_t currentRatio(const LzwCoding* s)
{
    if (s->inCount > 0x007FFFFF) {
        int32_t scaled = s->outCount >> 8;
        return scaled == 0 ? 0x7FFFFFFF : s->inCount / scaled;
    }
    if (s->outCount == 0)
        return 0x7FFFFFFF;
    return (int32_t)(((int64_t)s->inCount << 8) / s->outCount);
}

/* A new string's code went out: grow the width, or start a fresh table
 * when the codes run out or the ratio stopped improving. */
static void afterNewCode(LzwEncoder* e, LzwCoding* s, uint8_t* out, uint32_t* at)
{
    if (s->nextFree == CODE_LIMIT - 1) {
        restartTable(e, s, out, at);
    } else if (s->nextFree > s->maxCode) {
        s->width++;
        s->maxCode = (1u << s->width) - 1;
    } else if (s->inCount >= s->checkPoint) {
        s->checkPoint = s->inCount + CHECK_GAP;
        int32_t ratio = currentRatio(s);
        if (ratio <= s->bestRatio)
            restartTable(e, s, out, at);
        else
            s->bestRatio = ratio;
    }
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
    LzwCoding s = e->coding;
    uint32_t* const slots = e->slots;
    uint32_t i = 0;
    if (s.current < 0) {
        putCode(&s, LZW_CLEAR, out, &at);
        s.current = in[i++];
        s.inCount++;
    }
    uint32_t current = (uint32_t)s.current;
    /* inCount is counted from i: the byte at i is the (inBase + i + 1)th. */
    int32_t inBase = s.inCount - (int32_t)i;
    for (; i < inLength; i++) {
        const uint32_t c = in[i];
        const uint32_t tagged = ((c << LZW_MAX_BITS) + current) << SLOT_CODE_BITS;
        int32_t h = (int32_t)((c << HASH_SHIFT) ^ current);
        uint32_t slot = slots[h];
        if ((slot & ~SLOT_CODE_MASK) == tagged) {
            current = slot & SLOT_CODE_MASK;
            continue;
        }
        if (slot != SLOT_EMPTY) {
            const int32_t step = h == 0 ? 1 : HASH_SIZE - h;
            int32_t found = 0;
            do {
                h -= step;
                if (h < 0)
                    h += HASH_SIZE;
                slot = slots[h];
                if ((slot & ~SLOT_CODE_MASK) == tagged) {
                    found = 1;
                    break;
                }
            } while (slot != SLOT_EMPTY);
            if (found) {
                current = slot & SLOT_CODE_MASK;
                continue;
            }
        }
        putCode(&s, current, out, &at);
        slots[h] = tagged | s.nextFree;
        s.nextFree++;
        current = c;
        s.inCount = inBase + (int32_t)i + 1;
        if (s.nextFree > s.maxCode || s.inCount >= s.checkPoint || s.nextFree == CODE_LIMIT - 1) {
            afterNewCode(e, &s, out, &at);
            inBase = s.inCount - (int32_t)i - 1;
        }
    }
    s.inCount = inBase + (int32_t)inLength;
    s.current = (int32_t)current;
    flushBytes(&s, out, &at);
    e->coding = s;
    *outPosition = at;
    return CODEC_OK;
}

CodecStatus lzwEncoderFinish(LzwEncoder* e, uint8_t* out, uint32_t outLength, uint32_t* outPosition)
{
    uint32_t at = *outPosition;
    if (at > outLength || outLength - at < 6)
        return CODEC_BAD_ARGUMENT;
    LzwCoding* s = &e->coding;
    if (s->current >= 0) {
        putCode(s, (uint32_t)s->current, out, &at);
        s->current = -1;
        /* The decoder adds one more entry for that code before it reads the
         * end code: follow its width (and its table reset at 4094), or the
         * end code would be read with the wrong width. */
        uint32_t nextFree = s->nextFree + 1;
        if (nextFree == CODE_LIMIT - 1) {
            putCode(s, LZW_CLEAR, out, &at);
            s->width = LZW_MIN_BITS;
        } else if (nextFree > s->maxCode && s->width < LZW_MAX_BITS) {
            s->width++;
        }
    }
    putCode(s, LZW_END, out, &at);
    flushBytes(s, out, &at);
    if (s->bitCount > 0)
        out[at++] = (uint8_t)(s->bitBuffer << (8 - s->bitCount));
    s->bitBuffer = 0;
    s->bitCount = 0;
    *outPosition = at;
    return CODEC_OK;
}
