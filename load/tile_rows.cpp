/* Rows of tiles put together a run of tile rows at a time. */
#include "load/tile_rows.h"

int32_t tileRowsPassAsTheyAre(const RowOutput* out)
{
    const LoadGeometry* g = &out->geometry;
    return g->tiled && !out->clip && g->rowsPerData == 1 && out->inPlace &&
           rowFixupsNone(&out->fixups) && out->tileRowBuffer;
}

void tileRowsTake(RowOutput* out, const uint8_t* rows, int32_t stripRow, int32_t column,
                  int32_t k, int32_t count)
{
    const LoadGeometry* g = &out->geometry;
    int32_t rowsInUnit = loadUnitRowCount(g, stripRow);
    if (count > rowsInUnit - k)
        count = rowsInUnit - k;
    if (out->tilesInTarget && count > out->tileRowsHeld - k)
        count = out->tileRowsHeld - k;  /* never past the target rows held */
    if (count <= 0)
        return;
    copyIntoTileRow(g, out->tileRowBuffer, k, column, rows, out->fixups.bytesPerRow,
                    out->deliveredBytes, count);
}
