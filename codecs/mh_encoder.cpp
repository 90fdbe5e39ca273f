/* Modified Huffman encoding over the fax codec's one-dimensional row
 * encoder: every row's changing elements, its runs, and 0 bits to the next
 * byte boundary. */
#include <string.h>

#include "codecs/mh.h"
#include "fax/fax_encode_1d.h"

uint32_t mhEncoderWorkSize(int32_t rowWidth)
{
    if (rowWidth < 1 || rowWidth > FAX_MAX_WIDTH)
        return 0;
    return (uint32_t)FAX_CHANGE_CAPACITY(rowWidth) * (uint32_t)sizeof(int32_t);
}

CodecStatus mhEncoderInit(MhEncoder* encoder, int32_t rowWidth, int32_t rowStride, int32_t polarity,
                          void* work, uint32_t workSize)
{
    memset(encoder, 0, sizeof *encoder);
    const uint32_t need = mhEncoderWorkSize(rowWidth);
    if (need == 0 || rowStride < 1 || (rowWidth - 1) / 8 + 1 > rowStride || !work ||
        workSize < need || (uintptr_t)work % CODEC_STATE_ALIGNMENT != 0)
        return CODEC_BAD_ARGUMENT;
    encoder->rowWidth = rowWidth;
    encoder->rowStride = rowStride;
    encoder->polarity = polarity != 0;
    encoder->changes = (int32_t*)work;
    return CODEC_OK;
}

uint32_t mhEncodeRowBound(int32_t rowWidth)
{
    /* A white run of 1 pixel takes 6 bits, a black one 3; a row that starts
     * black adds the 8-bit white 0; long runs cost far less per pixel.  The
     * 64 bits more are the room the bit writer's word store needs. */
    if (rowWidth < 1)
        return 8;
    uint64_t bits = (uint64_t)rowWidth * 6 + 8 + 64;
    uint64_t bytes = (bits + 7) / 8;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bytes;
}

CodecStatus mhEncodeRows(const MhEncoder* encoder, const uint8_t* in, uint32_t inLength,
                         uint8_t* out, uint32_t outLength, uint32_t* outPosition)
{
    const uint32_t stride = (uint32_t)encoder->rowStride;
    const int32_t width = encoder->rowWidth;
    if (width < 1 || stride == 0 || !encoder->changes || inLength % stride != 0 ||
        *outPosition > outLength)
        return CODEC_BAD_ARGUMENT;
    const uint64_t need = (uint64_t)(inLength / stride) * mhEncodeRowBound(width);
    if (need > outLength - *outPosition)
        return CODEC_BAD_ARGUMENT;
    FaxBitWriter w;
    faxWriterInit(&w, out + *outPosition, outLength - *outPosition, 0);
    for (uint32_t r = 0; r < inLength / stride; r++) {
        const uint8_t* row = in + (uint64_t)r * stride;
        const int32_t count = faxRowChanges(row, width, encoder->polarity, encoder->changes);
        faxPutRow1D(&w, encoder->changes, count, width);
        faxWriterAlign(&w);
    }
    /* The room checked above covers every row; a writer that still ran out
     * would have lost codes. */
    if (w.overflow)
        return CODEC_BAD_ARGUMENT;
    *outPosition += w.used;
    return CODEC_OK;
}
