/* Coding one row: finding its changing elements, and sending it as
 * Modified Huffman runs (T.4 one-dimensional) or in Modified READ modes
 * against a reference row (T.4 two-dimensional, T.6).
 *
 * Changes are found 64 pixels at a time: a word of the row is compared with
 * the current colour, and the first differing bit is counted with a
 * leading-zero count, so long runs cost one load per 64 pixels. */
#include <string.h>

#include "fax/fax_rows.h"

namespace {

/* Up to 8 bytes of the row from byte `at`, the first at bit 63; bytes past
 * the row's end read as 0. */
inline uint64_t loadRowWord(const uint8_t* row, int32_t rowBytes, int32_t at)
{
    uint64_t word = 0;
    if (rowBytes - at >= 8) {
        memcpy(&word, row + at, 8);
    } else {
        uint8_t tail[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        memcpy(tail, row + at, (size_t)(rowBytes - at));
        memcpy(&word, tail, 8);
    }
#if defined(__GNUC__) || defined(__clang__)
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
#else
    uint64_t swapped = 0;
    for (int i = 0; i < 8; i++)
        swapped = (swapped << 8) | ((word >> (8 * i)) & 0xFF);
    return swapped;
#endif
}

inline int32_t leadingZeros64(uint64_t value)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clzll(value);
#else
    int32_t n = 0;
    while (!(value & 0x8000000000000000ull)) {
        value <<= 1;
        n++;
    }
    return n;
#endif
}

inline void putCode(FaxBitWriter* w, CcittCode code)
{
    faxPutBits(w, code.bits, code.length);
}

/* One run of a colour: make-up codes while needed, then the terminating
 * code.  A run beyond 2623 repeats the largest make-up code. */
inline void putRun(FaxBitWriter* w, int32_t run, int32_t black)
{
    const CcittCode* terminating = black ? kCcittBlackTerminating : kCcittWhiteTerminating;
    if (run < CCITT_MAKEUP_STEP) {
        putCode(w, terminating[run]);
        return;
    }
    while (run >= CCITT_LARGEST_MAKEUP + CCITT_MAKEUP_STEP) {
        putCode(w, kCcittExtendedMakeUp[CCITT_EXTENDED_MAKEUP_COUNT - 1]);
        run -= CCITT_LARGEST_MAKEUP;
    }
    if (run >= CCITT_MAKEUP_STEP) {
        int32_t makeUp = run & ~(CCITT_MAKEUP_STEP - 1);
        CcittCode code = ccittMakeUpCode(makeUp, black);
        CcittCode last = terminating[run - makeUp];
        /* Both codes in one call: together at most 25 bits. */
        faxPutBits(w, ((uint32_t)code.bits << last.length) | last.bits,
                   code.length + last.length);
        return;
    }
    putCode(w, terminating[run]);
}

/* Vertical mode codes by a1 - b1 + 3. */
inline constexpr CcittCode kVerticalCodes[7] = {
    kCcittModeCodes[CCITT_MODE_VL3], kCcittModeCodes[CCITT_MODE_VL2],
    kCcittModeCodes[CCITT_MODE_VL1], kCcittModeCodes[CCITT_MODE_V0],
    kCcittModeCodes[CCITT_MODE_VR1], kCcittModeCodes[CCITT_MODE_VR2],
    kCcittModeCodes[CCITT_MODE_VR3],
};

}  // namespace

int32_t faxFindChanges(const uint8_t* row, int32_t width, int32_t invert, int32_t* changes)
{
    const int32_t rowBytes = (width + 7) / 8;
    /* After the flip a 1 bit is black.  `colour` is all ones while the run
     * under way is black, so word ^ flip ^ colour has 1 bits exactly where
     * the colour differs from the run's. */
    const uint64_t flip = invert ? ~0ull : 0ull;
    uint64_t colour = 0;
    int32_t n = 0;
    int32_t x = 0;
    while (x < width) {
        int32_t at = x >> 3;
        int32_t skip = x & 7;
        uint64_t differs = (loadRowWord(row, rowBytes, at) ^ flip ^ colour) & (~0ull >> skip);
        if (!differs) {
            x = at * 8 + 64;
            continue;
        }
        x = at * 8 + leadingZeros64(differs);
        if (x >= width)
            break;
        changes[n++] = x;
        colour = ~colour;
    }
    for (int32_t i = 0; i < FAX_SENTINELS; i++)
        changes[n + i] = width;
    return n;
}

void faxEncodeRow1D(FaxBitWriter* w, const int32_t* changes, int32_t count, int32_t width)
{
    int32_t start = 0;
    for (int32_t i = 0; i < count; i++) {
        putRun(w, changes[i] - start, i & 1);
        start = changes[i];
    }
    putRun(w, width - start, count & 1);
}

void faxEncodeRow2D(FaxBitWriter* w, const int32_t* reference, const int32_t* changes,
                    int32_t count, int32_t width)
{
    (void)count;  /* the sentinels end the row */
    const CcittCode pass = kCcittModeCodes[CCITT_MODE_PASS];
    const CcittCode horizontal = kCcittModeCodes[CCITT_MODE_HORIZONTAL];
    int32_t a0 = -1;  /* the imaginary white element before the row */
    int32_t i = 0;    /* a1 = changes[i]; the colour of a0 is i & 1 */
    int32_t j = 0;    /* first reference element right of a0 */
    while (a0 < width) {
        const int32_t colour = i & 1;
        const int32_t a1 = changes[i];
        while (reference[j] <= a0)
            j++;
        /* b1 has the colour opposite to a0's: a white-to-black element (even
         * index) while a0 is white, black-to-white (odd) while it is black. */
        const int32_t k = j + ((j ^ colour) & 1);
        const int32_t b1 = reference[k];
        const int32_t b2 = reference[k + 1];
        if (b2 < a1) {
            putCode(w, pass);
            a0 = b2;
            continue;
        }
        const int32_t d = a1 - b1;
        if (d >= -3 && d <= 3) {
            putCode(w, kVerticalCodes[d + 3]);
            a0 = a1;
            i++;
            continue;
        }
        const int32_t a2 = changes[i + 1];
        putCode(w, horizontal);
        putRun(w, a1 - (a0 < 0 ? 0 : a0), colour);
        putRun(w, a2 - a1, colour ^ 1);
        a0 = a2;
        i += 2;
    }
}

uint32_t faxRowBytesBound(int32_t width)
{
    /* No code costs more than 8 bits per pixel it covers, except the runs
     * of 0 at a row's ends and the mode codes around them; EOL, tag and the
     * end-of-block codes add a few bytes more. */
    return (uint32_t)(width < 0 ? 0 : width) + 32u;
}
