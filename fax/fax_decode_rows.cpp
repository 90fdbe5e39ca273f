/* Decoding one coded row into changing elements: Modified Huffman runs
 * (T.4 one-dimensional) and Modified READ modes (T.4 two-dimensional, T.6).
 * Every loop takes coded bits or ends the row, and every position is tested
 * against the row width before it is stored. */
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fax/fax_decode_1d.h"
#include "vxtiff.h"

void faxWhiteRow(int32_t width, int32_t* changes, int32_t* count)
{
    faxCloseRow(changes, 0, width, count);
}

/* The fax codec's own results for a row decoder's status. */
static int32_t rowResult(CodecStatus status)
{
    if (status == CODEC_OK)
        return FLT_OK;
    return status == CODEC_END_OF_DATA ? FLT_READ_FAILED : FLT_INVALID_FILE;
}

/* A string of short vertical codes (fax_tables.h) whose first b1 is ref[0]:
 * code j puts a1 at x_j = ref[j] + its offset.  Code j fits when x_j lies
 * right of x_(j-1) (of a0 for the first), inside the row, and left of
 * ref[j + 1]: then no change cancels and the next code's b1 is that next
 * element.  Stores the four x_j at `out` (n + 4 entries of a list stay
 * inside its sentinels and extra entries; those past the codes taken are
 * overwritten later) and gives the mask of the codes that fit (bit j for
 * code j).  The reads stay inside the list's sentinels and extra entries
 * too: b1i is at most three past its count (a code whose b1 is a sentinel
 * is the last that can fit), so they end seven past it. */
static FAX_ALWAYS_INLINE uint32_t storeVerticalString(FaxVerticalString s, const int32_t* ref,
                                                      int32_t a0, int32_t width, int32_t* out)
{
    const int32_t* const offsets = kFaxStringOffsets.lanes[faxStringOffsetField(s)];
#if defined(__SSE2__)
    const __m128i x = _mm_add_epi32(_mm_loadu_si128((const __m128i*)ref),
                                    _mm_load_si128((const __m128i*)offsets));
    const __m128i previous = _mm_or_si128(_mm_slli_si128(x, 4), _mm_cvtsi32_si128(a0));
    const __m128i fits = _mm_and_si128(
        _mm_and_si128(_mm_cmpgt_epi32(x, previous), _mm_cmplt_epi32(x, _mm_set1_epi32(width))),
        _mm_cmplt_epi32(x, _mm_loadu_si128((const __m128i*)(ref + 1))));
    _mm_storeu_si128((__m128i*)out, x);
    return (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(fits));
#else
    /* Lane j fits when (previous - x_j), (x_j - width) and (x_j - next)
     * are all negative: the sign bit of their AND. */
    uint32_t mask = 0;
    int32_t previous = a0;
    for (int32_t j = 0; j < FAX_VERTICAL_STRING_LANES; j++) {
        const int32_t x = ref[j] + offsets[j];
        mask |= ((uint32_t)((previous - x) & (x - width) & (x - ref[j + 1])) >> 31) << j;
        out[j] = x;
        previous = x;
    }
    return mask;
#endif
}

static CodecStatus decodeRow2D(FaxBitReader* r, int32_t width, const int32_t* reference,
                               int32_t refCount, int32_t* changes, int32_t* count)
{
    const int32_t capacity = width + FAX_CHANGE_SLACK;
    int32_t n = 0;
    int32_t a0 = -1; /* the imaginary white element before the row */
    /* b1 is the first reference element right of a0 whose colour is the
     * opposite of a0's.  Element i turns the row black when i is even, so
     * b1's index is odd exactly while a0's colour is black: b1i steps by 2
     * from a candidate of that parity no further right than b1 (elements of
     * that parity before the candidate lie at or left of a0), and its
     * parity is the colour from a0 on. */
    int32_t b1i = 0;
    CodecStatus rc = CODEC_OK;
    while (a0 < width) {
        while (reference[b1i] <= a0)
            b1i += 2;
        faxFill(r);
        while ((r->window >> 62) - 1 < 2) {
            /* 01 (VR1 or VL1) or 10 (a V0 not followed by another): a
             * string of short vertical codes.  Runs of V0 codes are copied
             * below; strings follow one another here.  Each code taken leaves a1
             * inside the row and its b1 right of it, so neither the row's
             * end nor b1 needs looking at between them. */
            const FaxVerticalString s =
                kFaxVerticalStringTable.entries[faxPeek(r, FAX_VERTICAL_STRING_BITS)];
            const int32_t c = faxStringCount(s); /* 1 .. 4 */
            if (n + c > capacity)
                break;
            const uint32_t need = (1u << c) - 1;
            const uint32_t fits = storeVerticalString(s, reference + b1i, a0, width, changes + n);
            /* Taken whole, the common case, the string's length comes
             * straight from its entry: the bit reader does not wait for
             * the checks. */
            int32_t taken = c, bits = faxStringLength(s);
            if ((fits & need) != need) {
                /* The codes before the first that does not fit (that one
                 * goes alone below, then strings go on). */
                static const int8_t kFitsFromFirst[16] = {0, 1, 0, 2, 0, 1, 0, 3,
                                                          0, 1, 0, 2, 0, 1, 0, 4};
                taken = kFitsFromFirst[fits & need];
                bits = kFaxStringOffsets.prefixBits[faxStringOffsetField(s)][taken];
            }
            if (taken == 0 || bits > r->count - r->padding)
                break;
            n += taken;
            b1i += taken;
            a0 = changes[n - 1];
            faxConsume(r, bits);
            faxFill(r);
        }
        const int32_t b1 = reference[b1i];
        const int32_t black = b1i & 1;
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
                rc = CODEC_END_OF_DATA;
                break;
            }
            continue;
        }
        if ((r->window >> 60) == 1) {
            /* Pass (0001), common where strokes end: a0 moves to b2, the
             * colour stays.  Tested before the mode table so that the
             * commonest codes after the vertical ones skip its lookup. */
            faxConsume(r, 4);
            if (faxPastEnd(r)) {
                rc = CODEC_END_OF_DATA;
                break;
            }
            a0 = reference[b1i + 1];
            b1i += 2;
            continue;
        }
        int32_t mode = CCITT_MODE_HORIZONTAL;
        if ((r->window >> 61) == 1) {
            faxConsume(r, 3); /* 001, horizontal: no lookup either */
        } else {
            const FaxEntry e = kFaxModeTable.entries[faxPeek(r, FAX_MODE_BITS)];
            if (e.kind == FAX_ENTRY_INVALID || e.value == CCITT_MODE_EXTENSION) {
                /* Zeros past the end, or an end-of-block mark (two EOLs):
                 * the coded page ended before this row did. */
                const uint32_t kEndOfBlock = 0x001001u;
                const int64_t left = faxBitsLeft(r);
                const int32_t seen = left < 24 ? (int32_t)(left > 0 ? left : 0) : 24;
                if (seen == 0 || faxPeek(r, seen) == kEndOfBlock >> (24 - seen))
                    rc = CODEC_END_OF_DATA;
                else
                    rc = CODEC_BAD_DATA;
                break;
            }
            faxConsume(r, e.length);
            mode = e.value;
        }
        if (faxPastEnd(r)) {
            rc = CODEC_END_OF_DATA;
            break;
        }
        int32_t a1;
        switch (mode) {
        case CCITT_MODE_PASS:
            a0 = reference[b1i + 1];
            b1i += 2;
            continue;
        case CCITT_MODE_HORIZONTAL: {
            const int32_t from = a0 < 0 ? 0 : a0;
            {
                faxFill(r);
                const FaxPairEntry pair =
                    (black ? kFaxBlackPairTable : kFaxPairTable).entries[faxPeek(r, FAX_PAIR_BITS)];
                const int32_t pairWhite = faxPairWhite(pair), pairBlack = faxPairBlack(pair);
                if (faxPairLength(pair) && from + pairWhite + pairBlack < width) {
                    /* Two short runs: both at once. */
                    faxConsume(r, faxPairLength(pair));
                    if (faxPastEnd(r)) {
                        rc = CODEC_END_OF_DATA;
                        break;
                    }
                    a1 = from + (black ? pairBlack : pairWhite);
                    const int32_t a2 = from + pairWhite + pairBlack;
                    if (!faxPushChange(changes, &n, a1, capacity) ||
                        !faxPushChange(changes, &n, a2, capacity)) {
                        rc = CODEC_BAD_DATA;
                        break;
                    }
                    a0 = a2;
                    /* Horizontal codes often follow one another (a row
                     * coded against a white reference, as every row of a
                     * strip of one row is, holds nothing else).  Further
                     * pairs of short runs, both non-empty and leaving the
                     * row unfinished, are taken here: the mode code and
                     * the pair under one look, no change can cancel, the
                     * colour at a0 stays, and b1 is found again after. */
                    const FaxPairTable& pairs = black ? kFaxBlackPairTable : kFaxPairTable;
                    for (;;) {
                        faxFill(r);
                        if ((r->window >> 61) != 1) /* not 001, horizontal */
                            break;
                        const FaxPairEntry next =
                            pairs.entries[(uint32_t)(r->window >> (61 - FAX_PAIR_BITS)) &
                                          ((1u << FAX_PAIR_BITS) - 1)];
                        const int32_t white = faxPairWhite(next), blackRun = faxPairBlack(next);
                        const int32_t length = 3 + faxPairLength(next);
                        if (faxPairLength(next) == 0 || white == 0 || blackRun == 0 ||
                            a0 + white + blackRun >= width || n + 2 > capacity ||
                            length > r->count - r->padding)
                            break;
                        faxConsume(r, length);
                        changes[n] = a0 + (black ? blackRun : white);
                        changes[n + 1] = a0 + white + blackRun;
                        n += 2;
                        a0 += white + blackRun;
                    }
                    continue;
                }
            }
            int32_t run1 = 0, run2 = 0;
            rc = black ? faxDecodeRun<false>(r, kFaxBlackTable, width - from, &run1)
                       : faxDecodeRun<false>(r, kFaxWhiteTable, width - from, &run1);
            if (rc != CODEC_OK)
                break;
            a1 = from + run1;
            rc = black ? faxDecodeRun<false>(r, kFaxWhiteTable, width - a1, &run2)
                       : faxDecodeRun<false>(r, kFaxBlackTable, width - a1, &run2);
            if (rc != CODEC_OK) {
                if (a1 < width && faxPushChange(changes, &n, a1, capacity))
                    a0 = a1;
                break;
            }
            const int32_t a2 = a1 + run2;
            if (a1 < width && !faxPushChange(changes, &n, a1, capacity)) {
                rc = CODEC_BAD_DATA;
                break;
            }
            if (a2 < width && !faxPushChange(changes, &n, a2, capacity)) {
                rc = CODEC_BAD_DATA;
                break;
            }
            a0 = a2;
            continue;
        }
        default: {
            static const int8_t kOffset[CCITT_MODE_COUNT] = {0, 0, 0, 1, 2, 3, -1, -2, -3, 0};
            a1 = b1 + kOffset[mode];
            if (a1 < (a0 < 0 ? 0 : a0) || a1 > width) {
                rc = CODEC_BAD_DATA;
                break;
            }
            if (a1 < width && !faxPushChange(changes, &n, a1, capacity)) {
                rc = CODEC_BAD_DATA;
                break;
            }
            a0 = a1;
            /* The colour changes; the new candidate is the element before
             * b1 (right of a1 after a shift left), else the one after. */
            b1i += b1i > 0 ? -1 : 1;
            continue;
        }
        }
        break; /* a failure inside the switch */
    }
    if (rc != CODEC_OK) {
        faxCloseDamagedRow(changes, n, a0, width, count);
        return rc;
    }
    faxCloseRow(changes, n, width, count);
    return CODEC_OK;
}

int32_t faxDecodeRow1D(FaxBitReader* r, int32_t width, int32_t* changes, int32_t* count)
{
    FaxBitReader local = *r;
    const CodecStatus status = faxDecodeRow1DRuns<false>(&local, width, changes, count);
    *r = local;
    return rowResult(status);
}

int32_t faxDecodeRow2D(FaxBitReader* r, int32_t width, const int32_t* reference, int32_t refCount,
                       int32_t* changes, int32_t* count)
{
    FaxBitReader local = *r;
    const CodecStatus status = decodeRow2D(&local, width, reference, refCount, changes, count);
    *r = local;
    return rowResult(status);
}

namespace
{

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
        if (*zeros < CCITT_EOL_ZEROS)
            *zeros += 32;
    }
}

} // namespace

int32_t faxSkipEols(FaxBitReader* r, int32_t* sawEol)
{
    *sawEol = 0;
    int32_t zeros = 0;
    for (;;) {
        int32_t z = 0;
        int32_t result = zerosAhead(r, &zeros, &z);
        if (result != FLT_OK)
            return result;
        if (zeros + z < CCITT_EOL_ZEROS)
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
        if (zeros + z >= CCITT_EOL_ZEROS)
            return FLT_OK;
        zeros = 0;
    }
}
