/* From decoded rows of data to row batches and rows of tiles. */
#include "load/row_output.h"

#include <string.h>

#include "reader/tiff_names.h"

// Carries decoded rows from strips or tiles through the fix-ups to the row sink. Strip rows go
// into a batch by rowOutputTake, are decoded straight into it through a slot and its commit, or
// are passed on from the caller's buffer. Tile rows are collected side by side between
// rowOutputBeginStripRow and rowOutputEndStripRow, which delivers them. When the target bitmap can
// take the rows directly, batch or tile rows lie in its storage, which rowOutputClose must not
// free. Call rowOutputFlush before closing, since closing drops rows still in the batch; a failed
// delivery sets stopped, and the flush then does nothing.
FilterResult rowOutputOpen(RowOutput* out, const LoadContext* load, int32_t byteOrderFixes,
                           int32_t reverseBits)
{
    // Fields set on some paths alone, such as clip, tilesInTarget and batch.storage, depend on
    // starting at zero.
    memset(out, 0, sizeof *out);
    FilterResult result = computeLoadGeometry(load, &out->geometry);
    if (result != FLT_OK)
        return result;
    const TiffPage* page = load->page;
    BitmapDesc* output = load->pathOutput;
    const int32_t bytesPerRow = load->bytesPerRow;
    const LoadGeometry* g = &out->geometry;
    rowSinkInit(&out->sink, load->request->callbackContext, output, load->pathCallback,
                load->pathUserData);
    chooseRowFixups(&out->fixups, load, byteOrderFixes, reverseBits);
    /* 12-bit pairs are repacked across a page row, not a tile row: a tile
     * of even width would pair the page's last odd pixel with the one past
     * the edge, where a strip leaves it as stored. */
    if (g->tiled && out->fixups.repack12) {
        out->fixups.repack12 = 0;
        // Bytes of 12-bit pixels in a page row, rounded up: width 101 gives (1212 + 7) / 8 = 152.
        // rowOutputEndStripRow does the repacking once the tiles are joined.
        out->repack12Bytes = (int32_t)(((int64_t)output->width * 12 + 7) / 8);
        if (out->repack12Bytes > g->outputRowBytes)
            out->repack12Bytes = g->outputRowBytes;
    }
    if (load->clip) {
        out->clip = 1;
        out->clipFirst = load->clipFirst;
        out->clipLimit = load->clipLimit;
    }

    // The bytes of a row that carry pixels, held to the output line so that a wide tile cannot run
    // past it.
    int64_t delivered = ((int64_t)page->tileWidth * output->bitsPerPixel + 7) / 8;
    if (delivered > output->bytesPerLine)
        delivered = output->bytesPerLine;
    out->deliveredBytes = (int32_t)delivered;
    /* Conversions that grow the row need the row buffer's room. */
    out->inPlace = delivered <= bytesPerRow && !(out->fixups.ycbcr && out->fixups.ycbcr21) &&
                   !out->fixups.unpack555;

    out->rowBufferSize = loadRowBufferSize(load);
    if (out->rowBufferSize == 0)
        return FLT_INVALID_FILE;
    // The allocations are not tested one by one; a single check further down covers them and
    // releases what was obtained.
    out->rowBuffer = (uint8_t*)hostAllocZeroed(1, out->rowBufferSize);
    out->ycbcrBufferSize = loadYcbcrBufferSize(load);
    if (out->ycbcrBufferSize)
        out->ycbcrBuffer = (uint8_t*)hostAllocZeroed(1, out->ycbcrBufferSize);
    /* Clamped samples are no longer signed. */
    if (out->fixups.clamp)
        output->flags &= ~BITMAP_SIGNED;
    // chooseRowFixups leaves these two at zero, so they must be filled in before a row is fixed.
    out->fixups.ycbcrBuffer = out->ycbcrBuffer;
    out->fixups.ycbcrBytes = (int32_t)out->ycbcrBufferSize;

    uint32_t stride = (uint32_t)g->outputRowBytes;
    /* Rows that reach the target unchanged are gathered in its storage. */
    const int32_t intoTarget =
        load->intoTarget && output == load->target && load->pathCallback == storeIntoTarget;
    // A clipped load keeps a buffer of its own, because rowOutputEndStripRow wipes it after
    // delivery, which would erase finished rows in the target.
    if (g->tiled && intoTarget && !out->clip) {
        out->tilesInTarget = 1;
    } else if (g->tiled) {
        // Multiplied in 64 bits; a size above the limit becomes 0, leaves the buffer null and ends
        // as FLT_NO_MEMORY.
        uint64_t bytes = (uint64_t)g->tileBufferRows * stride;
        if (bytes > 0x7FFFFFFFu)
            bytes = 0;
        out->tileRowBuffer = bytes ? (uint8_t*)hostAllocZeroed(1, (uint32_t)bytes) : nullptr;
    } else {
        int32_t rows = loadBatchRows(g->outputRowBytes, g->unitRows);
        if (intoTarget) {
            out->batch.storage = output;
            // Batches in the target are not held to one strip, so neighbouring strips can go out
            // together. The larger of the two batch sizes is used, as no buffer has to be
            // allocated for it.
            rows = loadBatchRows(g->outputRowBytes, 0);
            int32_t big = stride > 0 ? (int32_t)(LOAD_TARGET_BATCH_BYTES / stride) : 1;
            rows = big > rows ? big : rows;
        }
        /* Subsampled YCbCr goes out a row of data units at a time. */
        if (load->photometric == PHOTOMETRIC_YCBCR || rows < g->rowsPerData)
            rows = g->rowsPerData;
        // Set after the adjustment above, so a batch has room for the output rows of a whole row
        // of data.
        out->batch.capacity = rows;
        // With storage, rows stays null until rowBatchBegin points it into the bitmap.
        if (!out->batch.storage)
            out->batch.rows = (uint8_t*)hostAllocZeroed((uint32_t)rows, stride);
    }
    // Tiles in the target have no buffer yet at this point, and a batch with storage has no rows;
    // neither is a failed allocation.
    if (!out->rowBuffer || (out->ycbcrBufferSize && !out->ycbcrBuffer) ||
        (g->tiled ? !out->tileRowBuffer && !out->tilesInTarget
                  : !out->batch.rows && !out->batch.storage)) {
        rowOutputClose(out);
        return FLT_NO_MEMORY;
    }
    return FLT_OK;
}

// Frees the buffers owned here; pointers into the target's storage are merely dropped. The
// pointers are cleared so that none is left dangling.
void rowOutputClose(RowOutput* out)
{
    if (!out->tilesInTarget)
        hostFree(out->tileRowBuffer);
    if (!out->batch.storage)
        hostFree(out->batch.rows);
    hostFree(out->ycbcrBuffer);
    hostFree(out->rowBuffer);
    out->tileRowBuffer = nullptr;
    out->batch.rows = nullptr;
    out->ycbcrBuffer = nullptr;
    out->rowBuffer = nullptr;
}

// Tells whether a row of data touches the clip range, whose limit is exclusive. With 2 rows per
// data and clipFirst 5, planeRow 4 is wanted because it also covers row 5, while planeRow 3 is
// not.
int32_t rowOutputWanted(const RowOutput* out, int32_t planeRow)
{
    if (!out->clip)
        return 1;
    return (int64_t)planeRow + out->geometry.rowsPerData - 1 >= out->clipFirst &&
           planeRow < out->clipLimit;
}

// Row within its plane, counting strip rows afresh for each plane. With 4 units per plane of 16
// rows, strip row 6 gives (6 % 4) * 16 = 32.
int32_t rowOutputPlaneRow(const RowOutput* out, int32_t stripRow)
{
    return (stripRow % out->geometry.unitsPerPlane) * out->geometry.unitRows;
}

// Planes lie one below the other in the output. Continuing that example with 60 rows per plane,
// strip row 6 is in plane 1 and starts at 60 + 32 = 92.
int32_t rowOutputFirstRow(const RowOutput* out, int32_t stripRow)
{
    int32_t plane = stripRow / out->geometry.unitsPerPlane;
    return plane * out->geometry.planeRows + rowOutputPlaneRow(out, stripRow);
}

// Fixes one row of data and places the output rows it yields, k rows into the strip row. Tile rows
// go to their column and wait for rowOutputEndStripRow; strip rows join the batch, which may call
// the callback from here.
FilterResult rowOutputTake(RowOutput* out, uint8_t* row, int32_t stripRow, int32_t column,
                           int32_t k)
{
    const LoadGeometry* g = &out->geometry;
    int32_t capacity = out->fixups.bytesPerRow;
    // A conversion that grows the row would overrun the caller's row, so it works on a copy in the
    // row buffer, and capacity then tells fixUpRow about the larger room.
    if (!out->inPlace || row == out->rowBuffer) {
        if (row != out->rowBuffer)
            memcpy(out->rowBuffer, row, (size_t)out->fixups.bytesPerRow);
        row = out->rowBuffer;
        capacity = (int32_t)out->rowBufferSize;
    }
    int32_t stride = 0;
    uint8_t* source = fixUpRow(&out->fixups, row, capacity, &stride);
    int32_t sourceBytes = out->deliveredBytes;
    // With several rows per data, reading beyond the stride would take in the start of the next
    // row.
    if (stride < sourceBytes && g->rowsPerData > 1)
        sourceBytes = stride;

    int32_t rowsInUnit = loadUnitRowCount(g, stripRow);
    // The last row of data in a unit may be partly unused: 15 rows with k at 14 and 2 rows per
    // data leave 1.
    int32_t rows = rowsInUnit - k < g->rowsPerData ? rowsInUnit - k : g->rowsPerData;
    if (out->tilesInTarget && rows > out->tileRowsHeld - k)
        rows = out->tileRowsHeld - k;  /* never past the target rows held */
    if (g->tiled) {
        if (rows <= 0 || !out->tileRowBuffer)
            return FLT_OK;
        copyIntoTileRow(g, out->tileRowBuffer, k, column, source, stride, sourceBytes, rows);
        return FLT_OK;
    }
    // Clipping compares rows within a plane, while delivery needs the row in the whole output; the
    // two differ from the second plane on.
    int32_t planeRow = rowOutputPlaneRow(out, stripRow) + k;
    int32_t outputRow = rowOutputFirstRow(out, stripRow) + k;
    for (int32_t v = 0; v < rows; v++) {
        // Tested row by row, because one row of data can straddle an edge of the clip range.
        if (out->clip && (planeRow + v < out->clipFirst || planeRow + v >= out->clipLimit))
            continue;
        FilterResult result = rowBatchAppend(&out->batch, &out->sink, outputRow + v,
                                             source + (size_t)v * (uint32_t)stride, sourceBytes);
        if (result != FLT_OK) {
            out->stopped = 1;
            return result;
        }
    }
    return FLT_OK;
}

/* Rows of data that are delivered rows as they stand (after fix-ups in
 * place) may skip the copy into the batch. */
static int32_t rowsPassAsTheyAre(const RowOutput* out)
{
    const LoadGeometry* g = &out->geometry;
    // Equal sizes mean that the stored rows are spaced just as the output's are, so a block of
    // them can be decoded or delivered whole. YCbCr is left out because its fix-up can grow a row
    // or return another buffer.
    return !g->tiled && !out->clip && g->rowsPerData == 1 && !out->fixups.ycbcr && out->inPlace &&
           out->fixups.bytesPerRow == g->outputRowBytes &&
           out->deliveredBytes == g->outputRowBytes;
}

// Delivers the caller's rows without a copy into the batch. If passed comes back 0, nothing was
// taken and the caller has to use another way, such as rowOutputTake.
FilterResult rowOutputPassRows(RowOutput* out, uint8_t* rows, int32_t stripRow, int32_t k,
                               int32_t count, int32_t* passed)
{
    *passed = rowsPassAsTheyAre(out);
    if (!*passed || count <= 0)
        return FLT_OK;
    // Rows gathered earlier must reach the callback before these do.
    FilterResult result = rowBatchFlush(&out->batch, &out->sink);
    if (result == FLT_OK) {
        const uint32_t stride = (uint32_t)out->geometry.outputRowBytes;
        const int32_t nothingToFix = rowFixupsNone(&out->fixups);
        for (int32_t i = 0; i < count && !nothingToFix; i++) {
            int32_t unused = 0;
            // Changes the caller's buffer in place. The returned pointer can be ignored, as rows
            // that pass never use the second buffer.
            fixUpRow(&out->fixups, rows + (size_t)i * stride, out->fixups.bytesPerRow, &unused);
        }
        result = deliverRows(&out->sink, rows, rowOutputFirstRow(out, stripRow) + k, count, count);
    }
    if (result != FLT_OK)
        out->stopped = 1;
    return result;
}

int32_t rowOutputGathersInTarget(const RowOutput* out)
{
    return out->batch.storage && rowsPassAsTheyAre(out);
}

// Lends room in the batch so that rows can be decoded where they will be delivered. No slot with
// FLT_OK means that this way does not apply. After filling the slot, call rowOutputCommitRun with
// no more rows than were offered, before anything else touches the batch.
FilterResult rowOutputRunSlot(RowOutput* out, int32_t row, int32_t rowsLeft, uint8_t** slot,
                              int32_t* rows)
{
    RowBatch* batch = &out->batch;
    *slot = nullptr;
    *rows = 0;
    if (!rowsPassAsTheyAre(out))
        return FLT_OK;
    if (row < 0 || row >= out->sink.height || rowsLeft <= 0)
        return FLT_OK;
    // The batch holds one unbroken run, so a row that does not follow on, or a full batch, sends
    // out what is there first.
    if (batch->count > 0 &&
        (batch->firstRow + batch->count != row || rowBatchRoom(batch) <= 0)) {
        FilterResult result = rowBatchFlush(batch, &out->sink);
        if (result != FLT_OK) {
            out->stopped = 1;
            return result;
        }
    }
    if (batch->count == 0) {
        FilterResult result = rowBatchBegin(batch, &out->sink, row);
        if (result != FLT_OK)
            return result;
    }
    // The smallest of three limits: with room for 32 rows, 10 left and row 95 of 100, the slot
    // offers 5.
    int32_t n = rowBatchRoom(batch);
    if (n > rowsLeft)
        n = rowsLeft;
    if (n > out->sink.height - row)
        n = out->sink.height - row;
    *slot = batch->rows + (size_t)batch->count * (uint32_t)out->geometry.outputRowBytes;
    *rows = n;
    return FLT_OK;
}

FilterResult rowOutputCommitRun(RowOutput* out, int32_t rows)
{
    RowBatch* batch = &out->batch;
    const uint32_t stride = (uint32_t)out->geometry.outputRowBytes;
    /* Rows that need nothing (the common case of a copy) skip the call per row. */
    const int32_t nothingToFix = rowFixupsNone(&out->fixups);
    // The new rows lie just after the counted ones, so they are fixed before count moves past
    // them.
    for (int32_t i = 0; i < rows && !nothingToFix; i++) {
        int32_t unused = 0;
        fixUpRow(&out->fixups, batch->rows + (size_t)(batch->count + i) * stride,
                 out->fixups.bytesPerRow, &unused);
    }
    batch->count += rows;
    // Goes out when full or at the last output row, as in rowBatchAppend.
    if (rowBatchRoom(batch) <= 0 || batch->firstRow + batch->count >= out->sink.height) {
        FilterResult result = rowBatchFlush(batch, &out->sink);
        if (result != FLT_OK) {
            out->stopped = 1;
            return result;
        }
    }
    return FLT_OK;
}

// The same slot, addressed by strip row and k, and limited to the rows left in that unit.
FilterResult rowOutputDirectSlot(RowOutput* out, int32_t stripRow, int32_t k, uint8_t** slot,
                                 int32_t* rows)
{
    return rowOutputRunSlot(out, rowOutputFirstRow(out, stripRow) + k,
                            loadUnitRowCount(&out->geometry, stripRow) - k, slot, rows);
}

// The two unnamed arguments are not needed: the batch already knows where the slot began.
FilterResult rowOutputCommitDirect(RowOutput* out, int32_t, int32_t, int32_t rows)
{
    return rowOutputCommitRun(out, rows);
}

// Points the tile buffer at the target rows of this strip row, so it must run before rowOutputTake
// is called for its tiles. Other loads need nothing here.
FilterResult rowOutputBeginStripRow(RowOutput* out, int32_t stripRow)
{
    if (!out->tilesInTarget)
        return FLT_OK;
    int32_t first = rowOutputFirstRow(out, stripRow);
    int32_t rows = loadUnitRowCount(&out->geometry, stripRow);
    if (rows > out->sink.height - first)
        rows = out->sink.height - first;
    uint32_t bytes = 0;
    out->tileRowBuffer = rows > 0 ? hostBitmapRowSpan(out->sink.output, first, rows, &bytes)
                                  : nullptr;
    /* The storage bounds the rows written, whatever the descriptor says. */
    uint32_t fit = out->tileRowBuffer && out->sink.rowBytes > 0
                       ? bytes / (uint32_t)out->sink.rowBytes
                       : 0;
    // With 5000 bytes of storage at 1000 a row, 5 of 8 rows are held, and rowOutputTake writes no
    // further than that.
    out->tileRowsHeld = fit < (uint32_t)rows ? (int32_t)fit : rows;
    return out->tileRowsHeld > 0 ? FLT_OK : FLT_BAD_REQUEST;
}

FilterResult rowOutputEndStripRow(RowOutput* out, int32_t stripRow)
{
    const LoadGeometry* g = &out->geometry;
    if (!g->tiled)
        return FLT_OK;
    int32_t rows = loadUnitRowCount(g, stripRow);
    // The delayed 12-bit repacking: the tiles are side by side by now, so pixels pair up across
    // tile edges.
    if (out->repack12Bytes > 0 && out->tileRowBuffer) {
        int32_t held = out->tilesInTarget ? out->tileRowsHeld : g->tileBufferRows;
        int32_t left = out->sink.height - rowOutputFirstRow(out, stripRow);
        // Limited to the rows of the unit, the rows the buffer holds and the rows left in the
        // output.
        for (int32_t r = 0; r < rows && r < held && r < left; r++)
            repackTwelveBit(out->tileRowBuffer + (size_t)r * (uint32_t)g->outputRowBytes,
                            (uint32_t)out->repack12Bytes);
    }
    FilterResult result =
        deliverRows(&out->sink, out->tileRowBuffer, rowOutputFirstRow(out, stripRow), rows, rows);
    if (result != FLT_OK)
        out->stopped = 1;
    else if (out->clip)
        memset(out->tileRowBuffer, 0, (size_t)g->tileBufferRows * (uint32_t)g->outputRowBytes);
    return result;
}

FilterResult rowOutputFlush(RowOutput* out)
{
    // Tile rows were already delivered by rowOutputEndStripRow, and after a failed delivery
    // nothing more is sent.
    if (out->geometry.tiled || out->stopped)
        return FLT_OK;
    FilterResult result = rowBatchFlush(&out->batch, &out->sink);
    if (result != FLT_OK)
        out->stopped = 1;
    return result;
}
