/* CCITT Modified Huffman (TIFF Compression 2), both directions.
 *
 * Each row is a sequence of white and black runs, starting with white,
 * coded with the T.4 one-dimensional code tables, beginning on a byte
 * boundary, without EOL codes.  Decoded rows hold 1 bits for black and 0
 * bits for white, most significant bit first.
 *
 * Decoding works on whole rows: a call decodes rows until out has no room
 * for another row (out + produced, rowStride bytes each), the input runs
 * out, or the data is bad.  Because every row starts on a byte boundary, a
 * row cut by the end of the input is simply decoded again from its first
 * byte by the next call (progress->consumed stays at that byte): the input
 * must be able to hold one whole coded row.  Statuses (codec_status.h):
 *   CODEC_OUTPUT_FULL  out has no room for another row;
 *   CODEC_NEED_INPUT   inputEnds 0 and the next row is not complete in in;
 *   CODEC_END_OF_DATA  inputEnds 1 and the data ended inside a row;
 *   CODEC_BAD_DATA     a bit pattern that is no code of the colour (EOL
 *                      codes included).
 * A run that would carry the row past its width is cut at the width and
 * ends the row, as libtiff does; the next row begins at the byte after
 * that code.  Rows are never written past rowStride or outLength. */
#ifndef VXTIFF_CODECS_MH_H
#define VXTIFF_CODECS_MH_H

#include <stdint.h>

#include "vxtiff.h"
#include "codecs/codec_status.h"

#define MH_LOOKUP_BITS 13
#define MH_LOOKUP_SIZE (1 << MH_LOOKUP_BITS)
#define MH_NO_CODE     255

#pragma pack(push, 1)
typedef struct MhDecoder {
    int32_t rowWidth;          /* pixels per row (>= 1), set by the caller */
    int32_t rowStride;         /* bytes per output row (>= (rowWidth + 7) / 8), set by the caller */
    uint8_t* whiteLookup;      /* MH_LOOKUP_SIZE entries: code index k of the next 13 bits, or MH_NO_CODE */
    uint8_t* blackLookup;
} MhDecoder;

typedef struct MhEncoder {
    int32_t rowWidth;          /* pixels per row */
    int32_t rowStride;         /* bytes per input row */
    int32_t polarity;          /* 0: a 0 bit is white; else a 1 bit is white */
} MhEncoder;
#pragma pack(pop)

/* Builds the two look-up tables (allocated from the host) for a decoder
 * whose rowWidth and rowStride the caller has set.  FLT_BAD_REQUEST for a
 * width below 1 or a stride too small for it; FLT_NO_MEMORY when a table
 * cannot be allocated (nothing is left allocated then).  Returns 1. */
FilterResult mhDecoderInit(MhDecoder* decoder);
/* Releases the look-up tables (safe to call twice, or after a failed init). */
void mhDecoderRelease(MhDecoder* decoder);
/* Decodes whole rows into out[progress->produced .. outLength) (rowStride
 * bytes per row) from in[progress->consumed .. inLength).  See above. */
int32_t mhDecodeRows(const MhDecoder* decoder, const uint8_t* in, uint32_t inLength,
                     int32_t inputEnds, uint8_t* out, uint32_t outLength, CodecProgress* progress);

/* Records the row width (pixels), the row stride (bytes) and the polarity.
 * CODEC_BAD_ARGUMENT when the width is below 1 or the stride cannot hold
 * it. */
CodecStatus mhEncoderInit(MhEncoder* encoder, int32_t rowWidth, int32_t rowStride, int32_t polarity);
/* Output bytes one coded row can need at most. */
uint32_t mhEncodeRowBound(int32_t rowWidth);
/* Codes inLength / rowStride whole rows of in, each padded with 0 bits to a
 * byte boundary, appending at out + *outPosition.  CODEC_BAD_ARGUMENT when
 * inLength is not a multiple of rowStride or out has less room than
 * mhEncodeRowBound per row (nothing is written then); else CODEC_OK. */
CodecStatus mhEncodeRows(const MhEncoder* encoder, const uint8_t* in, uint32_t inLength,
                          uint8_t* out, uint32_t outLength, uint32_t* outPosition);

#endif
