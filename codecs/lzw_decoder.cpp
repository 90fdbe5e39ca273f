/* LZW decoding.
 *
 * Every table entry remembers where its string was last written in the
 * output stream (the stream position of the previous code's string, which
 * is followed there by the current string's first byte), so a string is one
 * forward copy from earlier output instead of a walk down the prefix chain.
 * The prefix chain is kept as well: it rebuilds a string whose earlier
 * occurrence is no longer in the caller's output area.
 *
 * The common codes run through a loop compiled once per bit order and code
 * width.  Before a run, one limit is worked out from the entries left at
 * this width, the whole 8-byte input words left and the output's room for
 * 8-byte stores; inside it a string held in its entry costs one count check
 * and the checks of its code and length, and one input load serves four
 * codes.  A longer string that fits with FAST_SLACK bytes to spare is copied
 * in whole 8- or 16-byte pieces and the limit worked out again; strings
 * near the end of the output, codes near the end of the input and the rare
 * codes (Clear, end, bad data) take the careful general path. */
#include <string.h>

#include "codecs/lzw.h"

/* Bytes a fast string copy may write past the string's end. */
#define FAST_SLACK 16u

/* A table entry in one word: the string's first bytes (up to 6, zero
 * above its length, the first byte lowest; bits 0-47) and its length (bits
 * 48-63).  Strings of up to 6 bytes are written from the entry alone; a
 * longer one is copied from its last occurrence in the output, whose stream
 * position is kept beside the entries.  The prefix codes and last bytes
 * rebuild a string whose occurrence is no longer in the output area. */
#define HEAD_BYTES 6u
#define ENTRY_LENGTH_SHIFT 48

static inline uint32_t entryLength(uint64_t e)
{
    return (uint32_t)(e >> ENTRY_LENGTH_SHIFT);
}

/* Stores the 8 bytes of word at p, lowest byte first. */
static inline void storeWord(uint8_t* p, uint64_t word)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    memcpy(p, &word, 8);
}

struct LzwDecoder {
    uint32_t bitOffset; /* bits of in[consumed] already read (0 .. 7) */
    uint32_t width;     /* 9 .. 12 */
    uint32_t threshold; /* the width grows when nextFree passes it */
    uint32_t nextFree;  /* 258 .. LZW_TABLE_LIMIT */
    int32_t oldStyle;
    int32_t previous;       /* code of the last string, -1 after a Clear */
    uint64_t previousEntry; /* its table entry */
    uint32_t previousAt;    /* stream position of the last string */
    uint32_t streamAt;      /* bytes decoded since the strip began */
    int32_t pendingCode;    /* string cut by the end of the output, or -1 */
    uint32_t pendingDone;   /* bytes of it already written */
    int32_t finalStatus;    /* 0, or the status every later call repeats */
    int32_t keepChain;      /* 0: the caller keeps the strip's output in reach */
    uint64_t entry[LZW_CODES];
    uint32_t position[LZW_CODES];
    uint16_t prefix[LZW_CODES];
    uint8_t suffix[LZW_CODES];
};

/* The next free code past which the width first grows: one code early in
 * TIFF streams, on the boundary in old-style ones. */
static inline uint32_t firstThreshold(int32_t oldStyle)
{
    const uint32_t boundary = (1u << LZW_MIN_BITS) - 1;
    return oldStyle ? boundary : boundary - 1;
}

static void resetTable(LzwDecoder* d)
{
    d->width = LZW_MIN_BITS;
    d->threshold = firstThreshold(d->oldStyle);
    d->nextFree = LZW_FIRST_CODE;
    d->previous = -1;
}

uint32_t lzwDecoderStateSize(void)
{
    return (uint32_t)sizeof(LzwDecoder);
}

LzwDecoder* lzwDecoderInit(void* storage, uint32_t size)
{
    if (!storage || size < sizeof(LzwDecoder) || (uintptr_t)storage % CODEC_STATE_ALIGNMENT != 0)
        return 0;
    LzwDecoder* d = (LzwDecoder*)storage;
    memset(d, 0, sizeof *d);
    for (uint32_t i = 0; i < LZW_CLEAR; i++) {
        d->entry[i] = (uint64_t)i | ((uint64_t)1 << ENTRY_LENGTH_SHIFT);
        d->suffix[i] = (uint8_t)i;
    }
    /* Clear and end: a length no string has, so that the fast loop meets
     * them among the long strings. */
    d->entry[LZW_CLEAR] = (uint64_t)0xFFFF << ENTRY_LENGTH_SHIFT;
    d->entry[LZW_END] = (uint64_t)0xFFFF << ENTRY_LENGTH_SHIFT;
    lzwDecoderReset(d, 0, 0);
    return d;
}

void lzwDecoderReset(LzwDecoder* d, const uint8_t* first, uint32_t firstLength)
{
    d->bitOffset = 0;
    /* Old libtiff wrote LSB-first codes: its strips begin with Clear (256)
     * in 9 bits, low bit first, that is 0x00 then a byte with bit 0 set.
     * A standard strip begins 0x80. */
    d->oldStyle = firstLength >= 2 && first[0] == 0 && (first[1] & 1);
    resetTable(d);
    d->previousEntry = 0;
    d->previousAt = 0;
    d->streamAt = 0;
    d->pendingCode = -1;
    d->pendingDone = 0;
    d->finalStatus = 0;
    d->keepChain = 1;
}

void lzwDecoderWholeStrip(LzwDecoder* decoder)
{
    decoder->keepChain = 0;
}

int32_t lzwDecoderIsOldStyle(const LzwDecoder* decoder)
{
    return decoder ? decoder->oldStyle : 0;
}

/* Writes bytes [from, from + count) of the string of code, found by walking
 * its prefix chain from the last byte backwards. */
static void writeFromChain(const LzwDecoder* d, uint32_t code, uint32_t from, uint32_t count,
                           uint8_t* dst)
{
    uint32_t i = entryLength(d->entry[code]);
    while (i > from + count) {
        code = d->prefix[code];
        i--;
    }
    while (i > from) {
        i--;
        dst[i - from] = d->suffix[code];
        code = d->prefix[code];
    }
}

/* Copies count bytes forward from src to dst = src + distance, exactly
 * (distance >= 1; when distance < count the copy repeats the bytes it has
 * just written, which is what the KwKwK case needs). */
static void copyExact(uint8_t* dst, const uint8_t* src, uint32_t count)
{
    uint32_t distance = (uint32_t)(dst - src);
    if (distance >= count) {
        memcpy(dst, src, count);
        return;
    }
    for (uint32_t i = 0; i < count; i++)
        dst[i] = src[i];
}

/* Copies count bytes forward from src to dst = src + distance (distance >= 1)
 * in pieces no longer than the distance, so that overlapping strings repeat
 * correctly: up to FAST_SLACK - 1 bytes past dst + count are written with
 * junk that later strings overwrite. */
static inline void copyPieces(uint8_t* dst, const uint8_t* src, uint32_t count)
{
    uint32_t distance = (uint32_t)(dst - src);
    if (distance >= 16) {
        memcpy(dst, src, 16);
        for (uint32_t i = 16; i < count; i += 16)
            memcpy(dst + i, src + i, 16);
    } else if (distance >= 8) {
        for (uint32_t i = 0; i < count; i += 8)
            memcpy(dst + i, src + i, 8);
    } else {
        for (uint32_t i = 0; i < count; i++)
            dst[i] = src[i];
    }
}

/* Writes bytes [from, from + count) of the string of code at out + at. */
static void writeString(const LzwDecoder* d, uint32_t code, uint32_t from, uint32_t count,
                        uint8_t* out, uint32_t at, uint32_t windowStart)
{
    const uint64_t e = d->entry[code];
    if (entryLength(e) <= HEAD_BYTES) {
        for (uint32_t i = 0; i < count; i++)
            out[at + i] = (uint8_t)(e >> (8 * (from + i)));
        return;
    }
    uint32_t source = d->position[code];
    if (source >= windowStart) {
        copyExact(out + at, out + (source - windowStart) + from, count);
        return;
    }
    writeFromChain(d, code, from, count, out + at);
}

static inline uint64_t loadBigEndian64(const uint8_t* p)
{
    return ((uint64_t)p[0] << 56) | ((uint64_t)p[1] << 48) | ((uint64_t)p[2] << 40) |
           ((uint64_t)p[3] << 32) | ((uint64_t)p[4] << 24) | ((uint64_t)p[5] << 16) |
           ((uint64_t)p[6] << 8) | (uint64_t)p[7];
}

static inline uint64_t loadLittleEndian64(const uint8_t* p)
{
    return (uint64_t)p[0] | ((uint64_t)p[1] << 8) | ((uint64_t)p[2] << 16) |
           ((uint64_t)p[3] << 24) | ((uint64_t)p[4] << 32) | ((uint64_t)p[5] << 40) |
           ((uint64_t)p[6] << 48) | ((uint64_t)p[7] << 56);
}

/* The width-bit code at bit position bitAt of in, which holds at least 8
 * bytes from bitAt / 8 on. */
template <bool LSB_FIRST>
static inline uint32_t codeAt(const uint8_t* in, uint64_t bitAt, uint32_t width)
{
    const uint8_t* p = in + (bitAt >> 3);
    const uint32_t skip = (uint32_t)bitAt & 7;
    if (LSB_FIRST)
        return (uint32_t)(loadLittleEndian64(p) >> skip) & ((1u << width) - 1);
    return (uint32_t)((loadBigEndian64(p) << skip) >> (64 - width));
}

/* The same near the end of the input: 0 .. 7 bytes from bitAt / 8 on. */
template <bool LSB_FIRST>
static uint32_t codeNearEnd(const uint8_t* in, uint32_t inLength, uint64_t bitAt, uint32_t width)
{
    uint8_t tail[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t from = (uint32_t)(bitAt >> 3);
    memcpy(tail, in + from, inLength - from);
    return codeAt<LSB_FIRST>(tail, bitAt & 7, width);
}

#if defined(__GNUC__)
#define LZW_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define LZW_ALWAYS_INLINE inline
#endif

/* The 64 bits of input from bit position bitAt on (in holds at least 8
 * bytes from bitAt / 8): the next code in the top bits (MSB first) or the
 * bottom bits (LSB first), at least 57 of them valid. */
template <bool LSB_FIRST>
static LZW_ALWAYS_INLINE uint64_t bitsAt(const uint8_t* in, uint64_t bitAt)
{
    const uint8_t* p = in + (bitAt >> 3);
    const uint32_t skip = (uint32_t)bitAt & 7;
    if (LSB_FIRST)
        return loadLittleEndian64(p) >> skip;
    return loadBigEndian64(p) << skip;
}

/* Codes the fast loop takes from one load of bitsAt: 4 codes of up to 12
 * bits use 48 of its 57 valid bits. */
#define CODES_PER_LOAD 4u

/* The k-th WIDTH-bit code of bits from bitsAt. */
template <bool LSB_FIRST, uint32_t WIDTH>
static LZW_ALWAYS_INLINE uint32_t codeInBits(uint64_t bits, uint32_t k)
{
    if (LSB_FIRST)
        return (uint32_t)(bits >> (k * WIDTH)) & ((1u << WIDTH) - 1);
    return (uint32_t)((bits << (k * WIDTH)) >> (64 - WIDTH));
}

/* The state a run of codes carries from code to code. */
typedef struct CodeRun {
    uint64_t bitAt;
    uint64_t previousEntry;
    uint8_t* put;
    uint32_t previousLength;
    uint32_t nextFree;
    int32_t previous;
    uint32_t streamBias; /* stream position of put, less the address of put */
    uint32_t stopFree;   /* the width's or the input's last entry, plus 1 */
    uint8_t* out;
    uint32_t windowStart;
    const uint8_t* putLimit;
} CodeRun;

/* The entry a run's codes may make before stopping: at stopFree, or when
 * the output has room for no more head stores (each code before it writes
 * at most HEAD_BYTES), so that a head string needs no check of its own. */
static LZW_ALWAYS_INLINE uint32_t runLimit(const CodeRun* run)
{
    if (run->put > run->putLimit)
        return run->nextFree;
    const size_t codes = (size_t)(run->putLimit - run->put) / HEAD_BYTES + 1;
    const uint32_t left = run->stopFree - run->nextFree;
    return codes < left ? run->nextFree + (uint32_t)codes : run->stopFree;
}

/* Makes the entry for code, which stands at run->put: the previous string
 * plus this one's first byte, and makes code the previous one. */
template <bool CHAIN>
static LZW_ALWAYS_INLINE void makeEntry(LzwDecoder* d, CodeRun* run, uint32_t code,
                                        uint64_t current, uint32_t length)
{
    /* code < nextFree: its entry is not the one made here. */
    const uint32_t made = run->nextFree;
    const uint8_t last = (uint8_t)current;
    const uint32_t previousLength = run->previousLength;
    uint64_t entry = run->previousEntry + ((uint64_t)1 << ENTRY_LENGTH_SHIFT);
    if (previousLength < HEAD_BYTES)
        entry |= (uint64_t)last << (8 * previousLength);
    else
        d->position[made] = (uint32_t)(uintptr_t)run->put + run->streamBias - previousLength;
    d->entry[made] = entry;
    /* Without the chain the previous code itself is not needed: its entry
     * says all. */
    if (CHAIN) {
        d->prefix[made] = (uint16_t)run->previous;
        d->suffix[made] = last;
        run->previous = (int32_t)code;
    }
    run->nextFree = made + 1;
    run->previousEntry = current;
    run->previousLength = length;
}

/* A code whose string is held in its entry (put has a store's room). */
template <bool CHAIN, uint32_t WIDTH>
static LZW_ALWAYS_INLINE void takeHeadCode(LzwDecoder* d, CodeRun* run, uint32_t code,
                                           uint64_t current, uint32_t length)
{
    run->bitAt += WIDTH;
    makeEntry<CHAIN>(d, run, code, current, length);
    storeWord(run->put, current);
    run->put += length;
}

/* A code whose entry carries a longer length: a string copied from its last
 * occurrence when that lies before put in the area and the pieces' overrun
 * fits, after which *limit is worked out again.  Returns 0, with nothing
 * done, for Clear, end, or a string that needs the careful path. */
template <bool CHAIN, uint32_t WIDTH>
static LZW_ALWAYS_INLINE int takeLongCode(LzwDecoder* d, CodeRun* run, uint32_t code,
                                          uint64_t current, uint32_t length, uint32_t* limit)
{
    if (code - LZW_CLEAR < 2)
        return 0;
    uint8_t* put = run->put;
    const uint32_t at = (uint32_t)(put - run->out);
    const uint32_t from = d->position[code] - run->windowStart;
    if (from >= at || (size_t)(run->putLimit - put) < (size_t)length + (FAST_SLACK - 8))
        return 0;
    run->bitAt += WIDTH;
    makeEntry<CHAIN>(d, run, code, current, length);
    copyPieces(put, run->out + from, length);
    run->put = put + length;
    *limit = runLimit(run);
    return 1;
}

/* The common codes at one code width: a plain byte or a table string,
 * after a previous string, while a word of input and a free table entry
 * are at hand.  The width is fixed until nextFree reaches stopFree, which
 * also stands where the whole input words end; the limit adds the output's
 * room, so that a head string costs one count check and the checks of its
 * code and length; one load of input serves four codes.  A code the run
 * does not take is left unread for the general path.  Clear and end carry
 * a length no string has, so they fall out with the long strings. */
template <bool LSB_FIRST, bool CHAIN, uint32_t WIDTH>
static inline void decodeRun(LzwDecoder* d, const uint8_t* in, CodeRun* state)
{
    CodeRun run = *state;
    uint32_t limit = runLimit(&run);
    for (;;) {
        uint32_t code;
        uint64_t current;
        uint32_t length;
        if (run.nextFree + (CODES_PER_LOAD - 1) < limit) {
            const uint64_t bits = bitsAt<LSB_FIRST>(in, run.bitAt);
            /* Unrolled by hand: written as a loop (or through a helper with
             * results) the compiler keeps less in registers, 5-10% slower. */
#define LZW_TAKE_CODE_OF_BITS(k)                                                                   \
    code = codeInBits<LSB_FIRST, WIDTH>(bits, k);                                                  \
    if (code >= run.nextFree)                                                                      \
        break;                                                                                     \
    current = d->entry[code];                                                                      \
    length = entryLength(current);                                                                 \
    if (__builtin_expect(length > HEAD_BYTES, 0))                                                  \
        goto longCode;                                                                             \
    takeHeadCode<CHAIN, WIDTH>(d, &run, code, current, length)
            LZW_TAKE_CODE_OF_BITS(0);
            LZW_TAKE_CODE_OF_BITS(1);
            LZW_TAKE_CODE_OF_BITS(2);
            LZW_TAKE_CODE_OF_BITS(3);
#undef LZW_TAKE_CODE_OF_BITS
            continue;
        }
        if (run.nextFree >= limit)
            break;
        code = codeAt<LSB_FIRST>(in, run.bitAt, WIDTH);
        if (code >= run.nextFree)
            break;
        current = d->entry[code];
        length = entryLength(current);
        if (length <= HEAD_BYTES) {
            takeHeadCode<CHAIN, WIDTH>(d, &run, code, current, length);
            continue;
        }
    longCode:
        if (!takeLongCode<CHAIN, WIDTH>(d, &run, code, current, length, &limit))
            break;
    }
    *state = run;
}

/* decodeRun at the current width, up to the next width change, the end of
 * the whole input words and the end of the 12-bit codes. */
template <bool LSB_FIRST, bool CHAIN>
static void decodeRuns(LzwDecoder* d, const uint8_t* in, uint64_t* bitAt, uint64_t wordEnd,
                       uint32_t width, uint32_t threshold, uint32_t* nextFree, int32_t* previous,
                       uint64_t* previousEntry, uint8_t* out, uint32_t* at, uint32_t outLength,
                       uint32_t windowStart)
{
    if (*bitAt >= wordEnd || outLength < 8)
        return;
    uint64_t codes = (wordEnd - *bitAt + width - 1) / width;
    uint32_t stopFree = width < LZW_MAX_BITS ? threshold + 1 : (uint32_t)LZW_CODES;
    if (*nextFree >= stopFree)
        return;
    if (codes < stopFree - *nextFree)
        stopFree = *nextFree + (uint32_t)codes;
    CodeRun run;
    run.bitAt = *bitAt;
    run.previousEntry = *previousEntry;
    run.put = out + *at;
    run.previousLength = entryLength(*previousEntry);
    run.nextFree = *nextFree;
    run.previous = *previous;
    run.streamBias = windowStart - (uint32_t)(uintptr_t)out;
    run.stopFree = stopFree;
    run.out = out;
    run.windowStart = windowStart;
    run.putLimit = out + outLength - 8;
    switch (width) {
    case 9:
        decodeRun<LSB_FIRST, CHAIN, 9>(d, in, &run);
        break;
    case 10:
        decodeRun<LSB_FIRST, CHAIN, 10>(d, in, &run);
        break;
    case 11:
        decodeRun<LSB_FIRST, CHAIN, 11>(d, in, &run);
        break;
    default:
        decodeRun<LSB_FIRST, CHAIN, 12>(d, in, &run);
        break;
    }
    *bitAt = run.bitAt;
    *nextFree = run.nextFree;
    *previous = run.previous;
    *previousEntry = run.previousEntry;
    *at = (uint32_t)(run.put - out);
}

/* The decoding loop for one bit order.  Returns the status; *atIo and
 * *inAtIo are the output and input positions. */
template <bool LSB_FIRST, bool CHAIN>
static int32_t decodeCodes(LzwDecoder* d, const uint8_t* in, uint32_t inLength, int32_t inputEnds,
                           uint8_t* out, uint32_t outLength, uint32_t* atIo, uint32_t* inAtIo,
                           uint32_t windowStart)
{
    uint64_t* const entry = d->entry;
    uint32_t width = d->width;
    uint32_t threshold = d->threshold;
    uint32_t nextFree = d->nextFree;
    int32_t previous = d->previous;
    uint32_t previousAt = d->previousAt;
    /* The previous string's entry.  That string ends where the output
     * stands, so it starts at the stream position less its length. */
    uint64_t previousEntry = d->previousEntry;
    uint32_t at = *atIo;
    /* Codes are read at a bit position; whole words are loaded while 8
     * bytes remain from there. */
    uint64_t bitAt = (uint64_t)*inAtIo * 8 + d->bitOffset;
    const uint64_t inBits = (uint64_t)inLength * 8;
    const uint64_t wordEnd = inLength >= 8 ? (uint64_t)(inLength - 7) * 8 : 0;
    int32_t status = CODEC_OUTPUT_FULL;

    for (;;) {
        if (previous >= 0) {
            decodeRuns<LSB_FIRST, CHAIN>(d, in, &bitAt, wordEnd, width, threshold, &nextFree,
                                         &previous, &previousEntry, out, &at, outLength,
                                         windowStart);
            previousAt = windowStart + at - entryLength(previousEntry);
            /* A run that ended at the width change goes on at the next width. */
            if (nextFree > threshold && width < LZW_MAX_BITS) {
                width++;
                threshold = (1u << width) - (LSB_FIRST ? 1u : 2u);
                continue;
            }
        }
        if (at >= outLength) {
            status = CODEC_OUTPUT_FULL;
            break;
        }
        uint32_t code;
        if (bitAt < wordEnd) {
            code = codeAt<LSB_FIRST>(in, bitAt, width);
        } else if (bitAt + width <= inBits) {
            code = codeNearEnd<LSB_FIRST>(in, inLength, bitAt, width);
        } else {
            /* As libtiff: fewer bits than a code left is the end. */
            status = inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
            break;
        }
        bitAt += width;

        const uint32_t streamHere = windowStart + at;
        if (__builtin_expect(code >= nextFree || code - LZW_CLEAR < 2 || previous < 0 ||
                                 nextFree >= LZW_CODES,
                             0)) {
            if (code == LZW_END) {
                status = CODEC_END_OF_DATA;
                break;
            }
            if (code == LZW_CLEAR) {
                width = LZW_MIN_BITS;
                threshold = firstThreshold(LSB_FIRST);
                nextFree = LZW_FIRST_CODE;
                previous = -1;
                continue;
            }
            if (previous < 0) {
                /* First code of the strip or after a Clear: a plain byte. */
                if (code > 255) {
                    status = CODEC_BAD_DATA;
                    break;
                }
                out[at++] = (uint8_t)code;
                previous = (int32_t)code;
                previousAt = streamHere;
                previousEntry = entry[code];
                continue;
            }
            if (code > nextFree || nextFree >= LZW_TABLE_LIMIT) {
                status = CODEC_BAD_DATA;
                break;
            }
        }
        /* New entry: the previous string plus the first byte of this one.
         * In the KwKwK case (code == nextFree) the code names that very
         * entry, whose first byte is the previous string's.  Entries past
         * 4095 cannot be named by 12-bit codes; libtiff counts them up to
         * its table size, and so do we, to end where it ends. */
        if (__builtin_expect(nextFree < LZW_CODES, 1)) {
            const uint32_t previousLength = entryLength(previousEntry);
            const uint8_t last = (uint8_t)(code < nextFree ? entry[code] : previousEntry);
            /* previousLength + 1 in the length field, last byte appended
             * to the head while it has room. */
            uint64_t made = previousEntry + ((uint64_t)1 << ENTRY_LENGTH_SHIFT);
            if (previousLength < HEAD_BYTES)
                made |= (uint64_t)last << (8 * previousLength);
            else
                d->position[nextFree] = previousAt;
            entry[nextFree] = made;
            d->prefix[nextFree] = (uint16_t)previous;
            d->suffix[nextFree] = last;
        }
        const uint64_t current = entry[code];
        if (++nextFree > threshold && width < LZW_MAX_BITS) {
            width++;
            threshold = (1u << width) - (LSB_FIRST ? 1u : 2u);
        }

        const uint32_t length = entryLength(current);
        previous = (int32_t)code;
        previousAt = streamHere;
        previousEntry = current;
        if (length <= HEAD_BYTES && outLength - at >= 8) {
            storeWord(out + at, current);
            at += length;
            continue;
        }
        const uint32_t source = d->position[code] - windowStart;
        if (code < 256) {
            out[at++] = (uint8_t)code;
            continue;
        }
        if (source < at && (uint64_t)at + length + FAST_SLACK <= outLength) {
            copyPieces(out + at, out + source, length);
            at += length;
            continue;
        }
        const uint32_t room = outLength - at;
        if (length <= room) {
            writeString(d, code, 0, length, out, at, windowStart);
            at += length;
        } else {
            writeString(d, code, 0, room, out, at, windowStart);
            at += room;
            d->pendingCode = (int32_t)code;
            d->pendingDone = room;
            status = CODEC_OUTPUT_FULL;
            break;
        }
    }

    d->bitOffset = (uint32_t)bitAt & 7;
    d->width = width;
    d->threshold = threshold;
    d->nextFree = nextFree;
    d->previous = previous;
    d->previousEntry = previousEntry;
    d->previousAt = previousAt;
    *atIo = at;
    *inAtIo = (uint32_t)(bitAt >> 3);
    return status;
}

CodecStatus lzwDecode(LzwDecoder* d, const uint8_t* in, uint32_t inLength, int32_t inputEnds,
                      uint8_t* out, uint32_t outLength, CodecProgress* progress)
{
    if (d->finalStatus)
        return d->finalStatus;
    uint32_t at = progress->produced;
    uint32_t inAt = progress->consumed;
    if (at > outLength || inAt > inLength)
        return CODEC_BAD_ARGUMENT;
    /* Stream positions are 32-bit; a strip cannot be longer. */
    if ((uint64_t)d->streamAt + (outLength - at) > 0xFFFFFFFFu)
        return CODEC_BAD_DATA;
    /* Stream position of out[0]: earlier output before it is out of reach. */
    const uint32_t windowStart = d->streamAt - at;
    if (!d->keepChain && windowStart != 0)
        return CODEC_BAD_ARGUMENT;

    int32_t status = CODEC_OUTPUT_FULL;
    if (d->pendingCode >= 0) {
        uint32_t code = (uint32_t)d->pendingCode;
        uint32_t left = entryLength(d->entry[code]) - d->pendingDone;
        uint32_t room = outLength - at;
        uint32_t n = left < room ? left : room;
        writeString(d, code, d->pendingDone, n, out, at, windowStart);
        at += n;
        d->pendingDone += n;
        if (n == left)
            d->pendingCode = -1;
    }
    if (d->pendingCode < 0) {
        if (d->oldStyle)
            status = d->keepChain ? decodeCodes<true, true>(d, in, inLength, inputEnds, out,
                                                            outLength, &at, &inAt, windowStart)
                                  : decodeCodes<true, false>(d, in, inLength, inputEnds, out,
                                                             outLength, &at, &inAt, windowStart);
        else
            status = d->keepChain ? decodeCodes<false, true>(d, in, inLength, inputEnds, out,
                                                             outLength, &at, &inAt, windowStart)
                                  : decodeCodes<false, false>(d, in, inLength, inputEnds, out,
                                                              outLength, &at, &inAt, windowStart);
    }

    d->streamAt = windowStart + at;
    progress->produced = at;
    progress->consumed = inAt;
    if (status == CODEC_END_OF_DATA || status == CODEC_BAD_DATA)
        d->finalStatus = status;
    return status;
}
