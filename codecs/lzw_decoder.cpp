/* LZW decoding.
 *
 * Every table entry remembers where its string was last written in the
 * output stream (the stream position of the previous code's string, which
 * is followed there by the current string's first byte), so a string is one
 * forward copy from earlier output instead of a walk down the prefix chain.
 * The prefix chain is kept as well: it rebuilds a string whose earlier
 * occurrence is no longer in the caller's output area. */
#include <string.h>

#include "codecs/lzw.h"
#include "vxhost.h"

struct LzwDecoder {
    uint64_t bits;          /* unread code bits; MSB-first: the low bitCount bits */
    uint32_t bitCount;
    uint32_t width;         /* 9 .. 12 */
    uint32_t threshold;     /* the width grows when nextFree passes it */
    uint32_t nextFree;      /* 258 .. LZW_TABLE_LIMIT */
    int32_t oldStyle;
    int32_t previous;       /* code of the last string, -1 after a Clear */
    uint32_t previousAt;    /* stream position of the last string */
    uint32_t streamAt;      /* bytes decoded since the strip began */
    int32_t pendingCode;    /* string cut by the end of the output, or -1 */
    uint32_t pendingDone;   /* bytes of it already written */
    int32_t finalStatus;    /* 0, or the status every later call repeats */
    uint32_t position[LZW_CODES];
    uint16_t length[LZW_CODES];
    uint16_t prefix[LZW_CODES];
    uint8_t suffix[LZW_CODES];
    uint8_t firstByte[LZW_CODES];
};

static void resetTable(LzwDecoder* d)
{
    d->width = 9;
    d->threshold = d->oldStyle ? 511u : 510u;
    d->nextFree = LZW_FIRST_CODE;
    d->previous = -1;
}

FilterResult lzwDecoderReset(LzwDecoder** decoder, const uint8_t* first, uint32_t firstLength)
{
    LzwDecoder* d = *decoder;
    if (!d) {
        d = (LzwDecoder*)hostAlloc((uint32_t)sizeof(LzwDecoder));
        if (!d)
            return FLT_NO_MEMORY;
        for (uint32_t i = 0; i < 256; i++) {
            d->length[i] = 1;
            d->prefix[i] = 0;
            d->suffix[i] = (uint8_t)i;
            d->firstByte[i] = (uint8_t)i;
            d->position[i] = 0;
        }
        *decoder = d;
    }
    d->bits = 0;
    d->bitCount = 0;
    /* Old libtiff wrote LSB-first codes: its strips begin with Clear (256)
     * in 9 bits, low bit first, that is 0x00 then a byte with bit 0 set.
     * A standard strip begins 0x80. */
    d->oldStyle = firstLength >= 2 && first[0] == 0 && (first[1] & 1);
    resetTable(d);
    d->previousAt = 0;
    d->streamAt = 0;
    d->pendingCode = -1;
    d->pendingDone = 0;
    d->finalStatus = 0;
    return FLT_OK;
}

int32_t lzwDecoderIsOldStyle(const LzwDecoder* decoder)
{
    return decoder ? decoder->oldStyle : 0;
}

void lzwDecoderRelease(LzwDecoder** decoder)
{
    if (*decoder)
        hostFree(*decoder);
    *decoder = 0;
}

/* Writes bytes [from, from + count) of the string of code, found by walking
 * its prefix chain from the last byte backwards. */
static void writeFromChain(const LzwDecoder* d, uint32_t code, uint32_t from, uint32_t count,
                           uint8_t* dst)
{
    uint32_t i = d->length[code];
    while (i > from + count) {
        code = d->prefix[code];
        i--;
    }
    while (i > from) {
        i--;
        dst[i - from] = d->suffix[code];
        code = d->prefix[code];
    }
}

/* Copies count bytes forward from src to dst = src + distance (distance >= 1;
 * the areas overlap when distance < count, and the copy then repeats the
 * bytes it has just written, which is what the KwKwK case needs).  slack:
 * bytes that may be written past dst + count without leaving the output. */
static inline void copyForward(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t slack)
{
    uint32_t distance = (uint32_t)(dst - src);
    if (distance >= 8 && count <= 16 && slack >= 16 - count) {
        memcpy(dst, src, 8);
        if (count > 8)
            memcpy(dst + 8, src + 8, 8);
        return;
    }
    if (distance >= count) {
        memcpy(dst, src, count);
        return;
    }
    uint32_t i = 0;
    if (distance >= 8) {
        for (; i + 8 <= count; i += 8)
            memcpy(dst + i, src + i, 8);
    }
    for (; i < count; i++)
        dst[i] = src[i];
}

/* Writes bytes [from, from + count) of the string of code at out + at. */
static inline void writeString(const LzwDecoder* d, uint32_t code, uint32_t from, uint32_t count,
                               uint8_t* out, uint32_t at, uint32_t outLength, uint32_t windowStart)
{
    uint32_t source = d->position[code];
    if (source >= windowStart) {
        copyForward(out + at, out + (source - windowStart) + from, count,
                    outLength - at - count);
        return;
    }
    writeFromChain(d, code, from, count, out + at);
}

int32_t lzwDecode(LzwDecoder* d, const uint8_t* in, uint32_t inLength, int32_t inputEnds,
                  uint8_t* out, uint32_t outLength, CodecProgress* progress)
{
    if (d->finalStatus)
        return d->finalStatus;
    uint32_t at = progress->produced;
    uint32_t inAt = progress->consumed;
    if (at > outLength || inAt > inLength)
        return CODEC_BAD_DATA;
    /* Stream positions are 32-bit; a strip cannot be longer. */
    if ((uint64_t)d->streamAt + (outLength - at) > 0xFFFFFFFFu)
        return CODEC_BAD_DATA;
    /* Stream position of out[0]: earlier output before it is out of reach. */
    const uint32_t windowStart = d->streamAt - at;

    int32_t status = CODEC_OUTPUT_FULL;
    if (d->pendingCode >= 0) {
        uint32_t code = (uint32_t)d->pendingCode;
        uint32_t left = d->length[code] - d->pendingDone;
        uint32_t room = outLength - at;
        uint32_t n = left < room ? left : room;
        writeString(d, code, d->pendingDone, n, out, at, outLength, windowStart);
        at += n;
        d->pendingDone += n;
        if (n == left)
            d->pendingCode = -1;
    }

    uint64_t bits = d->bits;
    uint32_t bitCount = d->bitCount;
    uint32_t width = d->width;
    uint32_t mask = (1u << width) - 1;
    const int32_t oldStyle = d->oldStyle;

    while (d->pendingCode < 0) {
        if (at >= outLength) {
            status = CODEC_OUTPUT_FULL;
            break;
        }
        /* Refill: 8 bytes at a time where the input allows, else bytewise. */
        if (bitCount < width) {
            if (inLength - inAt >= 8) {
                uint32_t take = (63 - bitCount) >> 3;
                const uint8_t* p = in + inAt;
                if (!oldStyle) {
                    uint64_t v = ((uint64_t)p[0] << 56) | ((uint64_t)p[1] << 48) |
                                 ((uint64_t)p[2] << 40) | ((uint64_t)p[3] << 32) |
                                 ((uint64_t)p[4] << 24) | ((uint64_t)p[5] << 16) |
                                 ((uint64_t)p[6] << 8) | (uint64_t)p[7];
                    bits = (bits << (take * 8)) | (v >> (64 - take * 8));
                } else {
                    uint64_t v = 0;
                    for (uint32_t i = 0; i < take; i++)
                        v |= (uint64_t)p[i] << (8 * i);
                    bits |= v << bitCount;
                }
                inAt += take;
                bitCount += take * 8;
            } else {
                while (bitCount <= 56 && inAt < inLength) {
                    if (!oldStyle)
                        bits = (bits << 8) | in[inAt];
                    else
                        bits |= (uint64_t)in[inAt] << bitCount;
                    inAt++;
                    bitCount += 8;
                }
                if (bitCount < width) {
                    /* As libtiff: fewer bits than a code left is the end. */
                    status = inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
                    break;
                }
            }
        }
        uint32_t code;
        if (!oldStyle) {
            code = (uint32_t)(bits >> (bitCount - width)) & mask;
        } else {
            code = (uint32_t)bits & mask;
            bits >>= width;
        }
        bitCount -= width;

        if (code == LZW_CLEAR) {
            resetTable(d);
            width = 9;
            mask = 511;
            continue;
        }
        if (code == LZW_END) {
            status = CODEC_END_OF_DATA;
            break;
        }
        const uint32_t streamHere = windowStart + at;
        if (d->previous < 0) {
            /* First code of the strip or after a Clear: a plain byte. */
            if (code > 255) {
                status = CODEC_BAD_DATA;
                break;
            }
            out[at++] = (uint8_t)code;
            d->previous = (int32_t)code;
            d->previousAt = streamHere;
            continue;
        }
        uint32_t nextFree = d->nextFree;
        if (code > nextFree || nextFree >= LZW_TABLE_LIMIT) {
            status = CODEC_BAD_DATA;
            break;
        }
        const uint32_t previous = (uint32_t)d->previous;
        /* New entry: the previous string plus the first byte of this one
         * (the KwKwK case, code == nextFree, names that very entry). */
        if (nextFree < LZW_CODES) {
            uint8_t first = code < nextFree ? d->firstByte[code] : d->firstByte[previous];
            d->prefix[nextFree] = (uint16_t)previous;
            d->suffix[nextFree] = first;
            d->firstByte[nextFree] = d->firstByte[previous];
            d->length[nextFree] = (uint16_t)(d->length[previous] + 1);
            d->position[nextFree] = d->previousAt;
        }
        /* Entries past 4095 cannot be named by 12-bit codes; libtiff counts
         * them up to its table size, and so do we, to end where it ends. */
        d->nextFree = ++nextFree;
        if (nextFree > d->threshold && width < LZW_MAX_BITS) {
            width++;
            mask = (1u << width) - 1;
            d->threshold = (1u << width) - (oldStyle ? 1u : 2u);
        }

        d->previous = (int32_t)code;
        d->previousAt = streamHere;
        if (code < 256) {
            out[at++] = (uint8_t)code;
            continue;
        }
        uint32_t length = d->length[code];
        uint32_t room = outLength - at;
        if (length <= room) {
            writeString(d, code, 0, length, out, at, outLength, windowStart);
            at += length;
        } else {
            writeString(d, code, 0, room, out, at, outLength, windowStart);
            at += room;
            d->pendingCode = (int32_t)code;
            d->pendingDone = room;
            status = CODEC_OUTPUT_FULL;
        }
    }

    d->bits = bits;
    d->bitCount = bitCount;
    d->width = width;
    d->streamAt = windowStart + at;
    progress->produced = at;
    progress->consumed = inAt;
    if (status == CODEC_END_OF_DATA || status == CODEC_BAD_DATA)
        d->finalStatus = status;
    return status;
}
