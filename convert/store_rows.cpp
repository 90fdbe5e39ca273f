/* The working-bitmap adapter: every batch goes into the bitmap it names. */
#include "convert/row_adapters.h"

int32_t VX_CALL storeRows(void* callbackContext, BitmapDesc* bitmap, uint8_t* rows,
                          uint32_t flags, int32_t firstRow, int32_t rowCount, void* userData)
{
    if (!bitmap || !rows || rowCount < 1) return 0;
    int32_t stored;
    if (flags & ROWS_RUNS) {
        uint8_t* workRow = (uint8_t*)userData;
        /* Run rows are expanded through the work row: without one they
         * cannot be stored. */
        if (!workRow) return 0;
        stored = hostPutRunRows(bitmap, workRow, rows, firstRow, rowCount);
    } else {
        const int64_t bytes = (int64_t)rowCount * bitmap->bytesPerLine;
        if (bitmap->bytesPerLine <= 0 || bytes > INT32_MAX) return 0;
        stored = hostPutBitmapRows(bitmap, rows, firstRow, (int32_t)bytes);
    }
    return stored >= 1 ? 1 : 0;
}
