/* Pieces of the page decoder: reading coded strips (or tiles) into memory,
 * and turning decoded rows into batches for the row callback. */
#ifndef VX_FAX_FAX_DECODE_PAGE_H
#define VX_FAX_FAX_DECODE_PAGE_H

#include <stdint.h>

#include "fax/fax_render_row.h"
#include "vxfax.h"

/* ---- coded input (fax_decode_input.cpp) ---- */

typedef struct FaxInput {
    int32_t file;
    uint32_t fileLength;
    const int32_t* offsets; /* the page's tables, ended by a 0 offset */
    const int32_t* byteCounts;
    int32_t units;   /* strips or tiles present, at most the ones needed */
    uint8_t* buffer; /* holds the largest unit (clipped to the file) or a read block */
    uint32_t capacity;
    uint32_t blockOffset; /* file offset of the bytes in the buffer */
    uint32_t blockBytes;  /* bytes in the buffer (0: none) */
    uint32_t unitLimit; /* most bytes the rows of one unit can code to */
    int32_t lsbFirst;   /* FillOrder 2: bytes are reversed once after reading */
} FaxInput;

/* Counts the units the tables hold (at most `needed`), clips each to the
 * file and to what its rows (unitRows rows of codedWidth pixels) can code to, and allocates a
 * buffer for the largest.  FLT_SEEK_FAILED when the file's length cannot be found, FLT_NO_MEMORY.
 */
int32_t faxInputOpen(FaxInput* input, int32_t file, const FaxStripTable* strips, int32_t needed,
                     int32_t unitRows, int32_t codedWidth, int32_t lsbFirst);
void faxInputClose(FaxInput* input);
/* Unit `index`, bit order corrected, at *data, and the bytes actually read
 * (0 for a unit the tables or the file do not hold).  Small units lying one
 * after another come out of one read of a block. */
uint32_t faxInputRead(FaxInput* input, int32_t index, const uint8_t** data);

/* ---- row output (fax_decode_output.cpp) ---- */

typedef struct FaxOutput {
    void* context;
    BitmapDesc* bitmap;
    RowCallback callback;
    void* userData;
    int32_t width;
    int32_t height;
    int32_t stride;   /* bitmap bytesPerLine */
    uint8_t* rows;    /* batch (strips) or tile-row buffer (tiles) */
    int32_t capacity; /* rows the buffer holds */
    int32_t count;    /* rows gathered (strips) */
    int32_t firstRow; /* output row of the buffer's first row */
} FaxOutput;

/* capacity: rows per batch (strips) or the tile length (tiles). */
int32_t faxOutputOpen(FaxOutput* out, void* context, BitmapDesc* bitmap, RowCallback callback,
                      void* userData, int32_t width, int32_t height, int32_t capacity);
void faxOutputClose(FaxOutput* out);

/* Strips: the buffer row that output row `row` goes into (every row is
 * drawn whole with faxRenderRow); rows come in order.  faxOutputRowDone delivers a full batch or
 * the last row; 1 or the callback's result. */
uint8_t* faxOutputNextRow(FaxOutput* out, int32_t row);
int32_t faxOutputRowDone(FaxOutput* out);

/* Tiles: a zeroed tile row starting at output row firstRow; each tile's
 * rows go in at byte offset tileColumn * tileWidth / 8; then one batch of
 * `rows` rows. */
void faxOutputBeginTileRow(FaxOutput* out, int32_t firstRow);
int32_t faxOutputDeliverTileRow(FaxOutput* out, int32_t rows);

#endif
