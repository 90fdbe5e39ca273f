/* Compression 2: CCITT Modified Huffman bilevel rows, one strip or tile at a
 * time through a fixed read block, delivered one row per batch. */
#include <string.h>

#include "codecs/mh.h"
#include "load/codec_result.h"
#include "load/strip_loop.h"
#include "reader/tiff_names.h"

static FilterResult mhStart(void*, const uint8_t*, uint32_t, int32_t)
{
    return FLT_OK;  /* every row starts on a byte of its own */
}

static int32_t mhDecodeSpan(void* state, const uint8_t* in, uint32_t inLength, int32_t inputEnds,
                            uint8_t* out, uint32_t outLength, CodecProgress* progress)
{
    return mhDecodeRows((const MhDecoder*)state, in, inLength, inputEnds, out, outLength,
                        progress);
}

FilterResult decodeMh(const LoadContext* load)
{
    const TiffPage* page = load->page;
    const int32_t bytesPerRow = load->bytesPerRow;
    if (load->photometric == PHOTOMETRIC_YCBCR || load->planarConfig == PLANAR_SEPARATE)
        return FLT_UNSUPPORTED_LAYOUT;
    RowOutput out;
    FilterResult result = rowOutputOpen(&out, load, 0, 0);
    if (result != FLT_OK)
        return result;
    /* Bilevel rows go out as decoded, one row per batch. */
    RowFixups plain;
    memset(&plain, 0, sizeof plain);
    plain.bytesPerRow = out.fixups.bytesPerRow;
    plain.pixelCount = out.fixups.pixelCount;
    out.fixups = plain;
    out.batch.capacity = 1;

    MhDecoder decoder;
    /* The block holds two coded rows of the longest kind at least. */
    uint32_t blockSize = MH_READ_BLOCK;
    uint32_t rowBound = mhEncodeRowBound(page->tileWidth);
    if (rowBound > blockSize / 2)
        blockSize = rowBound * 2 + 16;
    uint32_t workSize = mhDecoderWorkSize(page->tileWidth);
    uint8_t* block = (uint8_t*)hostAlloc(blockSize);
    uint8_t* rows = (uint8_t*)hostAlloc((uint32_t)bytesPerRow * MH_ROWS_PER_CALL);
    void* work = workSize ? hostAlloc(workSize) : nullptr;
    if (!block || !rows || (workSize && !work)) {
        hostFree(work);
        hostFree(rows);
        hostFree(block);
        rowOutputClose(&out);
        return FLT_NO_MEMORY;
    }
    result = codecResult(mhDecoderInit(&decoder, page->tileWidth, bytesPerRow, work, workSize));
    if (result != FLT_OK) {
        hostFree(work);
        hostFree(rows);
        hostFree(block);
        rowOutputClose(&out);
        return FLT_INVALID_FILE;
    }
    StripInput input;
    stripInputInit(&input, load->file, load->fileLength, block, blockSize);

    UnitCodec codec = {};
    codec.state = &decoder;
    codec.start = mhStart;
    codec.decode = mhDecodeSpan;
    codec.rowsMode = UNIT_ROWS_TAKEN;
    codec.reverseInput = page->fillOrder != FILL_ORDER_MSB_FIRST;
    codec.span = rows;
    codec.spanRows = unitSpanRows(&out, (uint32_t)bytesPerRow * MH_ROWS_PER_CALL);
    result = runStripLoop(load, &out, &input, &codec);
    hostFree(work);
    hostFree(rows);
    hostFree(block);
    rowOutputClose(&out);
    return result;
}
