/* Handing decoded rows to the row callback in batches. */
#include <string.h>

#include "convert/row_flags.h"
#include "load/load_paths.h"

// Clips decoded rows to the output height and hands them to the sink's callback, directly or
// through a batch that gathers consecutive rows. A batch goes out when a row does not follow on,
// when it has no room left or at the last output row; rows still held after that need an explicit
// flush. With storage set, the batch writes straight into the host bitmap instead of a buffer of
// its own. storeIntoTarget is itself a row callback: it puts rows into the target bitmap, then
// calls the next callback.
void rowSinkInit(RowSink* sink, void* context, BitmapDesc* output, RowCallback callback,
                 void* userData)
{
    sink->context = context;
    sink->output = output;
    sink->callback = callback;
    sink->userData = userData;
    sink->height = output->height;
    sink->rowBytes = output->bytesPerLine;
}

FilterResult deliverRows(const RowSink* sink, uint8_t* rows, int32_t firstRow, int32_t rowCount,
                         int32_t nominalRows)
{
    if (firstRow < 0 || firstRow >= sink->height || rowCount <= 0)
        return FLT_OK;
    // Subtracting avoids overflow in firstRow + rowCount. With height 100, firstRow 96 and
    // rowCount 8, 4 rows go out, while nominalRows keeps the 8 for the flags.
    if (rowCount > sink->height - firstRow)
        rowCount = sink->height - firstRow;
    if (nominalRows < rowCount)
        nominalRows = rowCount;
    uint32_t flags = rowBatchFlags(firstRow, nominalRows, sink->height);
    return sink->callback(sink->context, sink->output, rows, flags, firstRow, rowCount,
                          sink->userData);
}

int32_t loadBatchRows(int32_t rowBytes, int32_t unitRows)
{
    // A row wider than the batch divides to 0 and is raised to one row below. A unitRows of 0
    // means no cap.
    int32_t rows = rowBytes > 0 ? LOAD_BATCH_BYTES / rowBytes : 1;
    if (rows < 1)
        rows = 1;
    if (unitRows > 0 && rows > unitRows)
        rows = unitRows;
    return rows;
}

// Without storage the batch keeps its own buffer and just notes the row. With storage, rows is
// pointed afresh into the bitmap at each start.
FilterResult rowBatchBegin(RowBatch* batch, const RowSink* sink, int32_t row)
{
    batch->firstRow = row;
    if (!batch->storage)
        return FLT_OK;
    int32_t rows = batch->capacity < sink->height - row ? batch->capacity : sink->height - row;
    uint32_t bytes = 0;
    uint8_t* at = rows > 0 && sink->rowBytes > 0
                      ? hostBitmapRowSpan(batch->storage, row, rows, &bytes)
                      : nullptr;
    /* The host's storage, not the descriptor, bounds what is written. */
    uint32_t fit = at ? bytes / (uint32_t)sink->rowBytes : 0;
    // Whole rows count: 1000 bytes at 300 a row hold 3.
    batch->spanRows = fit < (uint32_t)rows ? (int32_t)fit : rows;
    batch->rows = batch->spanRows > 0 ? at : nullptr;
    return batch->rows ? FLT_OK : FLT_BAD_REQUEST;
}

FilterResult rowBatchFlush(RowBatch* batch, const RowSink* sink)
{
    if (batch->count == 0)
        return FLT_OK;
    int32_t count = batch->count;
    // Cleared before the callback runs, so a failed delivery is not repeated by a later flush.
    batch->count = 0;
    return deliverRows(sink, batch->rows, batch->firstRow, count, count);
}

FilterResult rowBatchAppend(RowBatch* batch, const RowSink* sink, int32_t row,
                            const uint8_t* source, int32_t sourceBytes)
{
    if (row < 0 || row >= sink->height)
        return FLT_OK;
    if (batch->count > 0 &&
        (batch->firstRow + batch->count != row || rowBatchRoom(batch) <= 0)) {
        FilterResult result = rowBatchFlush(batch, sink);
        if (result != FLT_OK)
            return result;
    }
    if (batch->count == 0) {
        FilterResult result = rowBatchBegin(batch, sink, row);
        if (result != FLT_OK)
            return result;
    }
    uint8_t* slot = batch->rows + (size_t)batch->count * (uint32_t)sink->rowBytes;
    int32_t copy = sourceBytes < sink->rowBytes ? sourceBytes : sink->rowBytes;
    if (copy > 0)
        memcpy(slot, source, (size_t)copy);
    // A short source row is padded with zeros, since the slot may still hold bytes of an earlier
    // batch.
    if (copy < sink->rowBytes)
        memset(slot + (copy > 0 ? copy : 0), 0, (size_t)(sink->rowBytes - (copy > 0 ? copy : 0)));
    batch->count++;
    if (rowBatchRoom(batch) <= 0 || row + 1 >= sink->height)
        return rowBatchFlush(batch, sink);
    return FLT_OK;
}

int32_t VX_CALL storeIntoTarget(void* context, BitmapDesc*, uint8_t* rows, uint32_t flags,
                                int32_t firstRow, int32_t rowCount, void* userData)
{
    const TargetStore* store = (const TargetStore*)userData;
    BitmapDesc* target = store->target;
    uint32_t room = 0;
    uint8_t* stored = hostBitmapRowSpan(target, firstRow, rowCount, &room);
    if (!stored || !rows)
        return FLT_BAD_REQUEST;
    if (flags & ROWS_RUNS) {
        if (!store->workRow ||
            hostPutRunRows(target, store->workRow, rows, firstRow, rowCount) < 1)
            return FLT_BAD_REQUEST;
    } else if (rows != stored) {
        /* Rows that came through a buffer of the filter's: the one copy. */
        uint64_t bytes = (uint64_t)rowCount * (uint32_t)target->bytesPerLine;
        // memmove, because the two ranges may overlap; the length stops at the room the host
        // reports.
        memmove(stored, rows, (size_t)(bytes < room ? bytes : room));
    }
    return store->callback(context, target, stored, (flags & ~ROWS_RUNS) | ROWS_STORED,
                           firstRow, rowCount, store->userData);
}
