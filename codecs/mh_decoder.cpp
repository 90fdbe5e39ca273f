/* Modified Huffman decoding: the fax codec's one-dimensional row decoder,
 * with runs past the width cut at it, over byte-aligned rows.  Each row is
 * decoded into changing elements and drawn as a packed 1-bit row. */
#include <string.h>

#include "codecs/mh.h"
#include "fax/fax_decode_1d.h"
#include "fax/fax_render_row.h"

/* Change-list entries a row needs (the decoder's sentinels and its 8-entry
 * copies included), rounded to whole 8-byte words. */
static uint32_t changeEntries(int32_t rowWidth)
{
    const uint32_t entries = (uint32_t)FAX_CHANGE_CAPACITY(rowWidth) + FAX_DECODE_LIST_EXTRA;
    return (entries + 1) & ~1u;
}

uint32_t mhDecoderWorkSize(int32_t rowWidth)
{
    if (rowWidth < 1 || rowWidth > FAX_MAX_WIDTH)
        return 0;
    return changeEntries(rowWidth) * (uint32_t)sizeof(int32_t) +
           (uint32_t)FAX_MARK_WORDS(rowWidth) * (uint32_t)sizeof(uint64_t);
}

CodecStatus mhDecoderInit(MhDecoder* decoder, int32_t rowWidth, int32_t rowStride, void* work,
                          uint32_t workSize)
{
    memset(decoder, 0, sizeof *decoder);
    const uint32_t need = mhDecoderWorkSize(rowWidth);
    if (need == 0 || rowStride < 1 || (rowWidth - 1) / 8 + 1 > rowStride || !work ||
        workSize < need || (uintptr_t)work % CODEC_STATE_ALIGNMENT != 0)
        return CODEC_BAD_ARGUMENT;
    decoder->rowWidth = rowWidth;
    decoder->rowStride = rowStride;
    decoder->changes = (int32_t*)work;
    decoder->marks = (uint64_t*)((uint8_t*)work + changeEntries(rowWidth) * sizeof(int32_t));
    memset(decoder->marks, 0, (size_t)FAX_MARK_WORDS(rowWidth) * sizeof(uint64_t));
    return CODEC_OK;
}

/* Bits the reader has taken from the data it was set up on. */
static inline uint64_t bitsTaken(const FaxBitReader* r, const uint8_t* data)
{
    return (uint64_t)(r->next - data) * 8 + (uint32_t)r->padding - (uint32_t)r->count;
}

CodecStatus mhDecodeRows(const MhDecoder* d, const uint8_t* in, uint32_t inLength,
                         int32_t inputEnds, uint8_t* out, uint32_t outLength,
                         CodecProgress* progress)
{
    if (!d->changes || !d->marks)
        return CODEC_BAD_ARGUMENT;
    const int32_t width = d->rowWidth;
    const uint32_t stride = (uint32_t)d->rowStride;
    const uint32_t rowBytes = ((uint32_t)width + 7) / 8;
    uint32_t at = progress->produced;
    uint32_t inAt = progress->consumed < inLength ? progress->consumed : inLength;
    CodecStatus status = CODEC_OUTPUT_FULL;
    while (at <= outLength && outLength - at >= stride) {
        if (inAt == inLength) {
            status = inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
            break;
        }
        const uint8_t* row = in + inAt;
        FaxBitReader reader;
        faxReaderInit(&reader, row, inLength - inAt);
        int32_t count = 0;
        const CodecStatus decoded = faxDecodeRow1DRuns<true>(&reader, width, d->changes, &count);
        if (decoded != CODEC_OK) {
            /* A row cut by the end of the input may be whole with more. */
            if (decoded == CODEC_END_OF_DATA)
                status = inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
            else
                status = CODEC_BAD_DATA;
            break;
        }
        faxRenderRow(out + at, d->changes, count, width, d->marks);
        if (stride > rowBytes)
            memset(out + at + rowBytes, 0, stride - rowBytes);
        /* The next row begins at the byte after this row's last code. */
        inAt += (uint32_t)((bitsTaken(&reader, row) + 7) / 8);
        at += stride;
    }
    progress->produced = at;
    progress->consumed = inAt;
    return status;
}
