/* Results shared by the byte codecs (LZW, PackBits, Modified Huffman).
 *
 * Every decoder works on caller-owned buffers with explicit lengths and
 * never writes past the output length:
 *
 *   status = xxxDecode(state, in, inLength, inputEnds, out, outLength, &progress);
 *
 * progress.consumed and progress.produced are positions, not counts of the
 * call: decoding reads from in + consumed and writes at out + produced, and
 * the call moves both forward.  Start a buffer pair with both at 0.  When
 * inputEnds is 0 the decoder may stop with CODEC_NEED_INPUT: the caller
 * keeps the unread bytes (in[consumed .. inLength)), reads more behind them
 * and calls again.  When inputEnds is 1 the input holds the rest of the
 * coded data, so running out of it is the end of the data. */
#ifndef VXTIFF_CODECS_CODEC_STATUS_H
#define VXTIFF_CODECS_CODEC_STATUS_H

#include <stdint.h>

/* Decoder statuses.  The positive ones say why a call stopped; the
 * negative ones are errors. */
#define CODEC_OK 0              /* set-up and encoding calls: done */
#define CODEC_OUTPUT_FULL 1     /* out is full */
#define CODEC_NEED_INPUT 2      /* more input needed (inputEnds was 0) */
#define CODEC_END_OF_DATA 3     /* the coded data ended before out was full */
#define CODEC_BAD_DATA (-1)     /* the coded data cannot be decoded */
#define CODEC_BAD_ARGUMENT (-2) /* the call's own arguments are wrong (sizes, room, state) */
#define CODEC_UNSUPPORTED (-3)  /* a layout the codec does not handle */

typedef int32_t CodecStatus;

/* Alignment a codec asks of state storage its caller supplies (as any
 * allocator gives it), on 32-bit targets too. */
#define CODEC_STATE_ALIGNMENT 8u

typedef struct CodecProgress {
    uint32_t consumed; /* bytes of in used so far */
    uint32_t produced; /* bytes of out written so far */
} CodecProgress;

#endif
