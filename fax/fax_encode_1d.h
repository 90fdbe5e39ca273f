/* The one-dimensional row encoder of the fax codec, as shared source:
 * Group 3 and Group 4 pages find each row's changing elements with it and
 * send their one-dimensional rows with it, and the filter compiles it in
 * for TIFF Compression 2 (Modified Huffman rows, each on a byte boundary,
 * no EOL codes).  Header-only over the constant tables, so that neither
 * library needs anything of the other.
 *
 * Changes are found 64 pixels at a time: each word of the row is compared
 * with itself shifted by one pixel, and the marked positions are taken
 * with a trailing-zero count, so a word without a change costs one load
 * and a test. */
#ifndef VX_FAX_FAX_ENCODE_1D_H
#define VX_FAX_FAX_ENCODE_1D_H

#include <stdint.h>
#include <string.h>

#include "fax/ccitt_codes.h"
#include "fax/fax_rows.h"

/* Up to 8 bytes of the row from byte `at` as a word whose bit i is pixel
 * at * 8 + i (the row's first pixel is the top bit of its first byte);
 * bytes past the row's end read as 0. */
static inline uint64_t faxLoadPixels(const uint8_t* row, int32_t rowBytes, int32_t at)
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
static inline int32_t faxLowestBit(uint64_t value)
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

static inline int32_t faxBitCount(uint64_t value)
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

static inline void faxPutCode(FaxBitWriter* w, CcittCode code)
{
    faxPutBits(w, code.bits, code.length);
}

/* Runs of up to 2623 pixels are sent as one make-up code (for 64 or more)
 * and one terminating code; together at most 25 bits.  kFaxRunCodes holds
 * them joined, for each colour: code << 5 | length. */
#define FAX_JOINED_RUNS (CCITT_LARGEST_MAKEUP + CCITT_MAKEUP_STEP)

typedef struct FaxRunCodeTable {
    uint32_t codes[2][FAX_JOINED_RUNS];
} FaxRunCodeTable;

static constexpr FaxRunCodeTable faxBuildRunCodes()
{
    FaxRunCodeTable table{};
    for (int32_t black = 0; black <= 1; black++) {
        const CcittCode* terminating = black ? kCcittBlackTerminating : kCcittWhiteTerminating;
        for (int32_t run = 0; run < FAX_JOINED_RUNS; run++) {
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

static constexpr FaxRunCodeTable kFaxRunCodes = faxBuildRunCodes();

/* One run of a colour; a run beyond 2623 first repeats the largest make-up
 * code. */
static inline void faxPutRun(FaxBitWriter* w, int32_t run, int32_t black)
{
    while (run >= FAX_JOINED_RUNS) {
        faxPutCode(w, kCcittExtendedMakeUp[CCITT_EXTENDED_MAKEUP_COUNT - 1]);
        run -= CCITT_LARGEST_MAKEUP;
    }
    uint32_t code = kFaxRunCodes.codes[black][run];
    faxPutBits(w, code >> 5, (int32_t)(code & 31));
}

/* Changing elements of a packed 1-bit row (see faxFindChanges in
 * fax_rows.h). */
static inline int32_t faxRowChanges(const uint8_t* row, int32_t width, int32_t invert,
                                    int32_t* changes)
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
        const uint64_t bits = faxLoadPixels(row, rowBytes, at) ^ flip;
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
        n += faxBitCount(marks);
        do {
            out[0] = base + faxLowestBit(marks);
            marks &= marks - 1;
            out[1] = base + faxLowestBit(marks);
            marks &= marks - 1;
            out[2] = base + faxLowestBit(marks);
            marks &= marks - 1;
            out[3] = base + faxLowestBit(marks);
            marks &= marks - 1;
            out += 4;
        } while (marks);
    }
    for (int32_t i = 0; i < FAX_SENTINELS; i++)
        changes[n + i] = width;
    return n;
}

/* Codes one row as Modified Huffman runs, starting white.  Works on a copy
 * of the writer, which the compiler can keep in registers (stores into the
 * output bytes cannot reach it). */
static inline void faxPutRow1D(FaxBitWriter* writer, const int32_t* changes, int32_t count,
                               int32_t width)
{
    FaxBitWriter local = *writer;
    FaxBitWriter* w = &local;
    int32_t start = 0;
    for (int32_t i = 0; i < count; i++) {
        faxPutRun(w, changes[i] - start, i & 1);
        start = changes[i];
    }
    faxPutRun(w, width - start, count & 1);
    *writer = local;
}

#endif
