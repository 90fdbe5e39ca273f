/* Handing decoded rows to the row callback in batches. */
#include <string.h>

#include "convert/row_flags.h"
#include "load/load_paths.h"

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
    int32_t rows = rowBytes > 0 ? LOAD_BATCH_BYTES / rowBytes : 1;
    if (rows < 1)
        rows = 1;
    if (unitRows > 0 && rows > unitRows)
        rows = unitRows;
    return rows;
}

FilterResult rowBatchFlush(RowBatch* batch, const RowSink* sink)
{
    if (batch->count == 0)
        return FLT_OK;
    int32_t count = batch->count;
    batch->count = 0;
    return deliverRows(sink, batch->rows, batch->firstRow, count, count);
}

FilterResult rowBatchAppend(RowBatch* batch, const RowSink* sink, int32_t row,
                            const uint8_t* source, int32_t sourceBytes)
{
    if (row < 0 || row >= sink->height)
        return FLT_OK;
    if (batch->count > 0 &&
        (batch->firstRow + batch->count != row || batch->count >= batch->capacity)) {
        FilterResult result = rowBatchFlush(batch, sink);
        if (result != FLT_OK)
            return result;
    }
    if (batch->count == 0)
        batch->firstRow = row;
    uint8_t* slot = batch->rows + (size_t)batch->count * (uint32_t)sink->rowBytes;
    int32_t copy = sourceBytes < sink->rowBytes ? sourceBytes : sink->rowBytes;
    if (copy > 0)
        memcpy(slot, source, (size_t)copy);
    if (copy < sink->rowBytes)
        memset(slot + (copy > 0 ? copy : 0), 0, (size_t)(sink->rowBytes - (copy > 0 ? copy : 0)));
    batch->count++;
    if (batch->count >= batch->capacity || row + 1 >= sink->height)
        return rowBatchFlush(batch, sink);
    return FLT_OK;
}
