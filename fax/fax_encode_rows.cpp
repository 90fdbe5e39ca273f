/* Coding one row: finding its changing elements, and sending it as
 * Modified Huffman runs (T.4 one-dimensional) or in Modified READ modes
 * against a reference row (T.4 two-dimensional, T.6).
 *
 * Changes are found 64 pixels at a time: each word of the row is compared
 * with itself shifted by one pixel, and the marked positions are taken
 * with a trailing-zero count, so a word without a change costs one load
 * and a test. */
#include <string.h>

#include "fax/fax_rows.h"

namespace
{

/* Up to 8 bytes of the row from byte `at` as a word whose bit i is pixel
 * at * 8 + i (the row's first pixel is the top bit of its first byte);
 * bytes past the row's end read as 0. */
inline uint64_t loadPixels(const uint8_t* row, int32_t rowBytes, int32_t at)
{
    uint64_t word = 0;
    if (rowBytes - at >= 8) {
        memcpy(&word, row + at, 8);
    } else {
        uint8_t tail[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        memcpy(tail, row + at, (size_t)(rowBytes - at));
        memcpy(&word, tail, 8);
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    /* Byte k now holds pixels 8k .. 8k + 7 from its top bit down: reverse
     * the bits within each byte. */
    word = ((word >> 1) & 0x5555555555555555ull) | ((word & 0x5555555555555555ull) << 1);
    word = ((word >> 2) & 0x3333333333333333ull) | ((word & 0x3333333333333333ull) << 2);
    word = ((word >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((word & 0x0F0F0F0F0F0F0F0Full) << 4);
    return word;
}

/* The lowest set bit of a non-zero word.  The top bit is set as well so
 * that the count stays defined for 0 (giving 63, a value that is written
 * and then overwritten). */
inline int32_t lowestBit(uint64_t value)
{
    value |= 0x8000000000000000ull;
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(value);
#else
    int32_t n = 0;
    while (!(value & 1)) {
        value >>= 1;
        n++;
    }
    return n;
#endif
}

inline int32_t bitCount(uint64_t value)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_popcountll(value);
#else
    int32_t n = 0;
    for (; value; value &= value - 1)
        n++;
    return n;
#endif
}

inline void putCode(FaxBitWriter* w, CcittCode code)
{
    faxPutBits(w, code.bits, code.length);
}

/* Runs of up to 2623 pixels are sent as one make-up code (for 64 or more)
 * and one terminating code; together at most 25 bits.  kRunCodes holds
 * them joined, for each colour: code << 5 | length. */
const int32_t kJoinedRuns = CCITT_LARGEST_MAKEUP + CCITT_MAKEUP_STEP;

struct RunCodeTable {
    uint32_t codes[2][kJoinedRuns];
};

constexpr RunCodeTable buildRunCodes()
{
    RunCodeTable table{};
    for (int32_t black = 0; black <= 1; black++) {
        const CcittCode* terminating = black ? kCcittBlackTerminating : kCcittWhiteTerminating;
        for (int32_t run = 0; run < kJoinedRuns; run++) {
            int32_t makeUp = run & ~(CCITT_MAKEUP_STEP - 1);
            CcittCode last = terminating[run - makeUp];
            uint32_t bits = last.bits;
            uint32_t length = last.length;
            if (makeUp > 0) {
                CcittCode code = ccittMakeUpCode(makeUp, black);
                bits |= (uint32_t)code.bits << length;
                length += code.length;
            }
            table.codes[black][run] = bits << 5 | length;
        }
    }
    return table;
}

inline constexpr RunCodeTable kRunCodes = buildRunCodes();

/* One run of a colour; a run beyond 2623 first repeats the largest make-up
 * code. */
inline void putRun(FaxBitWriter* w, int32_t run, int32_t black)
{
    while (run >= kJoinedRuns) {
        putCode(w, kCcittExtendedMakeUp[CCITT_EXTENDED_MAKEUP_COUNT - 1]);
        run -= CCITT_LARGEST_MAKEUP;
    }
    uint32_t code = kRunCodes.codes[black][run];
    faxPutBits(w, code >> 5, (int32_t)(code & 31));
}

/* Vertical mode codes by a1 - b1 + 3. */
inline constexpr CcittCode kVerticalCodes[7] = {
    kCcittModeCodes[CCITT_MODE_VL3], kCcittModeCodes[CCITT_MODE_VL2],
    kCcittModeCodes[CCITT_MODE_VL1], kCcittModeCodes[CCITT_MODE_V0],
    kCcittModeCodes[CCITT_MODE_VR1], kCcittModeCodes[CCITT_MODE_VR2],
    kCcittModeCodes[CCITT_MODE_VR3],
};

} // namespace

int32_t faxFindChanges(const uint8_t* row, int32_t width, int32_t invert, int32_t* changes)
{
    const int32_t rowBytes = (width + 7) / 8;
    /* After the flip a 1 bit is black.  A pixel that differs from the one
     * before it (the first pixel of the row from white) is a change: the
     * word xor itself shifted up by one pixel, with the last pixel of the
     * previous word shifted in at the bottom. */
    const uint64_t flip = invert ? ~0ull : 0ull;
    uint64_t previous = 0;
    int32_t n = 0;
    for (int32_t at = 0, base = 0; at < rowBytes; at += 8, base += 64) {
        const uint64_t bits = loadPixels(row, rowBytes, at) ^ flip;
        uint64_t marks = bits ^ ((bits << 1) | previous);
        previous = bits >> 63;
        if (width - base < 64)
            marks &= (1ull << (width - base)) - 1; /* pixels past the width */
        if (!marks)
            continue;
        /* Four changes per step, written without tests: the entries past
         * the word's last change land in the list's slack and are
         * overwritten by the next word's changes or the sentinels. */
        int32_t* out = changes + n;
        n += bitCount(marks);
        do {
            out[0] = base + lowestBit(marks);
            marks &= marks - 1;
            out[1] = base + lowestBit(marks);
            marks &= marks - 1;
            out[2] = base + lowestBit(marks);
            marks &= marks - 1;
            out[3] = base + lowestBit(marks);
            marks &= marks - 1;
            out += 4;
        } while (marks);
    }
    for (int32_t i = 0; i < FAX_SENTINELS; i++)
        changes[n + i] = width;
    return n;
}

/* The row coders work on a copy of the writer, which the compiler can keep
 * in registers (stores into the output bytes cannot reach it). */

void faxEncodeRow1D(FaxBitWriter* writer, const int32_t* changes, int32_t count, int32_t width)
{
    FaxBitWriter local = *writer;
    FaxBitWriter* w = &local;
    int32_t start = 0;
    for (int32_t i = 0; i < count; i++) {
        putRun(w, changes[i] - start, i & 1);
        start = changes[i];
    }
    putRun(w, width - start, count & 1);
    *writer = local;
}

void faxEncodeRow2D(FaxBitWriter* writer, const int32_t* reference, const int32_t* changes,
                    int32_t count, int32_t width)
{
    FaxBitWriter local = *writer;
    FaxBitWriter* w = &local;
    (void)count; /* the sentinels end the row */
    const CcittCode pass = kCcittModeCodes[CCITT_MODE_PASS];
    const CcittCode horizontal = kCcittModeCodes[CCITT_MODE_HORIZONTAL];
    int32_t a0 = -1; /* the imaginary white element before the row */
    int32_t i = 0;   /* a1 = changes[i]; the colour of a0 is i & 1 */
    int32_t j = 0;   /* first reference element right of a0 */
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
    *writer = local;
}

uint32_t faxRowBytesBound(int32_t width)
{
    /* No code costs more than 8 bits per pixel it covers, except the runs
     * of 0 at a row's ends and the mode codes around them; EOL, tag and the
     * end-of-block codes add a few bytes more, and the writer's word store
     * 8 bytes. */
    return (uint32_t)(width < 0 ? 0 : width) + 32u;
}
