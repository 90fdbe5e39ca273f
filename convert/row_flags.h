/* The flags of a batch of rows handed to a row callback. */
#ifndef VXTIFF_CONVERT_ROW_FLAGS_H
#define VXTIFF_CONVERT_ROW_FLAGS_H

#include <stdint.h>

#include "vxtiff.h"

/* A batch of nominalRows rows from firstRow of a bitmap of height rows:
 * ROWS_FIRST on the batch that starts the bitmap, ROWS_LAST on the one that
 * reaches its end. */
static inline uint32_t rowBatchFlags(int32_t firstRow, int32_t nominalRows, int32_t height)
{
    uint32_t flags = ROWS_BASE;
    if (firstRow == 0)
        flags |= ROWS_FIRST;
    if ((int64_t)firstRow + nominalRows >= height)
        flags |= ROWS_LAST;
    return flags;
}

#endif
