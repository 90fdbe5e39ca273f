/* CCITT Modified Huffman (TIFF Compression 2), both directions.
 *
 * Each row is a sequence of white and black runs, starting with white,
 * coded with the T.4 one-dimensional code tables, beginning on a byte
 * boundary, without EOL codes.  Decoded rows hold 1 bits for black and 0
 * bits for white, most significant bit first.
 *
 * Decoding runs the fax codec's one-dimensional row decoder (compiled in
 * from fax/fax_decode_1d.h) over whole rows: a call decodes rows until out
 * has no room for another row (out + produced, rowStride bytes each), the
 * input runs out, or the data is bad.  Because every row starts on a byte
 * boundary, a row cut by the end of the input is simply decoded again from
 * its first byte by the next call (progress->consumed stays at that byte):
 * the input must be able to hold one whole coded row.  Statuses
 * (codec_status.h):
 *   CODEC_OUTPUT_FULL  out has no room for another row;
 *   CODEC_NEED_INPUT   inputEnds 0 and the next row is not complete in in;
 *   CODEC_END_OF_DATA  inputEnds 1 and the data ended inside a row;
 *   CODEC_BAD_DATA     a bit pattern that is no code of the colour (EOL
 *                      codes included);
 *   CODEC_BAD_ARGUMENT a decoder that was not set up.
 * A run that would carry the row past its width is cut at the width and
 * ends the row, as libtiff does; the next row begins at the byte after
 * that code.  Rows are never written past rowStride or outLength.
 *
 * Encoding runs the fax codec's one-dimensional row encoder (compiled in
 * from fax/fax_encode_1d.h): a row's changing elements are found a word
 * at a time and sent as joined make-up and terminating codes.
 *
 * Neither direction allocates: each row work area (the decoder's change
 * list and drawing marks, the encoder's change list) is storage the caller
 * owns, mhDecoderWorkSize / mhEncoderWorkSize bytes aligned for 8-byte
 * words; the code tables are constants. */
#ifndef VXTIFF_CODECS_MH_H
#define VXTIFF_CODECS_MH_H

#include <stdint.h>

#include "codecs/codec_status.h"

typedef struct MhDecoder {
    int32_t rowWidth;  /* pixels per row */
    int32_t rowStride; /* bytes per output row (>= (rowWidth + 7) / 8) */
    int32_t* changes;  /* the row's changing elements (in the work area) */
    uint64_t* marks;   /* zero words for drawing a row (in the work area) */
} MhDecoder;

typedef struct MhEncoder {
    int32_t rowWidth;  /* pixels per row */
    int32_t rowStride; /* bytes per input row */
    int32_t polarity;  /* 0: a 0 bit is white; else a 1 bit is white */
    int32_t* changes;  /* the row's changing elements (in the work area) */
} MhEncoder;

/* Work-area bytes a decoder of rows of rowWidth pixels needs; 0 for a width
 * the decoder does not take (below 1, above FAX_MAX_WIDTH). */
uint32_t mhDecoderWorkSize(int32_t rowWidth);
/* Sets up a decoder over the caller's work area.  CODEC_BAD_ARGUMENT for a
 * width it does not take, a stride too small for it, or a work area too
 * small or not aligned for 8-byte words; else CODEC_OK. */
CodecStatus mhDecoderInit(MhDecoder* decoder, int32_t rowWidth, int32_t rowStride, void* work,
                          uint32_t workSize);
/* Decodes whole rows into out[progress->produced .. outLength) (rowStride
 * bytes per row) from in[progress->consumed .. inLength).  See above. */
CodecStatus mhDecodeRows(const MhDecoder* decoder, const uint8_t* in, uint32_t inLength,
                         int32_t inputEnds, uint8_t* out, uint32_t outLength,
                         CodecProgress* progress);

/* Work-area bytes an encoder of rows of rowWidth pixels needs (a change
 * list); 0 for a width it does not take (below 1, above FAX_MAX_WIDTH). */
uint32_t mhEncoderWorkSize(int32_t rowWidth);
/* Records the row width (pixels), the row stride (bytes) and the polarity
 * and sets the encoder up over the caller's work area.  CODEC_BAD_ARGUMENT
 * for a width it does not take, a stride that cannot hold it, or a work
 * area too small or not aligned for 8-byte words; else CODEC_OK. */
CodecStatus mhEncoderInit(MhEncoder* encoder, int32_t rowWidth, int32_t rowStride, int32_t polarity,
                          void* work, uint32_t workSize);
/* Output bytes one coded row can need at most. */
uint32_t mhEncodeRowBound(int32_t rowWidth);
/* Codes inLength / rowStride whole rows of in, each padded with 0 bits to a
 * byte boundary, appending at out + *outPosition.  CODEC_BAD_ARGUMENT when
 * inLength is not a multiple of rowStride or out has less room than
 * mhEncodeRowBound per row (nothing is written then); else CODEC_OK. */
CodecStatus mhEncodeRows(const MhEncoder* encoder, const uint8_t* in, uint32_t inLength,
                         uint8_t* out, uint32_t outLength, uint32_t* outPosition);

#endif
