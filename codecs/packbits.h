/* PackBits (TIFF Compression 32773), both directions.
 *
 * Packets: header n = 0..127 copies the next n + 1 bytes; n = -1..-127
 * repeats the next byte 1 - n times; -128 does nothing.
 *
 * The decoder keeps a packet that is cut by the end of the output or of the
 * input in its state, so the caller may decode a strip row by row (or in any
 * pieces) and a packet that crosses a row goes on in the next row, as
 * libtiff, which decodes whole strips, reads such files.  Nothing is ever
 * written past outLength: at the end of a strip, what a packet would write
 * beyond the strip's last row is dropped (packBitsDecoderReset at the next
 * strip). */
#ifndef VXTIFF_CODECS_PACKBITS_H
#define VXTIFF_CODECS_PACKBITS_H

#include <stdint.h>

#include "codecs/codec_status.h"

#define PACKBITS_MAX_PACKET 128 /* bytes one packet yields (and a literal holds) at most */
#define PACKBITS_NO_OP 128      /* the header byte that does nothing */
#define PACKBITS_RUN_BASE 257   /* a run header h repeats its byte 257 - h times */

typedef struct PackBitsDecoder {
    uint32_t literalLeft; /* bytes of a literal packet still to copy */
    uint32_t runLeft;     /* bytes of a run packet still to write */
    uint8_t runValue;
    uint8_t haveRunValue; /* 0: the run's value byte is still to be read */
} PackBitsDecoder;

/* Starts a strip: forgets any packet under way. */
void packBitsDecoderReset(PackBitsDecoder* decoder);
/* Decodes into out[progress->produced .. outLength) from
 * in[progress->consumed .. inLength).  CODEC_OUTPUT_FULL, CODEC_NEED_INPUT
 * (inputEnds 0) or CODEC_END_OF_DATA (inputEnds 1 and the data ran out;
 * a strip that only holds no-op headers ends so).  PackBits has no bad
 * data.  An output length of 0 returns CODEC_OUTPUT_FULL at once. */
CodecStatus packBitsDecode(PackBitsDecoder* decoder, const uint8_t* in, uint32_t inLength,
                           int32_t inputEnds, uint8_t* out, uint32_t outLength,
                           CodecProgress* progress);

/* Room one packed row of rowLength bytes can need: n + ceil(n / 128). */
uint32_t packBitsRowBound(uint32_t rowLength);
/* Appends the packed row at out + *outPosition and moves *outPosition past
 * it.  CODEC_BAD_ARGUMENT, with nothing written, when outLength - *outPosition
 * is below packBitsRowBound(rowLength).  Packets never cross rows. */
CodecStatus packBitsEncodeRow(const uint8_t* row, uint32_t rowLength, uint8_t* out,
                              uint32_t outLength, uint32_t* outPosition);

#endif
