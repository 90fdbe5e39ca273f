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
    /* Slack behind the last row for the 8-byte words of faxRenderRow. */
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

/* ORs 64 pixels (the first at bit 63) into the 8 bytes at `at`. */
static inline void orWord(uint8_t* at, uint64_t bits)
{
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    bits = __builtin_bswap64(bits);
    uint64_t word;
    memcpy(&word, at, 8);
    word |= bits;
    memcpy(at, &word, 8);
#else
    for (int32_t i = 0; i < 8; i++)
        at[i] |= (uint8_t)(bits >> (56 - 8 * i));
#endif
}

void faxRenderRow(uint8_t* row, const int32_t* changes, int32_t count, int32_t width)
{
    /* Element 2i starts a black run, element 2i + 1 (or the sentinel width)
     * ends it.  Runs are ORed into the row's 64-pixel words; runs that share
     * a word hit the same 8 bytes, which the processor forwards from store
     * to load. */
    for (int32_t i = 0; i < count; i += 2) {
        const int32_t x0 = changes[i];
        if (x0 >= width)
            break;
        const int32_t x1 = changes[i + 1] < width ? changes[i + 1] : width;
        if (x1 <= x0)
            continue;
        const int32_t first = x0 >> 6, last = (x1 - 1) >> 6;
        const uint64_t head = ~0ull >> (x0 & 63);
        const uint64_t tail = ~0ull << (63 - ((x1 - 1) & 63));
        if (first == last) {
            orWord(row + (size_t)first * 8, head & tail);
            continue;
        }
        orWord(row + (size_t)first * 8, head);
        if (last - first > 1)
            memset(row + (size_t)(first + 1) * 8, 0xFF, (size_t)(last - first - 1) * 8);
        orWord(row + (size_t)last * 8, tail);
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
