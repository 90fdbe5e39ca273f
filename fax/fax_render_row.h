/* Change lists drawn as packed 1-bit rows: 1 bits for black runs, most
 * significant bit first.  Shared source of the fax codec and of the
 * filter's Modified Huffman decoder. */
#ifndef VX_FAX_FAX_RENDER_ROW_H
#define VX_FAX_FAX_RENDER_ROW_H

#include <stdint.h>
#include <string.h>

/* Zero words faxRenderRow needs for a row of `width` pixels. */
#define FAX_MARK_WORDS(width) (2 * (((width) + 63) / 64))

/* Stores 64 pixels (the first at bit 63) as the 8 bytes at `at`. */
static inline void faxStoreWord(uint8_t* at, uint64_t bits)
{
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    bits = __builtin_bswap64(bits);
    memcpy(at, &bits, 8);
#else
    for (int32_t i = 0; i < 8; i++)
        at[i] = (uint8_t)(bits >> (56 - 8 * i));
#endif
}

/* Draws the black runs of a change list into the first (width + 7) / 8
 * bytes of `row`, clipped to `width` pixels (bits past it are 0); the row
 * needs no clearing first and no byte after those is touched.  `marks`
 * holds FAX_MARK_WORDS(width) zero words and is left zero. */
static inline void faxRenderRow(uint8_t* row, const int32_t* changes, int32_t count, int32_t width,
                                uint64_t* marks)
{
    /* Changes at or past `width` (a tile's coded row reaching past the
     * page) are left out. */
    while (count > 0 && changes[count - 1] >= width)
        count--;
    if (count == 0) {
        memset(row, 0, (size_t)(width + 7) >> 3);
        return;
    }
    /* Every change flips the colour from its pixel on.  Its mask is XORed
     * into the mark word it falls in (no branch on where it falls); then,
     * left to right, a word is its marks XORed with the colour carried in,
     * and its bit 0 is the colour carried into the next word.  Starts and
     * ends of black runs go to two mark rows, so that the two changes of a
     * short run do not wait on one another in memory. */
    const int32_t lastWord = (width - 1) >> 6;
    uint64_t* const starts = marks;
    uint64_t* const ends = marks + lastWord + 1;
    int32_t i = 0;
    for (; i + 1 < count; i += 2) {
        const int32_t x0 = changes[i], x1 = changes[i + 1];
        starts[x0 >> 6] ^= ~0ull >> (x0 & 63);
        ends[x1 >> 6] ^= ~0ull >> (x1 & 63);
    }
    if (i < count)
        starts[changes[i] >> 6] ^= ~0ull >> (changes[i] & 63);
    /* Words before the first marked one are white, words after the last
     * marked one (but the row's last word) all have the colour carried
     * out of it. */
    const int32_t firstMarked = changes[0] >> 6, lastMarked = changes[count - 1] >> 6;
    const int32_t passEnd = lastMarked < lastWord ? lastMarked + 1 : lastWord;
    int32_t w = firstMarked < lastWord ? firstMarked : lastWord;
    /* Word stores rather than memset: a text row's margins are a word or
     * two, less than a call costs. */
    for (int32_t white = 0; white < w; white++)
        faxStoreWord(row + (size_t)white * 8, 0);
    uint64_t carry = 0;
    for (; w < passEnd; w++) {
        const uint64_t m = starts[w] ^ ends[w];
        const uint64_t word = m ^ carry;
        starts[w] = 0;
        ends[w] = 0;
        carry ^= 0 - (m & 1); /* = 0 - (word & 1), one step from carry */
        faxStoreWord(row + (size_t)w * 8, word);
    }
    for (; w < lastWord; w++)
        faxStoreWord(row + (size_t)w * 8, carry);
    uint64_t word = starts[lastWord] ^ ends[lastWord] ^ carry;
    starts[lastWord] = 0;
    ends[lastWord] = 0;
    if (width & 63)
        word &= ~0ull << (64 - (width & 63));
    const int32_t tail = ((width + 7) >> 3) - lastWord * 8; /* 1..8 bytes */
    if (tail == 8) {
        faxStoreWord(row + (size_t)lastWord * 8, word);
    } else {
        for (int32_t b = 0; b < tail; b++)
            row[(size_t)lastWord * 8 + b] = (uint8_t)(word >> (56 - 8 * b));
    }
}

#endif
