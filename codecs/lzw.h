/* LZW (TIFF Compression 5), both directions.
 *
 * Decoding accepts the TIFF code stream (codes packed most significant bit
 * first, the code width raised one code early) and the old stream that early
 * libtiff wrote (least significant bit first, width raised on the boundary);
 * lzwDecoderReset tells them apart from a strip's first two bytes, as libtiff
 * does.  Encoding writes TIFF code streams, code for code what libtiff's
 * encoder writes.
 *
 * Decoder interface (see codec_status.h for the progress positions):
 *
 *   LzwDecoder* decoder = lzwDecoderInit(storage, lzwDecoderStateSize());
 *   for each strip:
 *       lzwDecoderReset(decoder, stripStart, bytesAvailable);
 *       progress = {0, 0};
 *       do status = lzwDecode(decoder, in, inLength, inputEnds, out, outLength, &progress);
 *       while (status == CODEC_NEED_INPUT && <more input was read>);
 *   (the caller releases its storage)
 *
 * Neither direction allocates: each keeps its state in storage the caller
 * owns (lzwDecoderStateSize / lzwEncoderStateSize bytes, aligned for 8-byte
 * words, as any allocator gives them).
 *
 * The decoder copies each string from its earlier occurrence in the output,
 * so out[0 .. produced) must hold the bytes this decoder wrote, unchanged.
 * Decoding a whole strip into one area is fastest; a caller that hands the
 * decoder a fresh area (produced = 0, or the same bytes at another address)
 * may do so at any time: strings whose earlier occurrence lies outside the
 * area are rebuilt from the code table.  The table keeps output addresses
 * in 48 bits: an area above that (none is, in user space on the 64-bit
 * targets) is refused.
 *
 * A call stops when out is full (a string cut by the end of out is finished
 * by the next call, into the next area), when the input runs out, at the
 * end code 257, or at bad data: a code above the next free table entry, a
 * table reference with no string before it, or a table that grows past the
 * limit libtiff accepts (5119 entries) without a Clear code.  Bad data gives
 * CODEC_BAD_DATA with the bytes decoded before it in out; every later call
 * gives the same status and writes nothing.  Progress positions past the
 * ends of in or out are refused (CODEC_BAD_ARGUMENT). */
#ifndef VXTIFF_CODECS_LZW_H
#define VXTIFF_CODECS_LZW_H

#include <stdint.h>

#include "codecs/codec_status.h"

#define LZW_CLEAR 256
#define LZW_END 257
#define LZW_FIRST_CODE 258
#define LZW_MIN_BITS 9
#define LZW_MAX_BITS 12
#define LZW_CODES 4096       /* codes a 12-bit stream can name */
#define LZW_TABLE_LIMIT 5119 /* entries libtiff lets a table reach */

typedef struct LzwDecoder LzwDecoder; /* opaque: codecs/lzw_decoder.cpp */
typedef struct LzwEncoder LzwEncoder; /* opaque: codecs/lzw_encoder.cpp */

/* ---- decoding ---- */

/* Bytes of storage a decoder needs. */
uint32_t lzwDecoderStateSize(void);
/* Makes storage (size bytes) a decoder; null when it is too small or not
 * aligned for 8-byte words. */
LzwDecoder* lzwDecoderInit(void* storage, uint32_t size);
/* Prepares the decoder for a new strip.  first/firstLength: the strip's
 * first bytes (2 are enough; fewer means a standard stream). */
void lzwDecoderReset(LzwDecoder* decoder, const uint8_t* first, uint32_t firstLength);
/* Decodes into out[progress->produced .. outLength) from
 * in[progress->consumed .. inLength).  Returns a CODEC_ status. */
CodecStatus lzwDecode(LzwDecoder* decoder, const uint8_t* in, uint32_t inLength, int32_t inputEnds,
                      uint8_t* out, uint32_t outLength, CodecProgress* progress);
/* Promises that every call for the current strip writes into one output
 * area, at one address, each going on where the last stopped (produced
 * kept), so that all earlier output stays in reach: the decoder then skips
 * the prefix chain that rebuilds strings out of reach.  A later call whose
 * area does not hold the strip's output from its start, or holds it at
 * another address, is refused (CODEC_BAD_ARGUMENT, nothing written).
 * Lasts until the next lzwDecoderReset. */
void lzwDecoderWholeStrip(LzwDecoder* decoder);
/* 1 when the strip was recognised as an old-style (LSB-first) stream. */
int32_t lzwDecoderIsOldStyle(const LzwDecoder* decoder);

/* ---- encoding ---- */

/* Output bytes that encoding inputLength more bytes can need at most,
 * lzwEncoderFinish included.  0 when that would not fit in 32 bits. */
uint32_t lzwEncodeBound(uint32_t inputLength);
#define LZW_FINISH_ROOM 8 /* room lzwEncoderFinish asks for */
/* Bytes of storage an encoder needs. */
uint32_t lzwEncoderStateSize(void);
/* Makes storage (size bytes) an encoder; null when it is too small or not
 * aligned for 8-byte words.  The storage is a few MB, of which a page
 * touches only the parts its strings reach. */
LzwEncoder* lzwEncoderInit(void* storage, uint32_t size);
/* Starts a strip: empties the table. */
void lzwEncoderStart(LzwEncoder* encoder);
/* Compresses in[0 .. inLength), appending whole bytes at out + *outPosition
 * (the partial last byte stays in the encoder).  CODEC_BAD_ARGUMENT,
 * with nothing taken, when outLength - *outPosition is below
 * lzwEncodeBound(inLength); else CODEC_OK. */
CodecStatus lzwEncode(LzwEncoder* encoder, const uint8_t* in, uint32_t inLength, uint8_t* out,
                      uint32_t outLength, uint32_t* outPosition);
/* Ends the strip: the pending string's code, the end code 257 and the last
 * byte padded with 0 bits (at most 6 bytes, but the coder stores whole
 * words: CODEC_BAD_ARGUMENT when less than LZW_FINISH_ROOM is left).  The encoder may then start the next strip.  CODEC_OK. */
CodecStatus lzwEncoderFinish(LzwEncoder* encoder, uint8_t* out, uint32_t outLength,
                             uint32_t* outPosition);

#endif
