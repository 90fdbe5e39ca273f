/* Decoding one coded row into changing elements: Modified Huffman runs
 * (T.4 one-dimensional) and Modified READ modes (T.4 two-dimensional, T.6).
 * Every loop takes coded bits or ends the row, and every position is tested
 * against the row width before it is stored. */
#include <string.h>

#include "fax/fax_rows.h"
#include "vxtiff.h"

namespace {

/* Appends a change at x (< width).  A change at the position of the last one
 * cancels it: the run between them was empty. */
inline int32_t pushChange(int32_t* changes, int32_t* n, int32_t x, int32_t capacity)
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

inline void closeRow(int32_t* changes, int32_t n, int32_t width, int32_t* count)
{
    for (int32_t i = 0; i < FAX_SENTINELS; i++)
        changes[n + i] = width;
    *count = n;
}

/* A row cut short: what was decoded stays, the rest of the row is white. */
inline void closeDamagedRow(int32_t* changes, int32_t n, int32_t at, int32_t width,
                            int32_t* count)
{
    if (at < 0)
        at = 0;
    if ((n & 1) && at < width && !pushChange(changes, &n, at, width + FAX_CHANGE_SLACK))
        n--;
    closeRow(changes, n, width, count);
}

/* One run of a colour: make-up codes, then a terminating code.  The run may
 * not exceed `limit`. */
#if defined(__GNUC__) || defined(__clang__)
#define FAX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define FAX_ALWAYS_INLINE inline
#endif

template <typename Table>
FAX_ALWAYS_INLINE int32_t decodeRun(FaxBitReader* r, const Table& table, int32_t limit, int32_t* run)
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
            return faxBitsLeft(r) < P + S ? FLT_READ_FAILED : FLT_INVALID_FILE;
        }
        faxConsume(r, e.length);
        if (faxPastEnd(r))
            return FLT_READ_FAILED;
        total += e.value;
        if (total > limit)
            return FLT_INVALID_FILE;
        if (e.kind == FAX_ENTRY_TERMINATING) {
            *run = total;
            return FLT_OK;
        }
    }
}

}  // namespace

void faxWhiteRow(int32_t width, int32_t* changes, int32_t* count)
{
    closeRow(changes, 0, width, count);
}

/* The row decoders work on a copy of the reader held in locals: stores
 * into the change list could otherwise alias the reader's fields and keep
 * them out of registers. */
static int32_t decodeRow1D(FaxBitReader* r, int32_t width, int32_t* changes, int32_t* count)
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
                closeDamagedRow(changes, n, a, width, count);
                return FLT_READ_FAILED;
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
            if (!pushChange(changes, &n, x1, capacity) || !pushChange(changes, &n, a, capacity)) {
                closeDamagedRow(changes, n, a, width, count);
                return FLT_INVALID_FILE;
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
                closeDamagedRow(changes, n, a, width, count);
                return faxBitsLeft(r) < P + S ? FLT_READ_FAILED : FLT_INVALID_FILE;
            }
            faxConsume(r, e.length);
            if (faxPastEnd(r)) {
                closeDamagedRow(changes, n, a, width, count);
                return FLT_READ_FAILED;
            }
            if (e.value > width - a) {
                closeDamagedRow(changes, n, a, width, count);
                return FLT_INVALID_FILE;
            }
            a += e.value;
            if (e.kind == FAX_ENTRY_MAKEUP)
                continue;
        }
        if (a >= width)
            break;
        int32_t run = 0;
        int32_t rc;
        if (!pushChange(changes, &n, a, capacity)) {
            closeDamagedRow(changes, n, a, width, count);
            return FLT_INVALID_FILE;
        }
        rc = decodeRun(r, kFaxBlackTable, width - a, &run);
        if (rc != FLT_OK) {
            closeDamagedRow(changes, n, a, width, count);
            return rc;
        }
        a += run;
        if (a >= width)
            break;
        if (!pushChange(changes, &n, a, capacity)) {
            closeDamagedRow(changes, n, a, width, count);
            return FLT_INVALID_FILE;
        }
    }
    closeRow(changes, n, width, count);
    return FLT_OK;
}

static int32_t decodeRow2D(FaxBitReader* r, int32_t width, const int32_t* reference,
                           int32_t refCount, int32_t* changes, int32_t* count)
{
    const int32_t capacity = width + FAX_CHANGE_SLACK;
    int32_t n = 0;
    int32_t a0 = -1;        /* the imaginary white element before the row */
    /* b1 is the first reference element right of a0 whose colour is the
     * opposite of a0's.  Element i turns the row black when i is even, so
     * b1's index is odd exactly while a0's colour is black: b1i steps by 2
     * from a candidate of that parity no further right than b1 (elements of
     * that parity before the candidate lie at or left of a0), and its
     * parity is the colour from a0 on. */
    int32_t b1i = 0;
    int32_t rc = FLT_OK;
    while (a0 < width) {
        while (reference[b1i] <= a0)
            b1i += 2;
        const int32_t b1 = reference[b1i];
        const int32_t black = b1i & 1;

        faxFill(r);
        if (r->window >> 63) {
            /* A string of V0 codes: each puts a1 on b1, and the next b1 is
             * the reference element after it, so they copy reference
             * elements (all beyond a0, increasing) until one reaches the
             * row's end: the reference's elements inside the row are the
             * first refCount.  At most 56 codes: the bits a fill always
             * counts.  The copy goes 8 entries at a time (the lists' extra
             * entries take what lies past the k needed). */
            const int32_t ones = __builtin_clzll(~r->window | 0xFF);
            const int32_t* from = reference + b1i;
            const int32_t room = capacity - n;
            const int32_t inRow = refCount - b1i > 0 ? refCount - b1i : 0;
            int32_t k = ones < room ? ones : room;
            if (k > inRow)
                k = inRow;
            for (int32_t j = 0; j < k; j += 8)
                memcpy(changes + n + j, from + j, 8 * sizeof(int32_t));
            n += k;
            b1i += k;
            int32_t used = k;
            if (k > 0)
                a0 = from[k - 1];
            if (k < ones) {
                used++;
                a0 = width;
            }
            faxConsume(r, used);
            if (faxPastEnd(r)) {
                rc = FLT_READ_FAILED;
                break;
            }
            continue;
        }
        FaxEntry e = kFaxModeTable.entries[faxPeek(r, FAX_MODE_BITS)];
        if (e.kind == FAX_ENTRY_INVALID || e.value == CCITT_MODE_EXTENSION) {
            /* Zeros past the end, or an end-of-block mark (two EOLs): the
             * coded page ended before this row did. */
            const uint32_t kEndOfBlock = 0x001001u;
            const int64_t left = faxBitsLeft(r);
            const int32_t seen = left < 24 ? (int32_t)(left > 0 ? left : 0) : 24;
            if (seen == 0 || faxPeek(r, seen) == kEndOfBlock >> (24 - seen))
                rc = FLT_READ_FAILED;
            else
                rc = FLT_INVALID_FILE;
            break;
        }
        faxConsume(r, e.length);
        if (faxPastEnd(r)) {
            rc = FLT_READ_FAILED;
            break;
        }
        int32_t a1;
        switch (e.value) {
        case CCITT_MODE_PASS:
            a0 = reference[b1i + 1];
            b1i += 2;
            continue;
        case CCITT_MODE_HORIZONTAL: {
            const int32_t from = a0 < 0 ? 0 : a0;
            {
                faxFill(r);
                const FaxPairEntry pair = (black ? kFaxBlackPairTable : kFaxPairTable)
                                              .entries[faxPeek(r, FAX_PAIR_BITS)];
                const int32_t pairWhite = faxPairWhite(pair), pairBlack = faxPairBlack(pair);
                if (faxPairLength(pair) && from + pairWhite + pairBlack < width) {
                    /* Two short runs: both at once. */
                    faxConsume(r, faxPairLength(pair));
                    if (faxPastEnd(r)) {
                        rc = FLT_READ_FAILED;
                        break;
                    }
                    a1 = from + (black ? pairBlack : pairWhite);
                    const int32_t a2 = from + pairWhite + pairBlack;
                    if (!pushChange(changes, &n, a1, capacity) ||
                        !pushChange(changes, &n, a2, capacity)) {
                        rc = FLT_INVALID_FILE;
                        break;
                    }
                    a0 = a2;
                    continue;
                }
            }
            int32_t run1 = 0, run2 = 0;
            rc = black ? decodeRun(r, kFaxBlackTable, width - from, &run1)
                       : decodeRun(r, kFaxWhiteTable, width - from, &run1);
            if (rc != FLT_OK)
                break;
            a1 = from + run1;
            rc = black ? decodeRun(r, kFaxWhiteTable, width - a1, &run2)
                       : decodeRun(r, kFaxBlackTable, width - a1, &run2);
            if (rc != FLT_OK) {
                if (a1 < width && pushChange(changes, &n, a1, capacity))
                    a0 = a1;
                break;
            }
            const int32_t a2 = a1 + run2;
            if (a1 < width && !pushChange(changes, &n, a1, capacity)) {
                rc = FLT_INVALID_FILE;
                break;
            }
            if (a2 < width && !pushChange(changes, &n, a2, capacity)) {
                rc = FLT_INVALID_FILE;
                break;
            }
            a0 = a2;
            continue;
        }
        default: {
            static const int8_t kOffset[CCITT_MODE_COUNT] = {0, 0, 0, 1, 2, 3, -1, -2, -3, 0};
            a1 = b1 + kOffset[e.value];
            if (a1 < (a0 < 0 ? 0 : a0) || a1 > width) {
                rc = FLT_INVALID_FILE;
                break;
            }
            if (a1 < width && !pushChange(changes, &n, a1, capacity)) {
                rc = FLT_INVALID_FILE;
                break;
            }
            a0 = a1;
            /* The colour changes; the new candidate is the element before
             * b1 (right of a1 after a shift left), else the one after. */
            b1i += b1i > 0 ? -1 : 1;
            continue;
        }
        }
        break;  /* a failure inside the switch */
    }
    if (rc != FLT_OK) {
        closeDamagedRow(changes, n, a0, width, count);
        return rc;
    }
    closeRow(changes, n, width, count);
    return FLT_OK;
}

int32_t faxDecodeRow1D(FaxBitReader* r, int32_t width, int32_t* changes, int32_t* count)
{
    FaxBitReader local = *r;
    int32_t result = decodeRow1D(&local, width, changes, count);
    *r = local;
    return result;
}

int32_t faxDecodeRow2D(FaxBitReader* r, int32_t width, const int32_t* reference,
                       int32_t refCount, int32_t* changes, int32_t* count)
{
    FaxBitReader local = *r;
    int32_t result = decodeRow2D(&local, width, reference, refCount, changes, count);
    *r = local;
    return result;
}

namespace {

/* Consumes whole 32-bit words of zero bits, adding them to *zeros (which
 * stops growing once it holds an EOL's worth), and gives the zero bits that
 * lead the next word in *lead.  FLT_READ_FAILED when the data ends first. */
int32_t zerosAhead(FaxBitReader* r, int32_t* zeros, int32_t* lead)
{
    for (;;) {
        faxFill(r);
        if (faxPastEnd(r) || faxBitsLeft(r) <= 0)
            return FLT_READ_FAILED;
        uint32_t top = faxPeek(r, 32);
        if (top != 0) {
            *lead = __builtin_clz(top);
            return FLT_OK;
        }
        faxConsume(r, 32);
        if (*zeros < 11)
            *zeros += 32;
    }
}

}  // namespace

int32_t faxSkipEols(FaxBitReader* r, int32_t* sawEol)
{
    *sawEol = 0;
    int32_t zeros = 0;
    for (;;) {
        int32_t z = 0;
        int32_t result = zerosAhead(r, &zeros, &z);
        if (result != FLT_OK)
            return result;
        if (zeros + z < 11)
            return FLT_OK;
        faxConsume(r, z + 1);
        if (faxPastEnd(r))
            return FLT_READ_FAILED;
        *sawEol = 1;
        zeros = 0;
    }
}

int32_t faxSkipToEol(FaxBitReader* r)
{
    int32_t zeros = 0;
    for (;;) {
        int32_t z = 0;
        int32_t result = zerosAhead(r, &zeros, &z);
        if (result != FLT_OK)
            return result;
        faxConsume(r, z + 1);
        if (faxPastEnd(r))
            return FLT_READ_FAILED;
        if (zeros + z >= 11)
            return FLT_OK;
        zeros = 0;
    }
}
