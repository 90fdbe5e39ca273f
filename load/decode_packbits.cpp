/* Compression 32773: PackBits rows, decoded one row of data at a time from
 * a fixed read block, then fixed up like uncompressed rows. */
#include "codecs/bit_order.h"
#include "codecs/packbits.h"
#include "load/row_output.h"
#include "reader/tiff_names.h"

#define PACKBITS_BLOCK (64 * 1024)

/* More coded bytes of the strip behind the unread ones; FillOrder 2 data is
 * bit-reversed as it arrives, before the decoder sees it (as libtiff does).
 * Returns the unread bytes now buffered, or a host failure. */
static int32_t refill(StripInput* input, int32_t reverse)
{
    uint32_t kept = stripInputAvailable(input);
    int32_t now = stripInputFill(input);
    if (now > 0 && reverse && (uint32_t)now > kept)
        reverseBitOrder(input->buffer + kept, (uint32_t)now - kept);
    return now;
}

/* One row of data into row.  1, FLT_READ_FAILED when the strip ends first,
 * or a host failure. */
static FilterResult decodeRow(PackBitsDecoder* decoder, StripInput* input, int32_t reverse,
                              uint8_t* row, uint32_t rowBytes)
{
    CodecProgress progress = {0, 0};
    for (;;) {
        int32_t ends = input->remaining == 0;
        int32_t status = packBitsDecode(decoder, input->buffer + input->start,
                                        stripInputAvailable(input), ends, row, rowBytes,
                                        &progress);
        input->start += progress.consumed;
        progress.consumed = 0;
        if (status == CODEC_OUTPUT_FULL)
            return FLT_OK;
        if (status != CODEC_NEED_INPUT)
            return codecStatusResult(status);
        /* Need-input only comes while the strip has bytes left to read. */
        uint32_t before = stripInputAvailable(input);
        int32_t now = refill(input, reverse);
        if (now < 0)
            return now;
        if ((uint32_t)now <= before)
            return FLT_INVALID_FILE;
    }
}

static FilterResult decodeUnit(RowOutput* out, StripInput* input, PackBitsDecoder* decoder,
                               const TiffPage* page, int32_t stripRow, int32_t column)
{
    const LoadGeometry* g = &out->geometry;
    uint32_t rowBytes = (uint32_t)out->fixups.bytesPerRow;
    int32_t rowsInUnit = loadUnitRowCount(g, stripRow);
    int32_t reverse = page->fillOrder != 1;

    /* Every strip starts afresh where its offset says, so strips may lie in
     * any order in the file. */
    FilterResult result =
        stripInputBeginUnit(input, page, g, stripRow, column, (uint64_t)rowsInUnit * rowBytes);
    if (result != FLT_OK)
        return result;
    packBitsDecoderReset(decoder);

    for (int32_t k = 0; k < rowsInUnit; k += g->rowsPerData) {
        /* Straight into the row batch where the row needs no copy. */
        uint8_t* slot = nullptr;
        int32_t slotRows = 0;
        result = rowOutputDirectSlot(out, stripRow, k, &slot, &slotRows);
        if (result != FLT_OK)
            return result;
        result = decodeRow(decoder, input, reverse, slot ? slot : out->rowBuffer, rowBytes);
        if (result != FLT_OK)
            return result;
        if (slot)
            result = rowOutputCommitDirect(out, stripRow, k, 1);
        else
            result = rowOutputTake(out, out->rowBuffer, stripRow, column, k);
        if (result != FLT_OK)
            return result;
    }
    return FLT_OK;
}

FilterResult decodePackBits(const LoadContext* load)
{
    const TiffPage* page = load->page;
    if (load->photometric == PHOTOMETRIC_YCBCR && page->fileBitsPerPixel != 24)
        return FLT_UNSUPPORTED_LAYOUT;
    RowOutput out;
    /* Coded bytes are bit-reversed before decoding, not the rows after. */
    FilterResult result = rowOutputOpen(&out, load, 1, 0);
    if (result != FLT_OK)
        return result;
    uint8_t* block = (uint8_t*)hostAlloc(PACKBITS_BLOCK);
    if (!block) {
        rowOutputClose(&out);
        return FLT_NO_MEMORY;
    }
    StripInput input;
    stripInputInit(&input, load->file, load->fileLength, block, PACKBITS_BLOCK);
    PackBitsDecoder decoder;
    packBitsDecoderReset(&decoder);

    const LoadGeometry* g = &out.geometry;
    for (int32_t s = 0; s < g->unitsDown && result == FLT_OK; s++) {
        for (int32_t c = 0; c < g->tilesAcross && result == FLT_OK; c++)
            result = decodeUnit(&out, &input, &decoder, page, s, c);
        if (result == FLT_OK)
            result = rowOutputEndStripRow(&out, s);
    }
    FilterResult flushed = rowOutputFlush(&out);
    if (flushed != FLT_OK)
        result = flushed;
    hostFree(block);
    rowOutputClose(&out);
    return result;
}
