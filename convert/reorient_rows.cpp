/* The orientation adapter: mirrors or flips each batch, then hands it to the
 * host's callback. */
#include "convert/row_adapters.h"

/* Makes the scratch area hold at least size bytes. */
static FilterResult growScratch(ReorientState* state, uint64_t size)
{
    if (size <= state->scratchSize) return FLT_OK;
    if (size > 0xFFFFFFFFull) return FLT_NO_MEMORY;
    uint8_t* grown = state->scratch ? (uint8_t*)hostRealloc(state->scratch, (uint32_t)size)
                                    : (uint8_t*)hostAlloc((uint32_t)size);
    if (!grown) return FLT_NO_MEMORY;   /* the old area stays with the state */
    state->scratch = grown;
    state->scratchSize = (uint32_t)size;
    return FLT_OK;
}

/* Bytes of rowCount run-length rows (4 + 2c each), plus extra bytes per row;
 * 0 when a row's count cannot belong to a row of the bitmap's width. */
static uint64_t runRowsSize(const uint8_t* rows, int32_t rowCount, int32_t width, uint32_t extraPerRow)
{
    /* A row of width w has at most w + 1 runs (a leading empty white run);
     * allow the same again for producers that emit empty runs. */
    const uint64_t maxRuns = 2 * ((uint64_t)(width > 0 ? width : 0) + 2);
    uint64_t offset = 0, size = 0;
    for (int32_t i = 0; i < rowCount; i++) {
        const uint8_t* p = rows + offset;
        const uint32_t count = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                               (uint32_t)p[3] << 24;
        if (count > maxRuns) return 0;
        offset += 4 + 2ull * count;
        size += 4 + 2ull * count + extraPerRow;
    }
    return size;
}

int32_t VX_CALL reorientRows(void* callbackContext, BitmapDesc* bitmap, uint8_t* rows,
                             uint32_t flags, int32_t firstRow, int32_t rowCount, void* userData)
{
    ReorientState* state = (ReorientState*)userData;
    if (!state || !state->callback || !bitmap || !rows) return FLT_BAD_REQUEST;
    if (rowCount < 1 || firstRow < 0 || (int64_t)firstRow + rowCount > bitmap->height)
        return FLT_BAD_REQUEST;
    const int32_t mirror = (state->mode & REORIENT_MIRROR) != 0;
    const int32_t flippedFirst = bitmap->height - rowCount - firstRow;
    uint8_t* batch = rows;
    int32_t first = firstRow;

    if (flags & ROWS_RUNS) {
        const uint64_t size = runRowsSize(rows, rowCount, bitmap->width, mirror ? 2u : 0u);
        if (size == 0) return FLT_BAD_REQUEST;
        FilterResult grown = growScratch(state, size);
        if (grown != FLT_OK) return grown;
        int32_t moved = mirror ? hostMirrorRunRows(rows, state->scratch, rowCount)
                               : hostReverseRunRows(rows, state->scratch, rowCount);
        if (moved != 1) return moved;
        batch = state->scratch;
        if (!mirror) first = flippedFirst;
    } else {
        const int32_t stride = bitmap->bytesPerLine;
        if (stride <= 0) return FLT_BAD_REQUEST;
        if (mirror) {
            for (int32_t i = 0; i < rowCount; i++)
                hostMirrorRow(rows + (int64_t)i * stride, bitmap->width, bitmap->bitsPerPixel);
        } else {
            FilterResult grown = growScratch(state, (uint64_t)rowCount * (uint32_t)stride);
            if (grown != FLT_OK) return grown;
            for (int32_t i = 0; i < rowCount; i++) {
                const uint8_t* from = rows + (int64_t)i * stride;
                uint8_t* to = state->scratch + (int64_t)(rowCount - 1 - i) * stride;
                for (int32_t j = 0; j < stride; j++) to[j] = from[j];
            }
            batch = state->scratch;
            first = flippedFirst;
        }
    }
    return state->callback(callbackContext, bitmap, batch, flags, first, rowCount, state->userData);
}
