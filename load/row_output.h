/* The output half of a decoding path: a decoded row of data goes in, fixed
 * up, converted and gathered into batches (strips) or rows of tiles (tiles)
 * for the row callback.  Owns the row, YCbCr, batch and tile-row buffers. */
#ifndef VXTIFF_LOAD_ROW_OUTPUT_H
#define VXTIFF_LOAD_ROW_OUTPUT_H

#include <stdint.h>

#include "load/load_paths.h"

typedef struct RowOutput {
    LoadGeometry geometry;
    RowSink sink;
    RowFixups fixups;
    RowBatch batch;
    uint8_t* rowBuffer;       /* a decoded row, with room for conversion in place */
    uint32_t rowBufferSize;
    uint8_t* ycbcrBuffer;
    uint32_t ycbcrBufferSize;
    uint8_t* tileRowBuffer;   /* tileBufferRows rows of the output stride */
    int32_t deliveredBytes;   /* bytes of one delivered row (a tile column's when tiled) */
    int32_t inPlace;          /* fix-ups fit inside bytesPerRow: no copy to rowBuffer */
    int32_t clip;             /* deliver only plane rows clipFirst .. clipLimit - 1 */
    int32_t clipFirst;
    int32_t clipLimit;
    int32_t stopped;          /* a callback answered other than 1: deliver nothing more */
    int32_t tilesInTarget;    /* rows of tiles are put together in the target's storage */
    int32_t tileRowsHeld;     /* rows of the target the tile-row buffer covers now */
    int32_t repack12Bytes;    /* tiled 12-bit: bytes of an assembled row repacked, else 0 */
} RowOutput;

/* Geometry and buffers for the load's page written into its pathOutput;
 * byteOrderFixes and reverseBits as chooseRowFixups takes them.
 * FLT_NO_MEMORY, or a geometry refusal (computeLoadGeometry); on failure
 * nothing is held. */
FilterResult rowOutputOpen(RowOutput* out, const LoadContext* load, int32_t byteOrderFixes,
                           int32_t reverseBits);
void rowOutputClose(RowOutput* out);

/* 1 when plane row planeRow .. planeRow + V - 1 meets the clip (always
 * without a clip). */
int32_t rowOutputWanted(const RowOutput* out, int32_t planeRow);
/* First plane row of strip row s, and its first output row. */
int32_t rowOutputPlaneRow(const RowOutput* out, int32_t stripRow);
int32_t rowOutputFirstRow(const RowOutput* out, int32_t stripRow);

/* Every call below that delivers sets `stopped` when the callback answers
 * other than 1, and returns that answer. */

/* Takes one decoded row of data (bytesPerRow bytes at row; row may be
 * changed in place) that holds data row k of strip row s, tile column c,
 * and sends on its V output rows.  1, or a callback's result. */
FilterResult rowOutputTake(RowOutput* out, uint8_t* row, int32_t stripRow, int32_t column,
                           int32_t k);
/* Rows written straight into the batch, saving a copy: on a stripped page
 * whose decoded rows are the delivered rows (same size as the output's,
 * fixed up in place, no YCbCr, no clip), *slot is where data rows k, k + 1,
 * ... of strip row s go, *rows of them at the output stride (at least 1, at
 * most what the strip and the batch have left), after a batch they cannot
 * join is sent on.  Otherwise *slot is null and rows go through
 * rowOutputTake.  1, or a callback's result. */
FilterResult rowOutputDirectSlot(RowOutput* out, int32_t stripRow, int32_t k, uint8_t** slot,
                                 int32_t* rows);
/* Fixes up `rows` rows written at that slot and counts them as gathered,
 * sending the batch on when it is full.  1, or a callback's result. */
FilterResult rowOutputCommitDirect(RowOutput* out, int32_t stripRow, int32_t k, int32_t rows);
/* 1 when the batches are gathered in the target's storage and rows pass
 * as they stand (LOAD_INTO_TARGET on an upright stripped page whose rows
 * are the bitmap's): rows written at a run slot are in place already. */
int32_t rowOutputGathersInTarget(const RowOutput* out);
/* rowOutputDirectSlot for output row `row` of a run of `rowsLeft` rows
 * that follow one another (strips stored one after another), and its
 * commit.  Same results. */
FilterResult rowOutputRunSlot(RowOutput* out, int32_t row, int32_t rowsLeft, uint8_t** slot,
                              int32_t* rows);
FilterResult rowOutputCommitRun(RowOutput* out, int32_t rows);
/* Hands `count` decoded rows of data (output stride apart at rows, data
 * rows k, k + 1, ... of strip row s) straight to the callback, fixed up in
 * place, when rowOutputDirectSlot would allow it, after sending on what is
 * gathered; *passed tells whether it did (if not, nothing was done and the
 * rows go through rowOutputTake).  1, or a callback's result. */
FilterResult rowOutputPassRows(RowOutput* out, uint8_t* rows, int32_t stripRow, int32_t k,
                               int32_t count, int32_t* passed);
/* Before the tile columns of strip row s: where rows of tiles are put
 * together in the target (LOAD_INTO_TARGET), the tile-row buffer becomes
 * the target's rows of that row of tiles.  1, or FLT_BAD_REQUEST when the
 * target has no such rows. */
FilterResult rowOutputBeginStripRow(RowOutput* out, int32_t stripRow);
/* After the tile columns of strip row s: a tiled page delivers its row of
 * tiles (when it meets the clip).  1 on stripped pages. */
FilterResult rowOutputEndStripRow(RowOutput* out, int32_t stripRow);
/* Delivers the rows still gathered (nothing once stopped). */
FilterResult rowOutputFlush(RowOutput* out);

#endif
