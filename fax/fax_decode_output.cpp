/* Decoded rows to the row callback: change lists drawn as packed 1-bit rows
 * (fax_render_row.h) are handed over in batches at the bitmap's stride. */
#include "fax/fax_decode_page.h"

#include <string.h>

// Gathers rows in one zeroed buffer and passes them to the callback with flags for the first and
// last batch. For strips, faxOutputNextRow and faxOutputRowDone alternate row by row, and the
// count decides when a batch goes out. For tiles, faxOutputBeginTileRow clears the buffer and
// faxOutputDeliverTileRow sends it, leaving the count alone.
int32_t faxOutputOpen(FaxOutput* out, void* context, BitmapDesc* bitmap, RowCallback callback,
                      void* userData, int32_t width, int32_t height, int32_t capacity)
{
    memset(out, 0, sizeof *out);
    out->context = context;
    out->bitmap = bitmap;
    out->callback = callback;
    out->userData = userData;
    out->width = width;
    out->height = height;
    out->stride = bitmap->bytesPerLine;
    out->capacity = capacity;
    /* Zeroed once: faxRenderRow writes a row's pixel bytes, never the
     * padding up to the stride. */
    const uint64_t bytes = (uint64_t)(uint32_t)capacity * (uint32_t)out->stride;
    // The 64-bit product cannot wrap, and a negative stride, read as unsigned, exceeds the bound
    // and is refused.
    if (capacity < 1 || bytes > 0x7FFFFFFFu)
        return FLT_NO_MEMORY;
    out->rows = (uint8_t*)hostAllocZeroed(1, (uint32_t)bytes);
    return out->rows ? FLT_OK : FLT_NO_MEMORY;
}

void faxOutputClose(FaxOutput* out)
{
    hostFree(out->rows);
    out->rows = nullptr;
}

static uint32_t batchFlags(int32_t firstRow, int32_t rows, int32_t height)
{
    uint32_t flags = ROWS_BASE;
    if (firstRow == 0)
        flags |= ROWS_FIRST;
    // Height is read at each delivery, so a caller that lowers it beforehand gets ROWS_LAST on
    // that batch.
    if ((int64_t)firstRow + rows >= height)
        flags |= ROWS_LAST;
    return flags;
}

uint8_t* faxOutputNextRow(FaxOutput* out, int32_t row)
{
    if (out->count == 0)
        out->firstRow = row;
    return out->rows + (size_t)out->count * (uint32_t)out->stride;
}

int32_t faxOutputRowDone(FaxOutput* out)
{
    out->count++;
    // With capacity 32 and height 70, batches hold 32, 32 and 6 rows.
    if (out->count < out->capacity && out->firstRow + out->count < out->height)
        return FLT_OK;
    const int32_t rows = out->count;
    // Zero makes the next faxOutputNextRow record a new firstRow.
    out->count = 0;
    return out->callback(out->context, out->bitmap, out->rows,
                         batchFlags(out->firstRow, rows, out->height), out->firstRow, rows,
                         out->userData);
}

void faxOutputBeginTileRow(FaxOutput* out, int32_t firstRow)
{
    out->firstRow = firstRow;
    memset(out->rows, 0, (size_t)out->capacity * (uint32_t)out->stride);
}

int32_t faxOutputDeliverTileRow(FaxOutput* out, int32_t rows)
{
    // A short last tile row passes fewer rows than the capacity.
    return out->callback(out->context, out->bitmap, out->rows,
                         batchFlags(out->firstRow, rows, out->height), out->firstRow, rows,
                         out->userData);
}
