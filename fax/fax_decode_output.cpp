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
    /* Zeroed once: faxRenderRow writes a row's pixel bytes, never the
     * padding up to the stride. */
    const uint64_t bytes = (uint64_t)(uint32_t)capacity * (uint32_t)out->stride;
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

/* Stores 64 pixels (the first at bit 63) as the 8 bytes at `at`. */
static inline void storeWord(uint8_t* at, uint64_t bits)
{
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    bits = __builtin_bswap64(bits);
    memcpy(at, &bits, 8);
#else
    for (int32_t i = 0; i < 8; i++)
        at[i] = (uint8_t)(bits >> (56 - 8 * i));
#endif
}

void faxRenderRow(uint8_t* row, const int32_t* changes, int32_t count, int32_t width,
                  uint64_t* marks)
{
    /* Changes at or past `width` (a tile's coded row reaching past the
     * page) are left out. */
    while (count > 0 && changes[count - 1] >= width)
        count--;
    if (count == 0) {
        memset(row, 0, (size_t)(width + 7) >> 3);
        return;
    }
    /* Every change flips the colour from its pixel on.  Its mask is XORed
     * into the mark word it falls in (no branch on where it falls); then,
     * left to right, a word is its marks XORed with the colour carried in,
     * and its bit 0 is the colour carried into the next word.  Starts and
     * ends of black runs go to two mark rows, so that the two changes of a
     * short run do not wait on one another in memory. */
    const int32_t lastWord = (width - 1) >> 6;
    uint64_t* const starts = marks;
    uint64_t* const ends = marks + lastWord + 1;
    int32_t i = 0;
    for (; i + 1 < count; i += 2) {
        const int32_t x0 = changes[i], x1 = changes[i + 1];
        starts[x0 >> 6] ^= ~0ull >> (x0 & 63);
        ends[x1 >> 6] ^= ~0ull >> (x1 & 63);
    }
    if (i < count)
        starts[changes[i] >> 6] ^= ~0ull >> (changes[i] & 63);
    /* Words before the first marked one are white, words after the last
     * marked one (but the row's last word) all have the colour carried
     * out of it. */
    const int32_t firstMarked = changes[0] >> 6, lastMarked = changes[count - 1] >> 6;
    const int32_t passEnd = lastMarked < lastWord ? lastMarked + 1 : lastWord;
    int32_t w = firstMarked < lastWord ? firstMarked : lastWord;
    memset(row, 0, (size_t)w * 8);
    uint64_t carry = 0;
    for (; w < passEnd; w++) {
        const uint64_t m = starts[w] ^ ends[w];
        const uint64_t word = m ^ carry;
        starts[w] = 0;
        ends[w] = 0;
        carry ^= 0 - (m & 1);  /* = 0 - (word & 1), one step from carry */
        storeWord(row + (size_t)w * 8, word);
    }
    if (w < lastWord)
        memset(row + (size_t)w * 8, (int)(carry & 0xFF), (size_t)(lastWord - w) * 8);
    uint64_t word = starts[lastWord] ^ ends[lastWord] ^ carry;
    starts[lastWord] = 0;
    ends[lastWord] = 0;
    if (width & 63)
        word &= ~0ull << (64 - (width & 63));
    const int32_t tail = ((width + 7) >> 3) - lastWord * 8;  /* 1..8 bytes */
    if (tail == 8) {
        storeWord(row + (size_t)lastWord * 8, word);
    } else {
        for (int32_t b = 0; b < tail; b++)
            row[(size_t)lastWord * 8 + b] = (uint8_t)(word >> (56 - 8 * b));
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
    return out->rows + (size_t)out->count * (uint32_t)out->stride;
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
