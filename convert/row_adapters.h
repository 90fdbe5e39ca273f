/* Row callbacks placed between a decoding path and the host: the
 * orientation adapter (mirror or flip each batch, then pass it on) and the
 * working-bitmap adapter (store each batch in a bitmap).  Both take ordinary
 * rows and run-length rows (ROWS_RUNS). */
#ifndef VXTIFF_CONVERT_ROW_ADAPTERS_H
#define VXTIFF_CONVERT_ROW_ADAPTERS_H

#include <stdint.h>

#include "vxtiff.h"

#define REORIENT_FLIP   1
#define REORIENT_MIRROR 2

/* Owned by the load driver and passed as the adapter's user data.  The
 * scratch area grows as batches need it and is freed by the driver
 * (hostFree) after the page. */
typedef struct ReorientState {
    int32_t mode;             /* REORIENT_MIRROR bit set: mirror; else flip */
    RowCallback callback;     /* the host's callback */
    void* userData;           /* the host's user data */
    uint8_t* scratch;         /* null at first */
    uint32_t scratchSize;
} ReorientState;

/* Mirror mode: mirrors each row in the caller's buffer (or each run row into
 * scratch) and passes the batch on at the same firstRow.  Flip mode: copies
 * the rows in reverse order into scratch and passes them on at
 * height - rowCount - firstRow.  Flags go on unchanged.  Returns the host
 * callback's result, FLT_NO_MEMORY when scratch cannot grow, the host's
 * non-1 result of a run-row transform, or FLT_BAD_REQUEST for a batch that
 * does not fit the bitmap. */
int32_t VX_CALL reorientRows(void* callbackContext, BitmapDesc* bitmap, uint8_t* rows,
                             uint32_t flags, int32_t firstRow, int32_t rowCount, void* userData);

/* Stores the batch in bitmap.  userData: null, or a work row of the
 * bitmap's bytesPerLine through which run-length rows are expanded (without
 * one they cannot be stored).  1 when the host stored it, else 0. */
int32_t VX_CALL storeRows(void* callbackContext, BitmapDesc* bitmap, uint8_t* rows,
                          uint32_t flags, int32_t firstRow, int32_t rowCount, void* userData);

#endif
