/* faxDecodePage: Group 3 (one- and two-dimensional) and Group 4 pages,
 * strip by strip (or tile by tile), rows delivered in stored order as packed
 * 1-bit rows at the bitmap's stride, in batches of up to 32 rows.  A 1 bit
 * is a pixel of a black run as coded, whatever the page's photometric: the
 * palette gives the colours.  Every strip or tile starts afresh (Group 4:
 * an all-white reference row).  The view flags, the resolutions, the load
 * request and the constant 1 are not needed here: the driver's callback
 * turns and clips the rows.
 *
 * How a page ends:
 *   1                 every row decoded cleanly.
 *   FLT_INVALID_FILE  a code that is not in the tables, a run past the end
 *                     of the row, or a 2D code pointing outside the row.
 *                     Group 3: the damaged row keeps the pixels decoded
 *                     before the bad code and is white from there on;
 *                     decoding resumes after the next EOL (rows of a strip
 *                     with no further EOL are white).  Group 4: the page
 *                     stops there, every later row is white.
 *   FLT_READ_FAILED   the coded data ended before the rows it should hold
 *                     (a short or missing strip, a strip past the end of
 *                     the file, an end-of-block mark too early): the rows
 *                     missing are white and the next strip is decoded.
 * In the two damaged cases the rows are delivered (the last batch flagged
 * ROWS_LAST) before the code is returned; the first damage met decides the
 * code.  When nothing resynchronises (no row decodes cleanly within
 * kMaxUndecodedRows rows of the damage) the page stops there: a few bytes
 * of garbage declaring a huge page cost those rows, not the declared
 * height.  A callback result other than 1 stops the page at once
 * and is returned as it is.  Refusals before any row: FLT_BAD_REQUEST
 * (missing records, a bitmap that does not match the options),
 * FLT_BAD_COMPRESSION (unknown scheme), FLT_BAD_BITS_PER_PIXEL (not 1 bit),
 * FLT_UNSUPPORTED_LAYOUT (a tile width that is not a multiple of 8, a row
 * wider than the codec takes), FLT_SEEK_FAILED, FLT_NO_MEMORY. */
#include <string.h>

#include "fax/fax_decode_page.h"
#include "fax/fax_rows.h"

namespace
{

/* Rows per batch on stripped pages. */
const int32_t kBatchRows = 32;
/* Upper bound of one batch's bytes. */
const uint32_t kBatchBytes = 256u * 1024u;
/* Rows delivered white after damage, with no row decoded cleanly since,
 * before the page is given up: more than a lost strip of a real fax page
 * holds, few enough that damage costs little whatever height the page
 * declares. */
const int32_t kMaxUndecodedRows = 4096;
/* decodeUnit's answer when the page is given up after damage. */
const int32_t kPageGivenUp = 2;

typedef struct PageDecoder {
    int32_t scheme;
    int32_t codedWidth; /* pixels of a coded row: the tile width on tiled pages */
    int32_t* reference; /* change lists of FAX_CHANGE_CAPACITY(codedWidth) +
                         * FAX_DECODE_LIST_EXTRA entries */
    int32_t* current;
    uint64_t* marks; /* FAX_MARK_WORDS(codedWidth) zero words for faxRenderRow */
    int32_t damage;  /* the first damage met: 1 while there is none */
    int32_t halted;  /* Group 4 after a bad code: no more decoding */
    int64_t undecodedRows; /* rows since the damage with none decoded cleanly */
    int64_t cleanRows;     /* rows decoded cleanly so far */
} PageDecoder;

inline void noteDamage(PageDecoder* d, int32_t code)
{
    if (d->damage == FLT_OK)
        d->damage = code;
}

/* Where the rows of one unit go: batches of output rows (strips), or one
 * tile column of the tile-row buffer (tiles). */
typedef struct UnitTarget {
    FaxOutput* out;
    uint8_t* tileBase; /* null on stripped pages */
    int32_t nextRow;   /* stripped pages: output row of the next row */
} UnitTarget;

inline uint8_t* targetRow(UnitTarget* t, int32_t k)
{
    if (t->tileBase)
        return t->tileBase + (size_t)k * (uint32_t)t->out->stride;
    return faxOutputNextRow(t->out, t->nextRow);
}

inline int32_t targetRowDone(UnitTarget* t)
{
    if (t->tileBase)
        return FLT_OK;
    t->nextRow++;
    return faxOutputRowDone(t->out);
}

/* Counts a stripped page's row after damage (tiled pages count whole tile
 * rows); on the last row the page delivers, the output's height is cut to
 * it, so that its batch goes out flagged ROWS_LAST, and the answer is
 * kPageGivenUp, or the callback's own result.  0 while the page goes on. */
int32_t giveUpAfter(PageDecoder* d, UnitTarget* target, int32_t decodedCleanly)
{
    if (decodedCleanly)
        d->cleanRows++;
    if (decodedCleanly || d->damage == FLT_OK) {
        d->undecodedRows = 0;
        return 0;
    }
    if (target->tileBase || ++d->undecodedRows < kMaxUndecodedRows)
        return 0;
    target->out->height = target->nextRow + 1;
    int32_t rc = targetRowDone(target);
    return rc == FLT_OK ? kPageGivenUp : rc;
}

/* One coded unit (strip or tile) of `rows` rows from data, drawn
 * renderWidth pixels wide. */
int32_t decodeUnit(PageDecoder* d, const uint8_t* data, uint32_t length, int32_t rows,
                   int32_t renderWidth, UnitTarget* target)
{
    FaxBitReader reader;
    faxReaderInit(&reader, data, length);
    int32_t refCount = 0, curCount = 0;
    faxWhiteRow(d->codedWidth, d->reference, &refCount);
    int32_t ended = d->halted; /* nothing more to decode in this unit */
    if (length == 0 && !ended) {
        noteDamage(d, FLT_READ_FAILED);
        ended = 1;
    }
    for (int32_t k = 0; k < rows; k++) {
        uint8_t* row = targetRow(target, k);
        if (ended) {
            faxRenderRow(row, d->current, 0, renderWidth, d->marks); /* white */
            int32_t stop = giveUpAfter(d, target, 0);
            if (stop != 0)
                return stop;
            int32_t rc = targetRowDone(target);
            if (rc != FLT_OK)
                return rc;
            continue;
        }
        int32_t rc;
        int32_t oneD = d->scheme == FAX_G3_1D;
        if (d->scheme == FAX_G4) {
            rc = faxDecodeRow2D(&reader, d->codedWidth, d->reference, refCount, d->current,
                                &curCount);
        } else {
            int32_t sawEol = 0;
            rc = faxSkipEols(&reader, &sawEol);
            if (rc == FLT_OK && d->scheme == FAX_G3_2D) {
                /* The tag bit after the EOL: 1 for a one-dimensional row. */
                faxFill(&reader);
                oneD = (int32_t)faxPeek(&reader, 1);
                faxConsume(&reader, 1);
                if (faxPastEnd(&reader))
                    rc = FLT_READ_FAILED;
            }
            if (rc != FLT_OK)
                faxWhiteRow(d->codedWidth, d->current, &curCount);
            else if (oneD)
                rc = faxDecodeRow1D(&reader, d->codedWidth, d->current, &curCount);
            else
                rc = faxDecodeRow2D(&reader, d->codedWidth, d->reference, refCount, d->current,
                                    &curCount);
        }
        if (rc != FLT_OK) {
            noteDamage(d, rc);
            if (rc == FLT_READ_FAILED) {
                ended = 1;
            } else if (d->scheme == FAX_G4) {
                ended = 1;
                d->halted = 1;
            } else if (faxSkipToEol(&reader) != FLT_OK) {
                ended = 1;
            }
        }
        faxRenderRow(row, d->current, curCount, renderWidth, d->marks);
        int32_t stop = giveUpAfter(d, target, rc == FLT_OK);
        if (stop != 0)
            return stop;
        rc = targetRowDone(target);
        if (rc != FLT_OK)
            return rc;
        int32_t* swap = d->reference;
        d->reference = d->current;
        d->current = swap;
        refCount = curCount;
    }
    return FLT_OK;
}

int32_t decodeStripped(PageDecoder* d, FaxInput* input, FaxOutput* out, int32_t rowsPerStrip)
{
    const int32_t height = out->height;
    int32_t row = 0;
    for (int32_t strip = 0; row < height; strip++) {
        const int32_t rows = height - row < rowsPerStrip ? height - row : rowsPerStrip;
        const uint8_t* data = input->buffer;
        const uint32_t length = d->halted ? 0 : faxInputRead(input, strip, &data);
        UnitTarget target = {out, nullptr, row};
        int32_t rc = decodeUnit(d, data, length, rows, out->width, &target);
        if (rc == kPageGivenUp)
            return FLT_OK;
        if (rc != FLT_OK)
            return rc;
        row += rows;
    }
    return FLT_OK;
}

int32_t decodeTiled(PageDecoder* d, FaxInput* input, FaxOutput* out, int32_t tileWidth,
                    int32_t tileLength)
{
    const int32_t width = out->width, height = out->height;
    const int32_t across = (int32_t)(((int64_t)width + tileWidth - 1) / tileWidth);
    int32_t tileRow = 0;
    for (int32_t first = 0; first < height; first += tileLength, tileRow++) {
        const int32_t rows = height - first < tileLength ? height - first : tileLength;
        faxOutputBeginTileRow(out, first);
        const int64_t cleanBefore = d->cleanRows;
        for (int32_t c = 0; c < across; c++) {
            const int32_t x = c * tileWidth;
            const int32_t visible = width - x < tileWidth ? width - x : tileWidth;
            const int32_t unit = tileRow * across + c;
            const uint8_t* data = input->buffer;
            const uint32_t length = d->halted ? 0 : faxInputRead(input, unit, &data);
            UnitTarget target = {out, out->rows + x / 8, first};
            int32_t rc = decodeUnit(d, data, length, rows, visible, &target);
            if (rc != FLT_OK)
                return rc;
        }
        /* A tile row with no row decoded cleanly after damage counts whole. */
        const int32_t undecoded = d->damage != FLT_OK && d->cleanRows == cleanBefore;
        d->undecodedRows = undecoded ? d->undecodedRows + rows : 0;
        const int32_t givenUp = undecoded && d->undecodedRows >= kMaxUndecodedRows;
        if (givenUp)
            out->height = first + rows;
        int32_t rc = faxOutputDeliverTileRow(out, rows);
        if (rc != FLT_OK || givenUp)
            return rc;
    }
    return FLT_OK;
}

} // namespace

VXFAX_API int32_t VX_CALL faxDecodePage(LoadRequest* request, int32_t file,
                                        const FaxDecodeOptions* options,
                                        const FaxStripTable* strips, void* callbackContext,
                                        BitmapDesc* output, RowCallback callback, int32_t one,
                                        void* userData)
{
    (void)request;
    (void)one;
    if (!options || !strips || !output || !callback)
        return FLT_BAD_REQUEST;
    const int32_t scheme = options->scheme;
    if (scheme != FAX_G3_1D && scheme != FAX_G3_2D && scheme != FAX_G4)
        return FLT_BAD_COMPRESSION;
    const int32_t width = options->width, height = options->height;
    if (width < 1 || height < 1 || width != output->width || height != output->height)
        return FLT_BAD_REQUEST;
    if (output->bitsPerPixel != 1)
        return FLT_BAD_BITS_PER_PIXEL;
    if (width > FAX_MAX_WIDTH)
        return FLT_UNSUPPORTED_LAYOUT;
    if (output->bytesPerLine < (width + 7) / 8)
        return FLT_BAD_REQUEST;

    const int32_t tiled = strips->tileWidth != width;
    int32_t unitRows = strips->rowsPerStrip;
    int32_t codedWidth = width;
    int64_t units;
    if (tiled) {
        if (strips->tileWidth < 8 || (strips->tileWidth & 7) || strips->tileWidth > FAX_MAX_WIDTH)
            return FLT_UNSUPPORTED_LAYOUT;
        if (unitRows < 1)
            return FLT_INVALID_FILE;
        codedWidth = strips->tileWidth;
        if (unitRows > height)
            unitRows = height;
        units = ((int64_t)width + codedWidth - 1) / codedWidth *
                (((int64_t)height + unitRows - 1) / unitRows);
    } else {
        if (unitRows < 1 || unitRows > height)
            unitRows = height;
        units = ((int64_t)height + unitRows - 1) / unitRows;
    }
    if (units > 0x7FFFFFFF)
        return FLT_INVALID_FILE;

    FaxInput input;
    int32_t result = faxInputOpen(&input, file, strips, (int32_t)units, unitRows, codedWidth,
                                  (options->flags & FAX_LSB_FIRST) != 0);
    if (result != FLT_OK) {
        faxInputClose(&input);
        return result;
    }

    int32_t batchRows = unitRows;
    if (!tiled) {
        const uint32_t perBatch = kBatchBytes / (uint32_t)output->bytesPerLine;
        batchRows = perBatch < (uint32_t)kBatchRows ? (int32_t)perBatch : kBatchRows;
        if (batchRows < 1)
            batchRows = 1;
        if (batchRows > height)
            batchRows = height;
    }
    FaxOutput out;
    result =
        faxOutputOpen(&out, callbackContext, output, callback, userData, width, height, batchRows);

    PageDecoder decoder;
    memset(&decoder, 0, sizeof decoder);
    decoder.scheme = scheme;
    decoder.codedWidth = codedWidth;
    decoder.damage = FLT_OK;
    const uint32_t listEntries = (uint32_t)FAX_CHANGE_CAPACITY(codedWidth) + FAX_DECODE_LIST_EXTRA;
    if (result == FLT_OK) {
        decoder.reference = (int32_t*)hostAllocZeroed(listEntries, sizeof(int32_t));
        decoder.current = (int32_t*)hostAllocZeroed(listEntries, sizeof(int32_t));
        decoder.marks = (uint64_t*)hostAllocZeroed(FAX_MARK_WORDS(codedWidth), sizeof(uint64_t));
        if (!decoder.reference || !decoder.current || !decoder.marks)
            result = FLT_NO_MEMORY;
    }
    if (result == FLT_OK) {
        result = tiled ? decodeTiled(&decoder, &input, &out, codedWidth, unitRows)
                       : decodeStripped(&decoder, &input, &out, unitRows);
        if (result == FLT_OK)
            result = decoder.damage;
    }
    hostFree(decoder.marks);
    hostFree(decoder.current);
    hostFree(decoder.reference);
    faxOutputClose(&out);
    faxInputClose(&input);
    return result;
}
