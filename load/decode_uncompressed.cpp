/* Compression 1: rows read straight from the strips or tiles. */
#include "load/row_output.h"
#include "reader/tiff_names.h"

/* Large reads: the file is taken in blocks of about this size, whole rows
 * of data handed on from the block without another copy. */
#define UNCOMPRESSED_BLOCK (64 * 1024)

/* Makes at least `count` unread bytes of the strip available: 1, 0 when the
 * strip ends first, or a host failure. */
static FilterResult needBytes(StripInput* input, uint32_t count)
{
    while (stripInputAvailable(input) < count) {
        uint32_t before = stripInputAvailable(input);
        int32_t now = stripInputFill(input);
        if (now < 0)
            return now;
        if ((uint32_t)now <= before)
            return 0;
    }
    return 1;
}

static FilterResult decodeUnit(RowOutput* out, StripInput* input, const TiffPage* page,
                               int32_t stripRow, int32_t column)
{
    const LoadGeometry* g = &out->geometry;
    uint32_t rowBytes = (uint32_t)out->fixups.bytesPerRow;
    int32_t rowsInUnit = loadUnitRowCount(g, stripRow);
    int32_t dataRows = (rowsInUnit + g->rowsPerData - 1) / g->rowsPerData;
    int32_t planeRow = rowOutputPlaneRow(out, stripRow);

    uint32_t offset = 0, byteCount = 0;
    FilterResult result = loadStripExtent(page, page->stripOffsets, page->stripByteCounts,
                                          loadUnitIndex(g, stripRow, column), &offset, &byteCount);
    if (result != FLT_OK)
        return result;
    /* Only the rows the strip must hold are read.  A page stored in one
     * strip is read without trusting its byte count (often absent or
     * wrong); the end of the file still bounds it. */
    uint64_t needed = (uint64_t)dataRows * rowBytes;
    if (needed > 0xFFFFFFFFu)
        return FLT_INVALID_FILE;
    if (page->stripCount == 1 || byteCount > needed)
        byteCount = (uint32_t)needed;
    stripInputBegin(input, offset, byteCount);

    for (int32_t k = 0; k < rowsInUnit; k += g->rowsPerData) {
        if (!rowOutputWanted(out, planeRow + k)) {
            if (out->clip && planeRow + k >= out->clipLimit)
                break;
            stripInputSkip(input, rowBytes);
            continue;
        }
        /* Whole rows read straight into the row batch where they need no
         * copy; a strip that ends first still delivers its whole rows. */
        uint8_t* slot = nullptr;
        int32_t slotRows = 0;
        result = rowOutputDirectSlot(out, stripRow, k, &slot, &slotRows);
        if (result != FLT_OK)
            return result;
        if (slot) {
            int32_t got = stripInputRead(input, slot, (uint32_t)slotRows * rowBytes);
            if (got < 0)
                return got;
            int32_t whole = (int32_t)((uint32_t)got / rowBytes);
            if (whole > 0) {
                result = rowOutputCommitDirect(out, stripRow, k, whole);
                if (result != FLT_OK)
                    return result;
            }
            if (whole < slotRows)
                return FLT_READ_FAILED;
            k += slotRows - 1;
            continue;
        }
        result = needBytes(input, rowBytes);
        if (result != 1)
            return result == 0 ? FLT_READ_FAILED : result;
        uint8_t* row = input->buffer + input->start;
        input->start += rowBytes;
        result = rowOutputTake(out, row, stripRow, column, k);
        if (result != FLT_OK)
            return result;
    }
    return FLT_OK;
}

FilterResult decodeUncompressed(const LoadContext* load)
{
    const TiffPage* page = load->page;
    if (load->photometric == PHOTOMETRIC_YCBCR && page->fileBitsPerPixel != 24)
        return FLT_UNSUPPORTED_LAYOUT;
    RowOutput out;
    FilterResult result = rowOutputOpen(&out, load, 1, 1);
    if (result != FLT_OK)
        return result;

    uint32_t capacity = UNCOMPRESSED_BLOCK;
    if ((uint32_t)load->bytesPerRow > capacity)
        capacity = (uint32_t)load->bytesPerRow;
    uint8_t* block = (uint8_t*)hostAlloc(capacity);
    if (!block) {
        rowOutputClose(&out);
        return FLT_NO_MEMORY;
    }
    StripInput input;
    stripInputInit(&input, load->file, load->fileLength, block, capacity);

    const LoadGeometry* g = &out.geometry;
    for (int32_t s = 0; s < g->unitsDown && result == FLT_OK; s++) {
        int32_t planeRow = rowOutputPlaneRow(&out, s);
        int32_t rows = loadUnitRowCount(g, s);
        /* Strips and rows of tiles that the clip leaves out are not read. */
        if (out.clip && (planeRow + rows <= out.clipFirst || planeRow >= out.clipLimit))
            continue;
        for (int32_t c = 0; c < g->tilesAcross && result == FLT_OK; c++)
            result = decodeUnit(&out, &input, page, s, c);
        if (result == FLT_OK)
            result = rowOutputEndStripRow(&out, s);
    }
    /* Rows decoded before a damaged strip still reach the host. */
    FilterResult flushed = rowOutputFlush(&out);
    if (flushed != FLT_OK)
        result = flushed;
    hostFree(block);
    rowOutputClose(&out);
    return result;
}
