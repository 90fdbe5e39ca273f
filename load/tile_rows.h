/* Tile rows that need no fix-up, put into the row of tiles several at a
 * time straight from where they were read. */
#ifndef VXTIFF_LOAD_TILE_ROWS_H
#define VXTIFF_LOAD_TILE_ROWS_H

#include <stdint.h>

#include "load/row_output.h"

/* 1 when the decoded rows of a tile are its delivered rows as they stand:
 * a tiled page without a clip, one output row per row of data, and no
 * fix-up or conversion to apply. */
int32_t tileRowsPassAsTheyAre(const RowOutput* out);
/* Copies `count` decoded rows (bytesPerRow apart at rows), data rows k,
 * k + 1, ... of strip row s, tile column c, into the row of tiles: each
 * clipped to the tile column's part of the output row, never past the
 * rows of tiles held.  Only where tileRowsPassAsTheyAre. */
void tileRowsTake(RowOutput* out, const uint8_t* rows, int32_t stripRow, int32_t column,
                  int32_t k, int32_t count);

#endif
