/* PackBits decoding and encoding. */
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

CodecStatus packBitsEncodeRow(const uint8_t* row, uint32_t rowLength, uint8_t* out,
                              uint32_t outLength, uint32_t* outPosition)
{
    uint32_t at = *outPosition;
    if (at > outLength || outLength - at < packBitsRowBound(rowLength))
        return CODEC_BAD_ARGUMENT;
    uint32_t i = 0;
    while (i < rowLength) {
        uint32_t left = rowLength - i;
        /* A run is worth a packet from three equal bytes up. */
        if (left >= 3 && row[i] == row[i + 1] && row[i] == row[i + 2]) {
            uint32_t run = 3;
            while (run < PACKBITS_MAX_PACKET && run < left && row[i + run] == row[i])
                run++;
            out[at++] = (uint8_t)(PACKBITS_RUN_BASE - run);
            out[at++] = row[i];
            i += run;
            continue;
        }
        /* Literal: up to 128 bytes, ended where a run of three begins; an
         * equal pair travels inside it. */
        uint32_t headerAt = at++;
        uint32_t length = 1;
        out[at++] = row[i++];
        while (length < PACKBITS_MAX_PACKET && i < rowLength) {
            left = rowLength - i;
            if (left == 1 || row[i] != row[i + 1]) {
                out[at++] = row[i++];
                length++;
            } else if (left >= 3 && row[i + 2] == row[i]) {
                break;
            } else if (length < PACKBITS_MAX_PACKET - 1) {
                out[at++] = row[i++];
                out[at++] = row[i++];
                length += 2;
            } else {
                out[at++] = row[i++];
                length++;
            }
        }
        out[headerAt] = (uint8_t)(length - 1);
    }
    *outPosition = at;
    return CODEC_OK;
}
