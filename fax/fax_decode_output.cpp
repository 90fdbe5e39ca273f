/* Decoded rows to the row callback: change lists are drawn as packed 1-bit
 * rows (1 = black run, most significant bit first) and handed over in
 * batches at the bitmap's stride. */
#include "fax/fax_decode_page.h"

#include <string.h>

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
    /* Slack behind the last row for the 8-byte stores of faxRenderRow. */
    const uint64_t bytes =
        (uint64_t)(uint32_t)capacity * (uint32_t)out->stride + FAX_RENDER_SLACK;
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

/* Pixels x0 .. x1 - 1 set to 1. */
static inline void setBits(uint8_t* row, int32_t x0, int32_t x1)
{
    const int32_t first = x0 >> 3;
    const int32_t last = (x1 - 1) >> 3;
    const uint8_t head = (uint8_t)(0xFFu >> (x0 & 7));
    const uint8_t tail = (uint8_t)(0xFFu << (7 - ((x1 - 1) & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    const int32_t middle = last - first - 1;
    if (middle > 8) {
        memset(row + first + 1, 0xFF, (size_t)middle);
    } else {
        for (int32_t i = 1; i <= middle; i++)
            row[first + i] = 0xFF;
    }
    row[last] |= tail;
}

/* Pixels x0 .. x0 + length - 1 (length 1..56) set to 1 with one 8-byte
 * read and write; the bits beyond the run are ORed with 0. */
static inline void setShortRun(uint8_t* row, int32_t x0, int32_t length)
{
    uint8_t* at = row + (x0 >> 3);
    const int32_t shift = x0 & 7;
    uint64_t mask = (~0ull >> shift) & ~(~0ull >> (shift + length));
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    mask = __builtin_bswap64(mask);
    uint64_t word;
    memcpy(&word, at, 8);
    word |= mask;
    memcpy(at, &word, 8);
#else
    for (int32_t i = 0; i < 8; i++)
        at[i] |= (uint8_t)(mask >> (56 - 8 * i));
#endif
}

void faxRenderRow(uint8_t* row, const int32_t* changes, int32_t count, int32_t width)
{
    /* Element 2i starts a black run, element 2i + 1 (or the sentinel width)
     * ends it. */
    for (int32_t i = 0; i < count; i += 2) {
        const int32_t x0 = changes[i];
        int32_t x1 = changes[i + 1];
        if (x0 >= width)
            break;
        if (x1 > width)
            x1 = width;
        const int32_t length = x1 - x0;
        if (length > 56)
            setBits(row, x0, x1);
        else if (length > 0)
            setShortRun(row, x0, length);
    }
}

static uint32_t batchFlags(int32_t firstRow, int32_t rows, int32_t height)
{
    uint32_t flags = ROWS_BASE;
    if (firstRow == 0)
        flags |= ROWS_FIRST;
    if ((int64_t)firstRow + rows >= height)
        flags |= ROWS_LAST;
    return flags;
}

uint8_t* faxOutputNextRow(FaxOutput* out, int32_t row)
{
    if (out->count == 0)
        out->firstRow = row;
    uint8_t* slot = out->rows + (size_t)out->count * (uint32_t)out->stride;
    memset(slot, 0, (size_t)out->stride);
    return slot;
}

int32_t faxOutputRowDone(FaxOutput* out)
{
    out->count++;
    if (out->count < out->capacity && out->firstRow + out->count < out->height)
        return FLT_OK;
    const int32_t rows = out->count;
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
    return out->callback(out->context, out->bitmap, out->rows,
                         batchFlags(out->firstRow, rows, out->height), out->firstRow, rows,
                         out->userData);
}
