/* Row coders of the fax codec, working on changing elements.
 *
 * A row is described by the positions of its changing elements: the pixel
 * positions (0 < x < width, and 0 for a row that starts black) where the
 * colour changes, starting from white, strictly increasing.  A decoded row
 * list is followed by FAX_SENTINELS copies of the width so that a row can
 * serve as the reference of the next without bounds tests in the inner
 * loop.  Lists hold at most width + FAX_CHANGE_SLACK entries. */
#ifndef VX_FAX_FAX_ROWS_H
#define VX_FAX_FAX_ROWS_H

#include <stdint.h>

#include "fax/fax_bits.h"

#define FAX_SENTINELS 4
#define FAX_CHANGE_SLACK 4
/* Entries a change list for a row of `width` pixels needs. */
#define FAX_CHANGE_CAPACITY(width) ((width) + FAX_CHANGE_SLACK + FAX_SENTINELS)

/* Widest row the codec takes (and so the longest run). */
#define FAX_MAX_WIDTH (1 << 20)

/* ---- decoding (fax_decode_rows.cpp) ----
 * Each returns 1 with the row in changes[0 .. *count) (sentinels written),
 * FLT_INVALID_FILE for a code that is not in the tables, a run past the
 * row's end or a 2D code that points outside the row, FLT_READ_FAILED when
 * the data ends inside the row.  On failure the list holds the row as far
 * as it was decoded, completed in white. */
int32_t faxDecodeRow1D(FaxBitReader* r, int32_t width, int32_t* changes, int32_t* count);
int32_t faxDecodeRow2D(FaxBitReader* r, int32_t width, const int32_t* reference, int32_t refCount,
                       int32_t* changes, int32_t* count);
/* Entries the decoders' lists need past FAX_CHANGE_CAPACITY: runs of
 * reference elements are copied 8 at a time, and a string of vertical codes
 * reads up to 7 entries past the reference's count. */
#define FAX_DECODE_LIST_EXTRA 8
/* Group 3 row start: skips fill bits and any EOL codes.  1 (with *sawEol),
 * or FLT_READ_FAILED when the data ends first. */
int32_t faxSkipEols(FaxBitReader* r, int32_t* sawEol);
/* After damage: skips to just past the next EOL code; 1, or
 * FLT_READ_FAILED when there is none. */
int32_t faxSkipToEol(FaxBitReader* r);
/* An all-white row. */
void faxWhiteRow(int32_t width, int32_t* changes, int32_t* count);

/* ---- encoding (fax_encode_rows.cpp, fax_encode_page.cpp) ---- */

/* Option bits of faxEncodePage's first trailing argument (the save driver
 * passes 0).  Group 3: fill bits before each EOL so that it ends on a byte
 * boundary, as T4Options bit 2 announces. */
#define FAX_ENCODE_EOL_ALIGNED 0x04

/* Changing elements of a packed 1-bit row (most significant bit first);
 * `invert` treats 1 bits as white, bits past the width are ignored.
 * Returns the count, sentinels written.  `changes` holds
 * FAX_CHANGE_CAPACITY(width) entries: entries after the sentinels may be
 * written too. */
int32_t faxFindChanges(const uint8_t* row, int32_t width, int32_t invert, int32_t* changes);
/* Codes one row one-dimensionally (Modified Huffman runs). */
void faxEncodeRow1D(FaxBitWriter* w, const int32_t* changes, int32_t count, int32_t width);
/* Codes one row two-dimensionally against `reference`. */
void faxEncodeRow2D(FaxBitWriter* w, const int32_t* reference, const int32_t* changes,
                    int32_t count, int32_t width);
/* Bytes a FaxBitWriter must have free before one row is coded (either
 * coding, EOL and tag, or the end-of-block code, included). */
uint32_t faxRowBytesBound(int32_t width);

#endif
