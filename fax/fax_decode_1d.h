/* The one-dimensional row decoder of the fax codec, as shared source:
 * Group 3 pages decode their one-dimensional rows with it, and the filter
 * compiles it in for TIFF Compression 2 (Modified Huffman rows, each on a
 * byte boundary, no EOL codes).  Header-only over the constant tables, so
 * that neither library needs anything of the other.
 *
 * Rows are lists of changing elements (fax_rows.h); every loop takes coded
 * bits or ends the row, and every position is tested against the row width
 * before it is stored.  Statuses: CODEC_OK (the row is complete),
 * CODEC_BAD_DATA (a bit pattern that is no code, an EOL, a run past the
 * row), CODEC_END_OF_DATA (the data ends inside the row).  On failure the
 * list holds the row as far as it was decoded, completed in white. */
#ifndef VX_FAX_FAX_DECODE_1D_H
#define VX_FAX_FAX_DECODE_1D_H

#include <stdint.h>

#include "codecs/codec_status.h"
#include "fax/fax_rows.h"

/* Appends a change at x (< width).  A change at the position of the last one
 * cancels it: the run between them was empty. */
static inline int32_t faxPushChange(int32_t* changes, int32_t* n, int32_t x, int32_t capacity)
{
    if (*n > 0 && changes[*n - 1] == x) {
        --*n;
        return 1;
    }
    if (*n >= capacity)
        return 0;
    changes[(*n)++] = x;
    return 1;
}

static inline void faxCloseRow(int32_t* changes, int32_t n, int32_t width, int32_t* count)
{
    for (int32_t i = 0; i < FAX_SENTINELS; i++)
        changes[n + i] = width;
    *count = n;
}

/* A row cut short: what was decoded stays, the rest of the row is white. */
static inline void faxCloseDamagedRow(int32_t* changes, int32_t n, int32_t at, int32_t width,
                                      int32_t* count)
{
    if (at < 0)
        at = 0;
    if ((n & 1) && at < width && !faxPushChange(changes, &n, at, width + FAX_CHANGE_SLACK))
        n--;
    faxCloseRow(changes, n, width, count);
}

#if defined(__GNUC__) || defined(__clang__)
#define FAX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define FAX_ALWAYS_INLINE inline
#endif

/* One run of a colour: make-up codes, then a terminating code.  A run past
 * `limit` is bad data, or with CutAtLimit cut to `limit` (the codes up to
 * the terminating one are still taken). */
template <bool CutAtLimit, typename Table>
FAX_ALWAYS_INLINE CodecStatus faxDecodeRun(FaxBitReader* r, const Table& table, int32_t limit,
                                           int32_t* run)
{
    constexpr int P = Table::kPrimaryBits;
    constexpr int S = Table::kSecondaryBits;
    int32_t total = 0;
    for (;;) {
        faxFill(r);
        uint32_t bits = faxPeek(r, P + S);
        FaxEntry e = table.primary[bits >> S];
        if (e.kind == FAX_ENTRY_ESCAPE)
            e = table.secondary[((uint32_t)e.value << S) | (bits & ((1u << S) - 1))];
        if (e.kind == FAX_ENTRY_INVALID || e.kind == FAX_ENTRY_EOL) {
            /* Zero bits past the end read as no code: that is the end of the
             * data, not a bad code. */
            return faxBitsLeft(r) < P + S ? CODEC_END_OF_DATA : CODEC_BAD_DATA;
        }
        faxConsume(r, e.length);
        if (faxPastEnd(r))
            return CODEC_END_OF_DATA;
        total += e.value;
        if (total > limit) {
            if (!CutAtLimit)
                return CODEC_BAD_DATA;
            total = limit;
        }
        if (e.kind == FAX_ENTRY_TERMINATING) {
            *run = total;
            return CODEC_OK;
        }
    }
}

/* One row of Modified Huffman runs (T.4 one-dimensional coding) into
 * changing elements.  A run past the row's end is bad data, or with
 * CutAtWidth (TIFF Compression 2, as libtiff reads it) cut at the width,
 * ending the row.  Callers run it on a copy of the reader held in locals:
 * stores into the change list could otherwise alias the reader's fields
 * and keep them out of registers. */
template <bool CutAtWidth>
FAX_ALWAYS_INLINE CodecStatus faxDecodeRow1DRuns(FaxBitReader* r, int32_t width, int32_t* changes,
                                                 int32_t* count)
{
    const int32_t capacity = width + FAX_CHANGE_SLACK;
    int32_t n = 0;
    int32_t a = 0;
    /* Every pass starts with at least 43 bits counted (a fill gives 56, one
     * pass takes at most 13 after it), so the pair is looked up before the
     * fill: the lookup does not wait for the fill's load. */
    faxFill(r);
    for (;;) {
        const FaxPairEntry pair = kFaxPairTable.entries[faxPeek(r, FAX_PAIR_BITS)];
        faxFill(r);
        const int32_t pairWhite = faxPairWhite(pair), pairBlack = faxPairBlack(pair);
        if (faxPairLength(pair) && a + pairWhite + pairBlack < width) {
            /* A short white run and a short black run that leave the row
             * unfinished: both changes at once. */
            faxConsume(r, faxPairLength(pair));
            if (faxPastEnd(r)) {
                faxCloseDamagedRow(changes, n, a, width, count);
                return CODEC_END_OF_DATA;
            }
            const int32_t x1 = a + pairWhite;
            a = x1 + pairBlack;
            if (pairWhite > 0 && pairBlack > 0 && n + 2 <= capacity) {
                /* Both runs non-empty: two new changes, nothing cancels. */
                changes[n] = x1;
                changes[n + 1] = a;
                n += 2;
                continue;
            }
            if (!faxPushChange(changes, &n, x1, capacity) ||
                !faxPushChange(changes, &n, a, capacity)) {
                faxCloseDamagedRow(changes, n, a, width, count);
                return CODEC_BAD_DATA;
            }
            continue;
        }
        /* One white code.  After a make-up code the rest of the white run
         * and the black run after it are most often a pair again. */
        {
            constexpr int P = FaxWhiteTable::kPrimaryBits;
            constexpr int S = FaxWhiteTable::kSecondaryBits;
            const uint32_t bits = faxPeek(r, P + S);
            FaxEntry e = kFaxWhiteTable.primary[bits >> S];
            if (e.kind == FAX_ENTRY_ESCAPE)
                e = kFaxWhiteTable.secondary[((uint32_t)e.value << S) | (bits & ((1u << S) - 1))];
            if (e.kind == FAX_ENTRY_INVALID || e.kind == FAX_ENTRY_EOL) {
                faxCloseDamagedRow(changes, n, a, width, count);
                return faxBitsLeft(r) < P + S ? CODEC_END_OF_DATA : CODEC_BAD_DATA;
            }
            faxConsume(r, e.length);
            if (faxPastEnd(r)) {
                faxCloseDamagedRow(changes, n, a, width, count);
                return CODEC_END_OF_DATA;
            }
            if (e.value > width - a) {
                if (!CutAtWidth) {
                    faxCloseDamagedRow(changes, n, a, width, count);
                    return CODEC_BAD_DATA;
                }
                a = width;
            } else {
                a += e.value;
            }
            if (e.kind == FAX_ENTRY_MAKEUP)
                continue;
        }
        if (a >= width)
            break;
        int32_t run = 0;
        CodecStatus rc;
        if (!faxPushChange(changes, &n, a, capacity)) {
            faxCloseDamagedRow(changes, n, a, width, count);
            return CODEC_BAD_DATA;
        }
        rc = faxDecodeRun<CutAtWidth>(r, kFaxBlackTable, width - a, &run);
        if (rc != CODEC_OK) {
            faxCloseDamagedRow(changes, n, a, width, count);
            return rc;
        }
        a += run;
        if (a >= width)
            break;
        if (!faxPushChange(changes, &n, a, capacity)) {
            faxCloseDamagedRow(changes, n, a, width, count);
            return CODEC_BAD_DATA;
        }
    }
    faxCloseRow(changes, n, width, count);
    return CODEC_OK;
}

#endif
