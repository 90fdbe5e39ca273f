/* Compression 2: CCITT Modified Huffman bilevel rows, one strip or tile at a
 * time through a fixed read block, delivered one row per batch. */
#include <string.h>

#include "codecs/bit_order.h"
#include "codecs/mh.h"
#include "load/row_output.h"
#include "reader/tiff_names.h"

#define MH_BLOCK (64 * 1024)
/* Decoded rows gathered per decoder call. */
#define MH_ROWS_PER_CALL 64

static int32_t refill(StripInput* input, int32_t reverse)
{
    uint32_t kept = stripInputAvailable(input);
    int32_t now = stripInputFill(input);
    if (now > 0 && reverse && (uint32_t)now > kept)
        reverseBitOrder(input->buffer + kept, (uint32_t)now - kept);
    return now;
}

typedef struct MhUnit {
    RowOutput* out;
    StripInput* input;
    const MhDecoder* decoder;
    uint8_t* rows;            /* MH_ROWS_PER_CALL decoded rows */
    int32_t reverse;
} MhUnit;

static FilterResult decodeUnit(MhUnit* unit, const TiffPage* page, int32_t stripRow,
                               int32_t column)
{
    RowOutput* out = unit->out;
    StripInput* input = unit->input;
    const LoadGeometry* g = &out->geometry;
    uint32_t stride = (uint32_t)unit->decoder->rowStride;
    int32_t rowsInUnit = loadUnitRowCount(g, stripRow);

    FilterResult result =
        stripInputBeginUnit(input, page, g, stripRow, column, (uint64_t)rowsInUnit * stride);
    if (result != FLT_OK)
        return result;

    int32_t done = 0;
    while (done < rowsInUnit) {
        int32_t wanted = rowsInUnit - done;
        if (wanted > MH_ROWS_PER_CALL)
            wanted = MH_ROWS_PER_CALL;
        CodecProgress progress = {0, 0};
        int32_t status = mhDecodeRows(unit->decoder, input->buffer + input->start,
                                      stripInputAvailable(input), input->remaining == 0,
                                      unit->rows, (uint32_t)wanted * stride, &progress);
        input->start += progress.consumed;
        int32_t rows = (int32_t)(progress.produced / stride);
        for (int32_t r = 0; r < rows; r++) {
            result = rowOutputTake(out, unit->rows + (size_t)r * stride, stripRow, column, done + r);
            if (result != FLT_OK)
                return result;
        }
        done += rows;
        if (status == CODEC_OUTPUT_FULL)
            continue;
        if (status != CODEC_NEED_INPUT)
            return codecStatusResult(status);
        uint32_t before = stripInputAvailable(input);
        int32_t now = refill(input, unit->reverse);
        if (now < 0)
            return now;
        /* A coded row that does not fit the whole block is not a row. */
        if ((uint32_t)now <= before)
            return FLT_INVALID_FILE;
    }
    return FLT_OK;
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
    memset(&decoder, 0, sizeof decoder);
    decoder.rowWidth = page->tileWidth;
    decoder.rowStride = bytesPerRow;
    uint32_t blockSize = MH_BLOCK;
    uint32_t rowBound = mhEncodeRowBound(page->tileWidth);
    if (rowBound > blockSize / 2)
        blockSize = rowBound * 2 + 16;
    uint8_t* block = (uint8_t*)hostAlloc(blockSize);
    uint8_t* rows = (uint8_t*)hostAlloc((uint32_t)bytesPerRow * MH_ROWS_PER_CALL);
    if (!block || !rows) {
        hostFree(rows);
        hostFree(block);
        rowOutputClose(&out);
        return FLT_NO_MEMORY;
    }
    result = mhDecoderInit(&decoder);
    if (result != FLT_OK) {
        hostFree(rows);
        hostFree(block);
        rowOutputClose(&out);
        return result == FLT_NO_MEMORY ? FLT_NO_MEMORY : FLT_INVALID_FILE;
    }
    StripInput input;
    stripInputInit(&input, load->file, load->fileLength, block, blockSize);
    MhUnit unit = {&out, &input, &decoder, rows, page->fillOrder != 1};

    const LoadGeometry* g = &out.geometry;
    for (int32_t s = 0; s < g->unitsDown && result == FLT_OK; s++) {
        for (int32_t c = 0; c < g->tilesAcross && result == FLT_OK; c++)
            result = decodeUnit(&unit, page, s, c);
        if (result == FLT_OK)
            result = rowOutputEndStripRow(&out, s);
    }
    FilterResult flushed = rowOutputFlush(&out);
    if (flushed != FLT_OK)
        result = flushed;
    mhDecoderRelease(&decoder);
    hostFree(rows);
    hostFree(block);
    rowOutputClose(&out);
    return result;
}
