/* PackBits decoding and encoding (encoding looks for runs eight bytes at
 * a time). */
#include <string.h>

#include "codecs/packbits.h"

/* Bytes the whole-packet loop copies at a time. */
#define COPY_PIECE 16

void packBitsDecoderReset(PackBitsDecoder* decoder)
{
    memset(decoder, 0, sizeof *decoder);
}

/* Packets decoded while a whole packet of input (129 bytes) and of output
 * (128 bytes) is at hand: literals and runs go in 16-byte pieces, which may
 * write up to 15 bytes past the packet (never past outLength), bytes that
 * the packets after it overwrite. */
static void decodeWholePackets(const uint8_t* in, uint32_t inLength, uint32_t* inAtIo, uint8_t* out,
                               uint32_t outLength, uint32_t* atIo)
{
    uint32_t inAt = *inAtIo;
    uint32_t at = *atIo;
    while (inLength - inAt >= 1 + PACKBITS_MAX_PACKET && outLength - at >= PACKBITS_MAX_PACKET) {
        const uint32_t header = in[inAt];
        if (header < PACKBITS_NO_OP) {
            const uint32_t n = header + 1;
            const uint8_t* from = in + inAt + 1;
            uint8_t* to = out + at;
            for (uint32_t i = 0; i < n; i += COPY_PIECE)
                memcpy(to + i, from + i, COPY_PIECE);
            inAt += 1 + n;
            at += n;
        } else if (header > PACKBITS_NO_OP) {
            const uint32_t n = PACKBITS_RUN_BASE - header;
            uint8_t piece[COPY_PIECE];
            memset(piece, in[inAt + 1], COPY_PIECE);
            uint8_t* to = out + at;
            for (uint32_t i = 0; i < n; i += COPY_PIECE)
                memcpy(to + i, piece, COPY_PIECE);
            inAt += 2;
            at += n;
        } else {
            inAt++;
        }
    }
    *inAtIo = inAt;
    *atIo = at;
}

CodecStatus packBitsDecode(PackBitsDecoder* d, const uint8_t* in, uint32_t inLength,
                           int32_t inputEnds, uint8_t* out, uint32_t outLength,
                           CodecProgress* progress)
{
    uint32_t at = progress->produced;
    uint32_t inAt = progress->consumed;
    if (at > outLength)
        at = outLength;
    if (inAt > inLength)
        inAt = inLength;
    int32_t status = CODEC_OUTPUT_FULL;
    for (;;) {
        if (d->literalLeft) {
            uint32_t n = d->literalLeft;
            if (n > outLength - at)
                n = outLength - at;
            if (n > inLength - inAt)
                n = inLength - inAt;
            memcpy(out + at, in + inAt, n);
            at += n;
            inAt += n;
            d->literalLeft -= n;
            if (d->literalLeft) {
                if (at == outLength)
                    status = CODEC_OUTPUT_FULL;
                else
                    status = inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
                break;
            }
        }
        if (d->runLeft) {
            if (!d->haveRunValue) {
                if (inAt == inLength) {
                    status = inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
                    break;
                }
                d->runValue = in[inAt++];
                d->haveRunValue = 1;
            }
            uint32_t n = d->runLeft;
            if (n > outLength - at)
                n = outLength - at;
            memset(out + at, d->runValue, n);
            at += n;
            d->runLeft -= n;
            if (d->runLeft) {
                status = CODEC_OUTPUT_FULL;
                break;
            }
        }
        decodeWholePackets(in, inLength, &inAt, out, outLength, &at);
        if (at == outLength) {
            status = CODEC_OUTPUT_FULL;
            break;
        }
        if (inAt == inLength) {
            status = inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
            break;
        }
        uint8_t header = in[inAt++];
        if (header < PACKBITS_NO_OP) {
            d->literalLeft = (uint32_t)header + 1;
        } else if (header > PACKBITS_NO_OP) {
            d->runLeft = PACKBITS_RUN_BASE - header;
            d->haveRunValue = 0;
        }
        /* PACKBITS_NO_OP: nothing. */
    }
    progress->produced = at;
    progress->consumed = inAt;
    return status;
}

uint32_t packBitsRowBound(uint32_t rowLength)
{
    /* A header byte per literal of PACKBITS_MAX_PACKET bytes at worst. */
    const uint64_t headers = ((uint64_t)rowLength + PACKBITS_MAX_PACKET - 1) / PACKBITS_MAX_PACKET;
    uint64_t bound = (uint64_t)rowLength + headers;
    return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bound;
}

/* Eight row bytes as a word, the first in the low byte. */
static inline uint64_t loadWord(const uint8_t* p)
{
    uint64_t word;
    memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

/* Index of the lowest non-zero byte of a non-zero word. */
static inline uint32_t lowestByte(uint64_t word)
{
#if defined(__GNUC__) || defined(__clang__)
    return (uint32_t)__builtin_ctzll(word) >> 3;
#else
    uint32_t n = 0;
    while (!(word & 0xFF)) {
        word >>= 8;
        n++;
    }
    return n;
#endif
}

#define BYTE_ONES 0x0101010101010101ull
#define BYTE_HIGHS 0x8080808080808080ull

/* First position from `at` where three equal bytes begin (a run worth a
 * packet), or length.  Eight positions per step: a byte of
 * (w(p) ^ w(p + 1)) | (w(p + 1) ^ w(p + 2)) is 0 where one begins; the
 * lowest zero byte is found exactly by the borrow test. */
static uint32_t nextRun(const uint8_t* row, uint32_t at, uint32_t length)
{
    while (length - at >= 10) {
        const uint64_t next = loadWord(row + at + 1);
        const uint64_t differ = (loadWord(row + at) ^ next) | (next ^ loadWord(row + at + 2));
        const uint64_t zero = (differ - BYTE_ONES) & ~differ & BYTE_HIGHS;
        if (zero)
            return at + lowestByte(zero);
        at += 8;
    }
    for (; length - at >= 3; at++)
        if (row[at] == row[at + 1] && row[at] == row[at + 2])
            return at;
    return length;
}

/* Bytes from `at` equal to row[at], at most `limit` (>= 1). */
static uint32_t runLength(const uint8_t* row, uint32_t at, uint32_t limit)
{
    const uint64_t pattern = row[at] * BYTE_ONES;
    uint32_t n = 1;
    while (limit - n >= 8) {
        const uint64_t differ = loadWord(row + at + n) ^ pattern;
        if (differ)
            return n + lowestByte(differ);
        n += 8;
    }
    while (n < limit && row[at + n] == row[at])
        n++;
    return n;
}

CodecStatus packBitsEncodeRow(const uint8_t* row, uint32_t rowLength, uint8_t* out,
                              uint32_t outLength, uint32_t* outPosition)
{
    uint32_t at = *outPosition;
    if (at > outLength || outLength - at < packBitsRowBound(rowLength))
        return CODEC_BAD_ARGUMENT;
    uint32_t i = 0;
    while (i < rowLength) {
        /* Literals up to the next three equal bytes (an equal pair travels
         * inside one), 128 bytes a packet; then the run. */
        const uint32_t runAt = nextRun(row, i, rowLength);
        while (i < runAt) {
            uint32_t n = runAt - i;
            if (n > PACKBITS_MAX_PACKET)
                n = PACKBITS_MAX_PACKET;
            out[at++] = (uint8_t)(n - 1);
            memcpy(out + at, row + i, n);
            at += n;
            i += n;
        }
        if (runAt == rowLength)
            break;
        uint32_t limit = rowLength - runAt;
        if (limit > PACKBITS_MAX_PACKET)
            limit = PACKBITS_MAX_PACKET;
        const uint32_t run = runLength(row, runAt, limit);
        out[at++] = (uint8_t)(PACKBITS_RUN_BASE - run);
        out[at++] = row[runAt];
        i = runAt + run;
    }
    *outPosition = at;
    return CODEC_OK;
}
