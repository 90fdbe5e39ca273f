/* Compression 32773: PackBits runs, decoded into the row batch where the
 * rows need no copy, else a row at a time, then fixed up like uncompressed
 * rows. */
#include "codecs/packbits.h"
#include "load/strip_loop.h"
#include "reader/tiff_names.h"

static FilterResult packBitsStart(void* state, const uint8_t*, uint32_t, int32_t)
{
    packBitsDecoderReset((PackBitsDecoder*)state);
    return FLT_OK;
}

static int32_t packBitsDecodeSpan(void* state, const uint8_t* in, uint32_t inLength,
                                  int32_t inputEnds, uint8_t* out, uint32_t outLength,
                                  CodecProgress* progress)
{
    return packBitsDecode((PackBitsDecoder*)state, in, inLength, inputEnds, out, outLength,
                          progress);
}

/* The read block for the page: a share of its decoded size, within the
 * two block sizes. */
static uint32_t packBitsReadBlockSize(const LoadContext* load)
{
    int64_t rows = load->pathOutput->height > 0 ? load->pathOutput->height : 0;
    int64_t rowBytes = load->bytesPerRow > 0 ? load->bytesPerRow : 0;
    int64_t share = rows * rowBytes / PACKBITS_READ_BLOCK_SHARE;
    if (share < PACKBITS_READ_BLOCK)
        return PACKBITS_READ_BLOCK;
    return share > PACKBITS_READ_BLOCK_LARGE ? PACKBITS_READ_BLOCK_LARGE : (uint32_t)share;
}

FilterResult decodePackBits(const LoadContext* load)
{
    const TiffPage* page = load->page;
    if (load->photometric == PHOTOMETRIC_YCBCR && page->fileBitsPerPixel != 24)
        return FLT_UNSUPPORTED_LAYOUT;
    uint32_t blockSize = packBitsReadBlockSize(load);
    uint8_t* block = (uint8_t*)hostAlloc(blockSize);
    if (!block && blockSize > PACKBITS_READ_BLOCK) {
        blockSize = PACKBITS_READ_BLOCK;  /* a host short of memory: the small block */
        block = (uint8_t*)hostAlloc(blockSize);
    }
    if (!block)
        return FLT_NO_MEMORY;
    StripInput input;
    stripInputInit(&input, load->file, load->fileLength, block, blockSize);
    PackBitsDecoder decoder;
    packBitsDecoderReset(&decoder);
    UnitCodec codec = {};
    codec.state = &decoder;
    codec.start = packBitsStart;
    codec.decode = packBitsDecodeSpan;
    codec.rowsMode = UNIT_ROWS_INTO_BATCH;
    codec.reverseInput = page->fillOrder != FILL_ORDER_MSB_FIRST;

    LoadContext packed;
    const LoadContext* rows = load;
    RowOutput out;
    FilterResult result = chooseRgb555Rows(load, &codec, &input, &packed, &rows);
    /* Coded bytes are bit-reversed before decoding, not the rows after. */
    if (result == FLT_OK)
        result = rowOutputOpen(&out, rows, 1, 0);
    if (result != FLT_OK) {
        hostFree(block);
        return result;
    }
    /* Rows that need a copy are decoded one at a time; rows decoded into
     * the batch a few at a time, while they are still in the cache when
     * they are fixed up. */
    codec.span = out.rowBuffer;
    codec.spanRows = 1;
    if (out.geometry.rowsPerData == 1)
        codec.batchRows = unitSpanRows(&out, PACKBITS_BATCH_SPAN_BYTES);
    result = runStripLoop(rows, &out, &input, &codec);
    hostFree(block);
    rowOutputClose(&out);
    return result;
}
