/* LZW decoding.
 *
 * Every table entry holds its string's length and the address of an
 * occurrence of it: the one-byte strings sit in a small table of their own
 * in the decoder, every longer string in the output, where it was decoded
 * as the previous code's string followed by the first byte of the next.
 * Writing a string is then one forward copy from that address, and a
 * string of up to COPY_BYTES bytes (nearly every string of a photo) is one
 * 16-byte load and store: no walk down a prefix chain, no branch on its
 * length beyond one compare, and a new entry is two numbers the decoder
 * already holds, the previous string's address and length.
 *
 * Where the caller may hand a fresh output area, the prefix chain is kept
 * as well and rebuilds the strings whose occurrence is not in it: those of
 * the entries made before the area changed.
 *
 * The common codes run through a loop compiled once per bit order and code
 * width.  Before a run, one limit is worked out from the entries left at
 * this width, the whole 8-byte input words left and the output's room for
 * 16-byte stores; inside it a string of up to COPY_BYTES bytes costs one
 * count check and the checks of its code and length, and one input load
 * serves four codes.  A longer string that fits is copied in 16-byte
 * pieces and the limit worked out again; strings near the end of the
 * output, codes near the end of the input and the rare codes (Clear, end,
 * bad data) take the careful general path. */
#include <string.h>

#include "codecs/lzw.h"

/* Bytes of every short string copy: a string of up to this many bytes is
 * copied in one piece, which may write up to COPY_BYTES - 1 bytes of junk
 * past its end (later strings overwrite them, and the room is checked). */
#define COPY_BYTES 16u

/* A table entry in one word: the string's length (bits 0-15) and the
 * address of an occurrence of it (bits 16-63; user-space addresses take 48
 * bits at most on the 64-bit targets, and 32 on the others).  Clear and
 * end carry a length no string has. */
#define ENTRY_ADDRESS_SHIFT 16
#define NO_STRING_LENGTH 0xFFFFu

static inline uint64_t entryWord(uintptr_t address, uint32_t length)
{
    return ((uint64_t)address << ENTRY_ADDRESS_SHIFT) | length;
}

static inline uint32_t entryLength(uint64_t e)
{
    return (uint16_t)e;
}

static inline const uint8_t* entrySource(uint64_t e)
{
    return (const uint8_t*)(uintptr_t)(e >> ENTRY_ADDRESS_SHIFT);
}

/* 1 when address (and all below it) fits an entry's address field. */
static inline int addressFits(uintptr_t address)
{
    return ((uint64_t)address >> (64 - ENTRY_ADDRESS_SHIFT)) == 0;
}

struct LzwDecoder {
    uint32_t bitOffset; /* bits of in[consumed] already read (0 .. 7) */
    uint32_t width;     /* 9 .. 12 */
    uint32_t threshold; /* the width grows when nextFree passes it */
    uint32_t nextFree;  /* 258 .. LZW_TABLE_LIMIT */
    int32_t oldStyle;
    int32_t previous;        /* code of the last string, -1 after a Clear */
    uint32_t previousLength; /* its length */
    uint32_t previousAt;     /* its stream position */
    uint32_t streamAt;       /* bytes decoded since the strip began */
    int32_t pendingCode;     /* string cut by the end of the output, or -1 */
    uint32_t pendingDone;    /* bytes of it already written */
    int32_t finalStatus;     /* 0, or the status every later call repeats */
    int32_t keepChain;       /* 0: the caller keeps the strip's output in reach */
    uint32_t reachFrom;      /* output from this stream position on is in the area */
    uint32_t reachEntry;     /* entries from this one on have their occurrence there */
    uintptr_t areaBase;      /* the last call's out less its stream position, as a number */
    uint64_t entry[LZW_CODES];
    uint16_t prefix[LZW_CODES];
    uint8_t suffix[LZW_CODES];
    uint8_t bytes[LZW_CLEAR + COPY_BYTES]; /* the one-byte strings, read COPY_BYTES at a time */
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

/* The one-byte strings' entries point into the decoder's own storage. */
static void pointAtBytes(LzwDecoder* d)
{
    for (uint32_t i = 0; i < LZW_CLEAR; i++)
        d->entry[i] = entryWord((uintptr_t)&d->bytes[i], 1);
}

uint32_t lzwDecoderStateSize(void)
{
    return (uint32_t)sizeof(LzwDecoder);
}

LzwDecoder* lzwDecoderInit(void* storage, uint32_t size)
{
    if (!storage || size < sizeof(LzwDecoder) || (uintptr_t)storage % CODEC_STATE_ALIGNMENT != 0 ||
        !addressFits((uintptr_t)storage + sizeof(LzwDecoder)))
        return 0;
    LzwDecoder* d = (LzwDecoder*)storage;
    memset(d, 0, sizeof *d);
    for (uint32_t i = 0; i < LZW_CLEAR; i++) {
        d->bytes[i] = (uint8_t)i;
        d->suffix[i] = (uint8_t)i;
    }
    pointAtBytes(d);
    /* Clear and end: a length no string has, so that the fast loop meets
     * them among the long strings. */
    d->entry[LZW_CLEAR] = NO_STRING_LENGTH;
    d->entry[LZW_END] = NO_STRING_LENGTH;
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
    d->previousLength = 0;
    d->previousAt = 0;
    d->streamAt = 0;
    d->pendingCode = -1;
    d->pendingDone = 0;
    d->finalStatus = 0;
    d->keepChain = 1;
    d->reachFrom = 0;
    d->reachEntry = LZW_FIRST_CODE;
    d->areaBase = 0;
}

void lzwDecoderWholeStrip(LzwDecoder* decoder)
{
    decoder->keepChain = 0;
}

int32_t lzwDecoderIsOldStyle(const LzwDecoder* decoder)
{
    return decoder ? decoder->oldStyle : 0;
}

/* 1 when the occurrence of code's string is in the caller's area: always
 * for one-byte strings, and for every string of a whole strip, where
 * reachEntry stays LZW_FIRST_CODE. */
static inline int inReach(uint32_t code, uint32_t reachEntry)
{
    return code - LZW_CLEAR >= reachEntry - LZW_CLEAR;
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

/* The first byte of code's string. */
static uint8_t firstByte(const LzwDecoder* d, uint32_t code, uint32_t reachEntry)
{
    if (inReach(code, reachEntry))
        return entrySource(d->entry[code])[0];
    /* Each prefix is a lower code: the walk ends at a byte. */
    while (code >= LZW_FIRST_CODE)
        code = d->prefix[code];
    return d->suffix[code];
}

/* Copies count bytes forward from src to dst exactly.  src may end past
 * dst (the KwKwK string repeats the byte it has just written); an
 * occurrence in the decoder's own byte table never overlaps dst. */
static void copyExact(uint8_t* dst, const uint8_t* src, uint32_t count)
{
    const uintptr_t distance = (uintptr_t)dst - (uintptr_t)src;
    if (distance >= count) {
        memcpy(dst, src, count);
        return;
    }
    for (uint32_t i = 0; i < count; i++)
        dst[i] = src[i];
}

/* Copies a string of count bytes from its occurrence at src, which ends at
 * or before dst, in COPY_BYTES pieces: up to COPY_BYTES - 1 bytes past
 * dst + count get junk that later strings overwrite. */
static inline void copyPieces(uint8_t* dst, const uint8_t* src, uint32_t count)
{
    for (uint32_t i = 0; i < count; i += COPY_BYTES)
        memcpy(dst + i, src + i, COPY_BYTES);
}

/* Writes bytes [from, from + count) of the string of code at out + at. */
static void writeString(const LzwDecoder* d, uint32_t code, uint32_t from, uint32_t count,
                        uint8_t* out, uint32_t at, uint32_t reachEntry)
{
    if (inReach(code, reachEntry))
        copyExact(out + at, entrySource(d->entry[code]) + from, count);
    else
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

/* Codes the fast loop takes from one load of bitsAt, of its 57 valid
 * bits: 5 of up to 11 bits, 4 of 12. */
template <uint32_t WIDTH>
static constexpr uint32_t codesPerLoad()
{
    return WIDTH <= 11 ? 5u : 4u;
}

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
    uint8_t* put;
    uint64_t previousPut; /* address of the previous string */
    uint32_t previousLength;
    uint32_t nextFree;
    int32_t previous;    /* the previous code, kept up with the chain only */
    uint32_t previousAt; /* with the chain: its stream position */
    uint32_t streamBias; /* stream position of put, less the address of put */
    uint32_t stopFree;   /* the width's or the input's last entry, plus 1 */
    uint32_t reachFrom;  /* with the chain: as in the decoder */
    uint32_t reachEntry; /* with the chain: as in the decoder */
    const uint8_t* putLimit; /* the last place with room for a short copy */
} CodeRun;

/* The entry a run's codes may make before stopping: at stopFree, or when
 * the output has room for no more short copies (each code before it moves
 * on by at most COPY_BYTES), so that a short string needs no check of its
 * own. */
static LZW_ALWAYS_INLINE uint32_t runLimit(const CodeRun* run)
{
    if (run->put > run->putLimit)
        return run->nextFree;
    const size_t codes = (size_t)(run->putLimit - run->put) / COPY_BYTES + 1;
    const uint32_t left = run->stopFree - run->nextFree;
    return codes < left ? run->nextFree + (uint32_t)codes : run->stopFree;
}

/* Writes the string of code (an occurrence at src, length bytes) at
 * run->put, having made the table's next entry: the previous string and
 * this one's first byte, where the previous string stands. */
template <bool CHAIN>
static LZW_ALWAYS_INLINE void takeString(LzwDecoder* d, CodeRun* run, uint32_t code,
                                         const uint8_t* src, uint32_t length)
{
    const uint32_t made = run->nextFree;
    uint8_t* put = run->put;
    /* The copy first: its load then need not wait for the entry's store
     * (the compiler cannot tell the two apart).  The 16 bytes from src
     * run into put when the occurrence is less than 16 bytes back: one
     * load, then one store (what memmove of a fixed 16 compiles to). */
    if (length <= COPY_BYTES)
        memmove(put, src, COPY_BYTES);
    else
        copyPieces(put, src, length);
    d->entry[made] = (run->previousPut << ENTRY_ADDRESS_SHIFT) | (run->previousLength + 1);
    if (CHAIN) {
        d->prefix[made] = (uint16_t)run->previous;
        d->suffix[made] = src[0];
        run->previous = (int32_t)code;
        run->previousAt = (uint32_t)(uintptr_t)put + run->streamBias;
    }
    run->nextFree = made + 1;
    run->previousPut = (uintptr_t)put;
    run->previousLength = length;
    run->put = put + length;
}

/* The code of the entry made now (KwKwK): the previous string followed by
 * its own first byte, which overlaps it.  Returns 0, with nothing done,
 * when that string is longer than a short copy or out of reach. */
template <bool CHAIN>
static LZW_ALWAYS_INLINE int takeRepeatCode(LzwDecoder* d, CodeRun* run)
{
    const uint32_t previousLength = run->previousLength;
    if (previousLength >= COPY_BYTES || (CHAIN && run->previousAt < run->reachFrom))
        return 0;
    const uint32_t made = run->nextFree;
    uint8_t* put = run->put;
    const uint8_t* src = (const uint8_t*)(uintptr_t)run->previousPut;
    /* One load and one store: the byte behind the previous string is
     * the one written now, set after. */
    memmove(put, src, COPY_BYTES);
    put[previousLength] = src[0];
    d->entry[made] = (run->previousPut << ENTRY_ADDRESS_SHIFT) | (previousLength + 1);
    if (CHAIN) {
        d->prefix[made] = (uint16_t)run->previous;
        d->suffix[made] = src[0];
        run->previous = (int32_t)made;
        run->previousAt = (uint32_t)(uintptr_t)put + run->streamBias;
    }
    run->nextFree = made + 1;
    run->previousPut = (uintptr_t)put;
    run->previousLength = previousLength + 1;
    run->put = put + previousLength + 1;
    return 1;
}

/* A code whose string is longer than a short copy: copied in pieces when
 * the pieces' overrun fits, after which *limit is worked out again.
 * Returns 0, with nothing done, for Clear, end, or a string that needs the
 * careful path. */
template <bool CHAIN, uint32_t WIDTH>
static LZW_ALWAYS_INLINE int takeLongCode(LzwDecoder* d, CodeRun* run, uint32_t code,
                                          const uint8_t* src, uint32_t length, uint32_t* limit)
{
    if (code - LZW_CLEAR < 2)
        return 0;
    /* put <= putLimit, COPY_BYTES before the end: pieces of length bytes
     * write at most length + COPY_BYTES - 1. */
    if ((size_t)(run->putLimit - run->put) < (size_t)length)
        return 0;
    run->bitAt += WIDTH;
    takeString<CHAIN>(d, run, code, src, length);
    *limit = runLimit(run);
    return 1;
}

/* The common codes at one code width: a table string in reach, after a
 * previous string, while a word of input and a free table entry are at
 * hand.  The width is fixed until nextFree reaches stopFree, which also
 * stands where the whole input words end; the limit adds the output's
 * room, so that a short string costs one count check and the checks of its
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
        uint64_t e;
        uint32_t length;
        constexpr uint32_t perLoad = codesPerLoad<WIDTH>();
        if (run.nextFree + (perLoad - 1) < limit) {
            const uint64_t bits = bitsAt<LSB_FIRST>(in, run.bitAt);
            /* Unrolled by hand: written as a loop (or through a helper with
             * results) the compiler keeps less in registers.  The bit
             * position moves once per load, or at the code that leaves the
             * block: moved per code, it costs a register. */
#define LZW_TAKE_CODE_OF_BITS(k)                                                                   \
    code = codeInBits<LSB_FIRST, WIDTH>(bits, k);                                                  \
    if (__builtin_expect(code >= run.nextFree, 0)) {                                               \
        run.bitAt += (k) * WIDTH;                                                                  \
        if (code != run.nextFree || !takeRepeatCode<CHAIN>(d, &run))                               \
            break;                                                                                 \
        run.bitAt += WIDTH;                                                                        \
        continue;                                                                                  \
    }                                                                                              \
    if (CHAIN && !inReach(code, run.reachEntry)) {                                                 \
        run.bitAt += (k) * WIDTH;                                                                  \
        break;                                                                                     \
    }                                                                                              \
    e = d->entry[code];                                                                            \
    length = entryLength(e);                                                                       \
    if (__builtin_expect(length > COPY_BYTES, 0)) {                                                \
        run.bitAt += (k) * WIDTH;                                                                  \
        goto longCode;                                                                             \
    }                                                                                              \
    takeString<CHAIN>(d, &run, code, entrySource(e), length)
            LZW_TAKE_CODE_OF_BITS(0);
            LZW_TAKE_CODE_OF_BITS(1);
            LZW_TAKE_CODE_OF_BITS(2);
            LZW_TAKE_CODE_OF_BITS(3);
            if (perLoad > 4) {
                LZW_TAKE_CODE_OF_BITS(4);
            }
#undef LZW_TAKE_CODE_OF_BITS
            run.bitAt += perLoad * WIDTH;
            continue;
        }
        /* A limit set by the output's room: the strings taken since may
         * have left room for more. */
        if (limit < run.stopFree) {
            const uint32_t again = runLimit(&run);
            if (again > limit) {
                limit = again;
                continue;
            }
        }
        if (run.nextFree >= limit)
            break;
        code = codeAt<LSB_FIRST>(in, run.bitAt, WIDTH);
        if (code >= run.nextFree || (CHAIN && !inReach(code, run.reachEntry)))
            break;
        e = d->entry[code];
        length = entryLength(e);
        if (length <= COPY_BYTES) {
            run.bitAt += WIDTH;
            takeString<CHAIN>(d, &run, code, entrySource(e), length);
            continue;
        }
    longCode:
        if (!takeLongCode<CHAIN, WIDTH>(d, &run, code, entrySource(e), length, &limit))
            break;
    }
    *state = run;
}

/* The decoding position one call of decodeCodes carries. */
typedef struct CallState {
    uint64_t bitAt;
    uint32_t width;
    uint32_t threshold;
    uint32_t nextFree;
    int32_t previous;
    uint32_t previousLength;
    uint32_t previousAt;
    uint32_t reachEntry;
    uint32_t at; /* bytes of out written */
} CallState;

/* decodeRun at the current width, up to the next width change, the end of
 * the whole input words and the end of the 12-bit codes. */
template <bool LSB_FIRST, bool CHAIN>
static void decodeRuns(LzwDecoder* d, const uint8_t* in, uint64_t wordEnd, CallState* s,
                       uint8_t* out, uint32_t outLength, uint32_t windowStart, uint32_t reachFrom)
{
    if (s->bitAt >= wordEnd || outLength < COPY_BYTES)
        return;
    uint64_t codes = (wordEnd - s->bitAt + s->width - 1) / s->width;
    uint32_t stopFree = s->width < LZW_MAX_BITS ? s->threshold + 1 : (uint32_t)LZW_CODES;
    if (s->nextFree >= stopFree)
        return;
    if (codes < stopFree - s->nextFree)
        stopFree = s->nextFree + (uint32_t)codes;
    const uintptr_t base = (uintptr_t)out - windowStart;
    CodeRun run;
    run.bitAt = s->bitAt;
    run.put = out + s->at;
    run.previousPut = base + s->previousAt;
    run.previousLength = s->previousLength;
    run.nextFree = s->nextFree;
    run.previous = s->previous;
    run.previousAt = s->previousAt;
    run.streamBias = windowStart - (uint32_t)(uintptr_t)out;
    run.stopFree = stopFree;
    run.reachFrom = reachFrom;
    run.reachEntry = s->reachEntry;
    run.putLimit = out + outLength - COPY_BYTES;
    switch (s->width) {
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
    s->bitAt = run.bitAt;
    s->nextFree = run.nextFree;
    s->previous = run.previous;
    s->previousLength = run.previousLength;
    s->previousAt = (uint32_t)(run.previousPut - base);
    s->at = (uint32_t)(run.put - out);
}

/* The decoding loop for one bit order.  Returns the status; *atIo and
 * *inAtIo are the output and input positions. */
template <bool LSB_FIRST, bool CHAIN>
static int32_t decodeCodes(LzwDecoder* d, const uint8_t* in, uint32_t inLength, int32_t inputEnds,
                           uint8_t* out, uint32_t outLength, uint32_t* atIo, uint32_t* inAtIo,
                           uint32_t windowStart, uint32_t reachFrom)
{
    uint64_t* const entry = d->entry;
    const uintptr_t base = (uintptr_t)out - windowStart;
    CallState s;
    s.width = d->width;
    s.threshold = d->threshold;
    s.nextFree = d->nextFree;
    s.previous = d->previous;
    s.previousLength = d->previousLength;
    s.previousAt = d->previousAt;
    s.reachEntry = d->reachEntry;
    s.at = *atIo;
    /* Codes are read at a bit position; whole words are loaded while 8
     * bytes remain from there. */
    s.bitAt = (uint64_t)*inAtIo * 8 + d->bitOffset;
    const uint64_t inBits = (uint64_t)inLength * 8;
    const uint64_t wordEnd = inLength >= 8 ? (uint64_t)(inLength - 7) * 8 : 0;
    int32_t status = CODEC_OUTPUT_FULL;

    for (;;) {
        if (s.previous >= 0) {
            decodeRuns<LSB_FIRST, CHAIN>(d, in, wordEnd, &s, out, outLength, windowStart,
                                         reachFrom);
            /* A run that ended at the width change goes on at the next width. */
            if (s.nextFree > s.threshold && s.width < LZW_MAX_BITS) {
                s.width++;
                s.threshold = (1u << s.width) - (LSB_FIRST ? 1u : 2u);
                continue;
            }
        }
        const uint32_t at = s.at;
        if (at >= outLength) {
            status = CODEC_OUTPUT_FULL;
            break;
        }
        uint32_t code;
        if (s.bitAt < wordEnd) {
            code = codeAt<LSB_FIRST>(in, s.bitAt, s.width);
        } else if (s.bitAt + s.width <= inBits) {
            code = codeNearEnd<LSB_FIRST>(in, inLength, s.bitAt, s.width);
        } else {
            /* As libtiff: fewer bits than a code left is the end. */
            status = inputEnds ? CODEC_END_OF_DATA : CODEC_NEED_INPUT;
            break;
        }
        s.bitAt += s.width;

        const uint32_t streamHere = windowStart + at;
        const uint32_t nextFree = s.nextFree;
        if (__builtin_expect(code >= nextFree || code - LZW_CLEAR < 2 || s.previous < 0 ||
                                 nextFree >= LZW_CODES,
                             0)) {
            if (code == LZW_END) {
                status = CODEC_END_OF_DATA;
                break;
            }
            if (code == LZW_CLEAR) {
                s.width = LZW_MIN_BITS;
                s.threshold = firstThreshold(LSB_FIRST);
                s.nextFree = LZW_FIRST_CODE;
                s.previous = -1;
                /* The new table's strings are all decoded into this area. */
                s.reachEntry = LZW_FIRST_CODE;
                continue;
            }
            if (s.previous < 0) {
                /* First code of the strip or after a Clear: a plain byte. */
                if (code > 255) {
                    status = CODEC_BAD_DATA;
                    break;
                }
                out[at] = (uint8_t)code;
                s.at = at + 1;
                s.previous = (int32_t)code;
                s.previousAt = streamHere;
                s.previousLength = 1;
                continue;
            }
            if (code > nextFree || nextFree >= LZW_TABLE_LIMIT) {
                status = CODEC_BAD_DATA;
                break;
            }
        }
        /* New entry: the previous string plus the first byte of this one,
         * where the previous string stands.  In the KwKwK case (code ==
         * nextFree) the code names that very entry, whose first byte is
         * the previous string's.  Entries past 4095 cannot be named by
         * 12-bit codes; libtiff counts them up to its table size, and so
         * do we, to end where it ends. */
        if (__builtin_expect(nextFree < LZW_CODES, 1)) {
            uint8_t first;
            if (code < nextFree)
                first = firstByte(d, code, s.reachEntry);
            else if (s.previousAt >= reachFrom)
                first = out[s.previousAt - windowStart];
            else
                first = firstByte(d, (uint32_t)s.previous, s.reachEntry);
            entry[nextFree] = entryWord(base + s.previousAt, s.previousLength + 1);
            d->prefix[nextFree] = (uint16_t)s.previous;
            d->suffix[nextFree] = first;
        }
        if (++s.nextFree > s.threshold && s.width < LZW_MAX_BITS) {
            s.width++;
            s.threshold = (1u << s.width) - (LSB_FIRST ? 1u : 2u);
        }

        const uint32_t length = entryLength(entry[code]);
        s.previous = (int32_t)code;
        s.previousAt = streamHere;
        s.previousLength = length;
        const uint32_t room = outLength - at;
        if (length <= room) {
            writeString(d, code, 0, length, out, at, s.reachEntry);
            s.at = at + length;
        } else {
            writeString(d, code, 0, room, out, at, s.reachEntry);
            s.at = at + room;
            d->pendingCode = (int32_t)code;
            d->pendingDone = room;
            status = CODEC_OUTPUT_FULL;
            break;
        }
    }

    d->bitOffset = (uint32_t)s.bitAt & 7;
    d->width = s.width;
    d->threshold = s.threshold;
    d->nextFree = s.nextFree;
    d->previous = s.previous;
    d->previousLength = s.previousLength;
    d->previousAt = s.previousAt;
    d->reachEntry = s.reachEntry;
    *atIo = s.at;
    *inAtIo = (uint32_t)(s.bitAt >> 3);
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
    /* Entries keep output addresses in their address field. */
    if (!addressFits((uintptr_t)out + outLength))
        return CODEC_BAD_ARGUMENT;
    /* Stream positions are 32-bit; a strip cannot be longer. */
    if ((uint64_t)d->streamAt + (outLength - at) > 0xFFFFFFFFu)
        return CODEC_BAD_DATA;
    /* Stream position of out[0]: earlier output before it is out of reach. */
    const uint32_t windowStart = d->streamAt - at;
    if (!d->keepChain && windowStart != 0)
        return CODEC_BAD_ARGUMENT;
    /* The output in reach: with the same area as the last call, from its
     * start on; in an area elsewhere, only what this call writes. */
    const uintptr_t base = (uintptr_t)out - windowStart;
    uint32_t reachFrom = d->reachFrom;
    if (d->streamAt != 0 && base != d->areaBase) {
        if (!d->keepChain)
            return CODEC_BAD_ARGUMENT;
        reachFrom = d->streamAt;
    } else if (windowStart > reachFrom) {
        reachFrom = windowStart;
    }
    if (reachFrom != d->reachFrom) {
        /* The entries made so far may stand before it: only those made
         * from now on count, the next one only if the last string is in
         * reach. */
        d->reachEntry = d->nextFree + (d->previousAt < reachFrom ? 1u : 0u);
        d->reachFrom = reachFrom;
    }
    d->areaBase = base;
    /* Storage moved since it was made a decoder: the one-byte strings
     * moved with it. */
    if (entrySource(d->entry[0]) != d->bytes)
        pointAtBytes(d);

    int32_t status = CODEC_OUTPUT_FULL;
    if (d->pendingCode >= 0) {
        uint32_t code = (uint32_t)d->pendingCode;
        uint32_t left = entryLength(d->entry[code]) - d->pendingDone;
        uint32_t room = outLength - at;
        uint32_t n = left < room ? left : room;
        writeString(d, code, d->pendingDone, n, out, at, d->reachEntry);
        at += n;
        d->pendingDone += n;
        if (n == left)
            d->pendingCode = -1;
    }
    if (d->pendingCode < 0) {
        if (d->oldStyle)
            status = d->keepChain
                         ? decodeCodes<true, true>(d, in, inLength, inputEnds, out, outLength, &at,
                                                   &inAt, windowStart, reachFrom)
                         : decodeCodes<true, false>(d, in, inLength, inputEnds, out, outLength,
                                                    &at, &inAt, windowStart, reachFrom);
        else
            status = d->keepChain
                         ? decodeCodes<false, true>(d, in, inLength, inputEnds, out, outLength,
                                                    &at, &inAt, windowStart, reachFrom)
                         : decodeCodes<false, false>(d, in, inLength, inputEnds, out, outLength,
                                                     &at, &inAt, windowStart, reachFrom);
    }

    d->streamAt = windowStart + at;
    progress->produced = at;
    progress->consumed = inAt;
    if (status == CODEC_END_OF_DATA || status == CODEC_BAD_DATA)
        d->finalStatus = status;
    return status;
}
