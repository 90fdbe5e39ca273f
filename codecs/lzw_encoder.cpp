/* LZW encoding: the compressor of libtiff (after compress(1)), so the code
 * stream is libtiff's code for code: a fresh table when the codes run out at
 * 4094 or when the compression ratio stops improving at a check point every
 * 10,000 input bytes.
 *
 * Which strings the table holds is fixed by that; how they are found is
 * not, and no one way is fastest on every page, so each fresh table takes
 * the one that suits what the last table met:
 *  - long strings (text, flat areas: few distinct bytes) go through a dense
 *    child table indexed by (byte, prefix code): one load per input byte
 *    and no probing, and a run of one byte is taken in one step.  Its
 *    entries carry the
 *    generation of the table that wrote them, so a fresh table is a new
 *    generation and costs no clearing.  Each byte's part of it is cleared
 *    when a table first reaches it (and again once every GENERATION_LAST
 *    tables), so a page pays only for the bytes it holds;
 *  - short strings (photographs: noise spreads the strings over many
 *    prefixes) go through a root table and a hash.  Every new code leaves
 *    a string of one byte under way, so the next look-up is of a pair of
 *    input bytes: a direct table of 64 K pairs answers it from the input
 *    alone, ahead of the coding chain.  Longer strings go through an
 *    open-addressing hash like libtiff's, which stays in the first levels
 *    of cache where the dense table's scattered entries would miss it on
 *    almost every new string.  It has four times libtiff's 9001 slots: a
 *    lookup seldom meets another string, and each such meeting is a
 *    mispredicted branch.
 * The coding position stays in locals while a call runs. */
#include <string.h>

#include "codecs/lzw.h"

#define CHECK_GAP 10000
#define CODE_LIMIT 4095 /* largest 12-bit code */

/* The hashed table (HASH_SIZE is prime, for the probe sequence of libtiff:
 * step HASH_SIZE - h): a slot holds the string's key (byte << 12) + prefix
 * code + 1 in its top 20 bits and its code in the low 12, so one load both
 * tests and gives the code.  No key is 0 (the largest prefix is 4093), so
 * 0 is a free slot.  A fresh table frees the slots the last one used,
 * which the table lists. */
#define HASH_SIZE 36007
#define HASH_SHIFT 7 /* 15 - 8: spreads the byte over the slots */
#define SLOT_EMPTY 0u
#define SLOT_CODE_BITS 12
#define SLOT_CODE_MASK 0xFFFu
#define SWEEP_FRACTION 32 /* a table that used more than 1/32 of the slots clears them all */
/* The root table: the strings of two bytes, indexed directly by the pair
 * first | second << 8.  An entry holds the code below a tag of the table
 * that wrote it (1 .. ROOT_TAG_LAST; 0: never written), so an entry of an
 * earlier table fails the one comparison that finds the string, and a
 * fresh table costs no clearing, except once every ROOT_TAG_LAST tables. */
#define ROOT_TAG_LAST 15u
#define ROOT_SPARE 0x10000u /* an entry for stores that do not count */

/* The dense table: an entry holds the generation above the child's 12-bit
 * code, so an entry of the current generation minus that generation's
 * base is the child's code, and one written by an older generation (or
 * never written: 0) comes out at or above LZW_CODES.  Indexed (byte << 12)
 * + prefix code: the children of one byte lie together, which keeps the
 * few bytes of a text page in a few lines of cache. */
#define CHILD_ENTRIES (256u * LZW_CODES)
#define GENERATION_LAST 0xFFFFFu
/* The children of byte c, cleared when their epoch is not the table's. */
#define CHILD_ROW(c) ((c) << LZW_MAX_BITS)

/* Input bytes per code at or above which the next table is dense. */
#define DENSE_BYTES_PER_CODE 4

/* The bit writer. */
typedef struct LzwBits {
    uint64_t buffer;  /* bits not yet written, the low `count` ones */
    uint32_t count;   /* 0 .. 7 between calls */
    int32_t outCount; /* code bits written since the table was emptied */
} LzwBits;

/* The coding position, copied into locals while a call runs. */
typedef struct LzwCoding {
    int32_t current; /* code of the string under way, -1 at the strip start */
    uint32_t width;
    uint32_t maxCode; /* the width grows when nextFree passes it */
    uint32_t nextFree;
    uint32_t dense;      /* 1: the dense table is in use, 0: the hashed one */
    uint32_t generation; /* of the dense table, 1 .. GENERATION_LAST */
    uint32_t epoch;      /* of the dense table's rows: 1 + the times generations ran out */
    int32_t checkPoint;
    int32_t bestRatio;
    int32_t inCount; /* bytes taken since the table was emptied */
    LzwBits bits;
    uint32_t hashedUsed; /* slots the hashed table has taken, listed in `used` */
    uint32_t runLength;  /* current is runByte repeated runLength times; 0: not known */
    uint32_t runByte;
    uint32_t rootTag; /* of the hashed table's root entries */
} LzwCoding;

/* The strings of one byte repeated that the dense table holds, so that a
 * run of that byte in the input (a text page's paper, a flat area) is
 * walked in one step instead of one lookup per byte: runs[b].codes[n] is
 * the code of b repeated n times, for n = 2 .. runs[b].longest, valid
 * while runs[b].generation is the dense table's. */
typedef struct LzwRuns {
    uint32_t generation;
    uint32_t longest;
    uint16_t codes[LZW_CODES];
} LzwRuns;

struct LzwEncoder {
    LzwCoding coding;
    uint16_t roots[ROOT_SPARE + 1];
    uint32_t slots[HASH_SIZE + 1]; /* and a spare for stores that do not count */
    uint32_t used[LZW_CODES];
    uint32_t rowEpochs[256]; /* of each byte's row of children */
    uint32_t children[CHILD_ENTRIES];
    LzwRuns runs[256];
};

/* Forgets every dense table's strings at once. */
static void newEpoch(LzwEncoder* e, LzwCoding* s)
{
    s->epoch++;
    for (uint32_t b = 0; b < 256; b++)
        e->runs[b].generation = 0;
    s->generation = 0;
}

/* A fresh table, found the way that suits the strings the last one held. */
static void emptyTable(LzwEncoder* e, LzwCoding* s)
{
    /* Many scattered slots are cleared faster in one sweep. */
    if (s->hashedUsed > HASH_SIZE / SWEEP_FRACTION)
        memset(e->slots, 0, sizeof e->slots);
    else
        for (uint32_t k = 0; k < s->hashedUsed; k++)
            e->slots[e->used[k]] = SLOT_EMPTY;
    s->hashedUsed = 0;
    const uint32_t codes = s->nextFree > LZW_FIRST_CODE ? s->nextFree - LZW_FIRST_CODE : 0;
    s->dense = (uint32_t)s->inCount >= DENSE_BYTES_PER_CODE * codes;
    if (s->dense) {
        if (s->generation >= GENERATION_LAST)
            newEpoch(e, s);
        s->generation++;
    } else if (s->rootTag >= ROOT_TAG_LAST) {
        memset(e->roots, 0, sizeof e->roots);
        s->rootTag = 1;
    } else {
        s->rootTag++;
    }
    s->nextFree = LZW_FIRST_CODE;
    s->bestRatio = 0;
    s->inCount = 0;
    s->bits.outCount = 0;
}

uint32_t lzwEncodeBound(uint32_t inputLength)
{
    /* One code of at most 12 bits per input byte, one Clear code per table
     * (each holds at least 3,836 codes or 10,000 bytes), and the finish. */
    uint64_t codes = (uint64_t)inputLength + inputLength / 1024 + 8;
    uint64_t bytes = (codes * 12 + 7) / 8 + 8;
    return bytes > 0xFFFFFFFFu ? 0 : (uint32_t)bytes;
}

uint32_t lzwEncoderStateSize(void)
{
    return (uint32_t)sizeof(LzwEncoder);
}

LzwEncoder* lzwEncoderInit(void* storage, uint32_t size)
{
    if (!storage || size < sizeof(LzwEncoder) || (uintptr_t)storage % CODEC_STATE_ALIGNMENT != 0)
        return 0;
    LzwEncoder* e = (LzwEncoder*)storage;
    /* The dense table's rows are cleared as tables reach them, so a page
     * touches only the parts its strings use. */
    memset(&e->coding, 0, sizeof e->coding);
    memset(e->slots, 0, sizeof e->slots);
    memset(e->roots, 0, sizeof e->roots);
    memset(e->rowEpochs, 0, sizeof e->rowEpochs);
    newEpoch(e, &e->coding);
    lzwEncoderStart(e);
    return e;
}

void lzwEncoderStart(LzwEncoder* e)
{
    LzwCoding* s = &e->coding;
    s->current = -1;
    s->width = LZW_MIN_BITS;
    s->maxCode = (1u << LZW_MIN_BITS) - 1;
    s->checkPoint = CHECK_GAP;
    s->bits.buffer = 0;
    s->bits.count = 0;
    s->runLength = 0;
    emptyTable(e, s);
}

/* Room a code needs at out + *at: a whole word is stored every time. */
#define CODE_STORE_BYTES 4

/* Appends `width` bits of code (0 bits: nothing), MSB first.  A word is
 * stored every time and only counts when 32 bits were due, so no branch
 * depends on where the bits stand; the caller keeps CODE_STORE_BYTES of
 * room at out + *at. */
static inline void putBits(LzwBits* b, uint32_t code, uint32_t width, uint8_t* out, uint32_t* at)
{
    b->buffer = (b->buffer << width) | code;
    b->count += width;
    b->outCount += (int32_t)width;
    const uint32_t full = b->count >= 32;
    b->count -= full << 5;
    const uint32_t word = (uint32_t)(b->buffer >> b->count);
    const uint8_t bytes[CODE_STORE_BYTES] = {(uint8_t)(word >> 24), (uint8_t)(word >> 16),
                                             (uint8_t)(word >> 8), (uint8_t)word};
    memcpy(out + *at, bytes, CODE_STORE_BYTES);
    *at += full << 2;
}

static inline void putCode(LzwCoding* s, uint32_t code, uint8_t* out, uint32_t* at)
{
    putBits(&s->bits, code, s->width, out, at);
}

/* Writes the whole bytes among the pending bits. */
static inline void flushBytes(LzwCoding* s, uint8_t* out, uint32_t* at)
{
    while (s->bits.count >= 8) {
        s->bits.count -= 8;
        out[(*at)++] = (uint8_t)(s->bits.buffer >> s->bits.count);
    }
    s->bits.buffer &= (1u << s->bits.count) - 1;
}

static void restartTable(LzwEncoder* e, LzwCoding* s, uint8_t* out, uint32_t* at)
{
    emptyTable(e, s);
    putCode(s, LZW_CLEAR, out, at);
    s->width = LZW_MIN_BITS;
    s->maxCode = (1u << LZW_MIN_BITS) - 1;
}

static int32_t currentRatio(const LzwCoding* s)
{
    if (s->inCount > 0x007FFFFF) {
        int32_t scaled = s->bits.outCount >> 8;
        return scaled == 0 ? 0x7FFFFFFF : s->inCount / scaled;
    }
    if (s->bits.outCount == 0)
        return 0x7FFFFFFF;
    return (int32_t)(((int64_t)s->inCount << 8) / s->bits.outCount);
}

/* A new string's code went out: grow the width, or start a fresh table
 * when the codes run out or the ratio stopped improving. */
static void afterNewCode(LzwEncoder* e, LzwCoding* s, uint8_t* out, uint32_t* at)
{
    if (s->nextFree == CODE_LIMIT - 1) {
        restartTable(e, s, out, at);
    } else if (s->nextFree > s->maxCode) {
        s->width++;
        s->maxCode = (1u << s->width) - 1;
    } else if (s->inCount >= s->checkPoint) {
        s->checkPoint = s->inCount + CHECK_GAP;
        int32_t ratio = currentRatio(s);
        if (ratio <= s->bestRatio)
            restartTable(e, s, out, at);
        else
            s->bestRatio = ratio;
    }
}

/* Where a run of the coding loop stands. */
typedef struct LzwRun {
    uint32_t current; /* code of the string under way */
    int32_t inBase;   /* the byte at i is the (inBase + i + 1)th since the reset */
} LzwRun;

/* Events after a new code: due when the width grows, the codes run out or
 * the ratio is checked. */
static inline int32_t eventDue(const LzwCoding* s, int32_t inCount)
{
    return s->nextFree > s->maxCode || inCount >= s->checkPoint || s->nextFree == CODE_LIMIT - 1;
}

/* The same events as positions a coding loop compares against: the first
 * free code at which one is due, and the input index i (inCount being
 * run->inBase + i) from which the ratio check is. */
static inline uint32_t eventCode(const LzwCoding* s)
{
    return s->maxCode + 1 < CODE_LIMIT - 1 ? s->maxCode + 1 : CODE_LIMIT - 1;
}

static inline int64_t checkIndex(const LzwCoding* s, const LzwRun* run)
{
    return (int64_t)s->checkPoint - run->inBase;
}

/* Bytes equal to b from in[i], at most limit of them. */
static inline uint32_t runOf(const uint8_t* in, uint32_t i, uint32_t limit, uint32_t b)
{
    const uint64_t pattern = 0x0101010101010101ull * b;
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t word;
        memcpy(&word, in + i + n, 8);
        const uint64_t differ = word ^ pattern;
        if (differ) /* the first differing byte: the lowest, little-endian */
            return n + (uint32_t)__builtin_ctzll(differ) / 8;
        n += 8;
    }
    while (n < limit && in[i + n] == b)
        n++;
    return n;
}

/* The repeats of byte b the current dense table holds; b once when the
 * record belongs to an older table. */
static inline LzwRuns* runsOf(LzwEncoder* e, uint32_t generation, uint32_t b)
{
    LzwRuns* runs = &e->runs[b];
    if (runs->generation != generation) {
        runs->generation = generation;
        runs->longest = 1;
        runs->codes[1] = (uint16_t)b;
    }
    return runs;
}

/* Bytes a run must hold ahead of a new string for the coder to take it in
 * one step: a shorter run costs less through the table. */
#define RUN_AHEAD 4

/* The current string is b repeated run->length times and in[i] is b: takes
 * as many more b as the table's strings reach in one step, and returns
 * where the coding goes on.  What it takes are all table hits, so nothing
 * is written; the string stops either where the input's run ends (or the
 * input), or one byte short of a repeat the table does not hold yet, which
 * the next lookup then misses and adds. */
static inline uint32_t takeRun(LzwEncoder* e, uint32_t generation, uint32_t* current,
                               uint32_t* runLength, uint32_t b, const uint8_t* in, uint32_t i,
                               uint32_t inLength)
{
    const LzwRuns* runs = runsOf(e, generation, b);
    if (*runLength >= runs->longest)
        return i;
    const uint32_t reach = runs->longest - *runLength; /* more b the table holds */
    const uint32_t limit = inLength - i < reach ? inLength - i : reach;
    const uint32_t n = runOf(in, i, limit, b);
    *runLength += n;
    *current = runs->codes[*runLength];
    return i + n;
}

/* Codes in[i ..) through the dense table until the input ends or a fresh
 * table is started; returns where it stopped. */
static uint32_t codeDense(LzwEncoder* e, LzwCoding* s, LzwRun* run, const uint8_t* in, uint32_t i,
                          uint32_t inLength, uint8_t* out, uint32_t* outAt)
{
    uint32_t* const children = e->children;
    const uint32_t generation = s->generation;
    const uint32_t base = generation << LZW_MAX_BITS;
    uint32_t current = run->current;
    /* In plain locals: the output bytes could alias the state. */
    uint32_t position = *outAt;
    LzwBits bits = s->bits;
    uint32_t nextFree = s->nextFree;
    uint32_t width = s->width;
    uint32_t runLength = s->runLength;
    uint32_t runByte = s->runByte;
    if (runLength > 0 && i < inLength && in[i] == runByte)
        i = takeRun(e, generation, &current, &runLength, runByte, in, i, inLength);
    const uint32_t epoch = s->epoch;
    uint32_t* const rowEpochs = e->rowEpochs;
    for (; i < inLength; i++) {
        const uint32_t c = in[i];
        if (__builtin_expect(rowEpochs[c] != epoch, 0)) {
            memset(children + CHILD_ROW(c), 0, LZW_CODES * sizeof *children);
            rowEpochs[c] = epoch;
        }
        const uint32_t slot = CHILD_ROW(c) | current;
        const uint32_t child = children[slot] - base;
        if (child < LZW_CODES) {
            current = child;
            /* Still runByte repeated, one more time; or no run at all. */
            const uint32_t repeat = (c == runByte) & (runLength != 0);
            runLength = (runLength + 1) & (0u - repeat);
            continue;
        }
        putBits(&bits, current, width, out, &position);
        children[slot] = base | nextFree;
        if (runLength > 0 && c == runByte) {
            /* current was c repeated runLength times: one more is the new
             * string, the next repeat when the record reached current. */
            LzwRuns* runs = runsOf(e, generation, c);
            if (runs->longest == runLength) {
                runs->codes[runLength + 1] = (uint16_t)nextFree;
                runs->longest = runLength + 1;
            }
        }
        nextFree++;
        current = c;
        runLength = 1;
        runByte = c;
        s->nextFree = nextFree;
        if (eventDue(s, run->inBase + (int32_t)i + 1)) {
            s->inCount = run->inBase + (int32_t)i + 1;
            s->bits = bits;
            const uint32_t dense = s->dense;
            afterNewCode(e, s, out, &position);
            run->inBase = s->inCount - (int32_t)i - 1;
            bits = s->bits;
            width = s->width;
            nextFree = s->nextFree;
            if (s->generation != generation || s->dense != dense) {
                i++;
                break;
            }
        }
        if (i + RUN_AHEAD < inLength) {
            uint32_t ahead;
            memcpy(&ahead, in + i + 1, RUN_AHEAD);
            if (ahead == c * 0x01010101u)
                i = takeRun(e, generation, &current, &runLength, c, in, i + 1, inLength) - 1;
        }
    }
    s->bits = bits;
    s->nextFree = nextFree;
    s->runLength = runLength;
    s->runByte = runByte;
    run->current = current;
    *outAt = position;
    return i;
}

/* Codes in[i ..) through the root table and the hashed one, libtiff's
 * probe sequence, until the input ends or a fresh table is started;
 * returns where it stopped.  Two states: the string under way is one byte
 * (every new code leaves it so: its look-up needs nothing but the input)
 * or a longer one. */
static __attribute__((noinline)) uint32_t codeHashed(LzwEncoder* e, LzwCoding* s, LzwRun* run,
                                                     const uint8_t* in, uint32_t i,
                                                     uint32_t inLength, uint8_t* out,
                                                     uint32_t* outAt)
{
    /* The tables are reached through e: one register for all three. */
    uint32_t current = run->current;
    /* In plain locals: the output bytes could alias the state. */
    uint32_t position = *outAt;
    LzwBits bits = s->bits;
    uint32_t nextFree = s->nextFree;
    uint32_t taken = s->hashedUsed;
    uint32_t width = s->width;
    uint32_t dueCode = eventCode(s);
    int64_t dueIndex = checkIndex(s, run);
    uint32_t tag = s->rootTag;
    uint32_t tagBits = tag << SLOT_CODE_BITS;
    uint32_t c;
    if (current >= LZW_FIRST_CODE)
        goto longer;
oneByte:
    /* current is a byte, in[i - 1]: the pair (current, in[i]) names the
     * string.  Most strings of a photograph end after one or two bytes,
     * and which of the two is a coin toss for the branch predictor, so
     * both are coded without a branch: the pair's code if the table holds
     * the pair and the hash has nothing at the slot of (pair, in[i + 1]),
     * else the byte alone; stores of the case not taken go to spare
     * entries.  A longer string, or a slot some other string holds, takes
     * the general way below. */
    while (i + 1 < inLength) {
        const uint32_t b1 = in[i];
        const uint32_t b2 = in[i + 1];
        const uint32_t pair = current | b1 << 8;
        const uint32_t entry = e->roots[pair];
        const uint32_t code = entry & SLOT_CODE_MASK;
        const uint32_t paired = (entry >> SLOT_CODE_BITS) == tag;
        const uint32_t tagged = ((b2 << LZW_MAX_BITS) + code + 1) << SLOT_CODE_BITS;
        const uint32_t h = (b2 << HASH_SHIFT) ^ code;
        const uint32_t slot = e->slots[h];
        if (__builtin_expect(paired & (slot != SLOT_EMPTY), 0)) {
            /* The string goes on: mostly pair + in[i + 1], found at once. */
            const uint32_t hit = (slot & ~SLOT_CODE_MASK) == tagged;
            current = hit ? slot & SLOT_CODE_MASK : code;
            i += 1 + hit;
            goto longer;
        }
        /* Selected by masks: a conditional would be compiled as the very
         * branch this avoids. */
        const uint32_t both = 0u - paired; /* all ones when the pair is the string */
        putBits(&bits, current ^ ((code ^ current) & both), width, out, &position);
        e->roots[pair ^ ((pair ^ ROOT_SPARE) & both)] = (uint16_t)(tagBits | nextFree);
        e->slots[HASH_SIZE ^ ((HASH_SIZE ^ h) & both)] = tagged | nextFree;
        e->used[taken] = h;
        taken += paired;
        c = b1 ^ ((b1 ^ b2) & both);
        i += paired;
        goto added;
    }
    while (i < inLength) {
        c = in[i];
        const uint32_t pair = current | c << 8;
        const uint32_t entry = e->roots[pair];
        if ((entry >> SLOT_CODE_BITS) == tag) {
            current = entry & SLOT_CODE_MASK;
            i++;
            goto longer;
        }
        putBits(&bits, current, width, out, &position);
        e->roots[pair] = (uint16_t)(tagBits | nextFree);
        goto added;
    }
    goto done;
longer:
    while (i < inLength) {
        c = in[i];
        const uint32_t tagged = ((c << LZW_MAX_BITS) + current + 1) << SLOT_CODE_BITS;
        int32_t h = (int32_t)((c << HASH_SHIFT) ^ current);
        uint32_t slot = e->slots[h];
        if ((slot & ~SLOT_CODE_MASK) == tagged) {
            current = slot & SLOT_CODE_MASK;
            i++;
            continue;
        }
        if (slot != SLOT_EMPTY) {
            const int32_t step = h == 0 ? 1 : HASH_SIZE - h;
            int32_t found = 0;
            do {
                h -= step;
                if (h < 0)
                    h += HASH_SIZE;
                slot = e->slots[h];
                if ((slot & ~SLOT_CODE_MASK) == tagged) {
                    found = 1;
                    break;
                }
            } while (slot != SLOT_EMPTY);
            if (found) {
                current = slot & SLOT_CODE_MASK;
                i++;
                continue;
            }
        }
        putBits(&bits, current, width, out, &position);
        e->slots[h] = tagged | nextFree;
        e->used[taken++] = (uint32_t)h;
        goto added;
    }
    goto done;
added:
    /* A new string's code went out; the next string starts at c. */
    nextFree++;
    current = c;
    i++;
    if (nextFree >= dueCode || (int64_t)i >= dueIndex) {
        s->nextFree = nextFree;
        s->inCount = run->inBase + (int32_t)i;
        s->bits = bits;
        s->hashedUsed = taken;
        const uint32_t dense = s->dense;
        uint32_t at = position; /* position itself stays in a register */
        afterNewCode(e, s, out, &at);
        position = at;
        run->inBase = s->inCount - (int32_t)i;
        bits = s->bits;
        taken = s->hashedUsed;
        width = s->width;
        const uint32_t fresh = s->nextFree < nextFree;
        nextFree = s->nextFree;
        dueCode = eventCode(s);
        dueIndex = checkIndex(s, run);
        tag = s->rootTag;
        tagBits = tag << SLOT_CODE_BITS;
        if (fresh && s->dense != dense)
            goto done;
    }
    goto oneByte;
done:
    s->bits = bits;
    s->nextFree = nextFree;
    s->hashedUsed = taken;
    /* A root code is its byte once; of a longer string nothing is known. */
    s->runLength = current < 256 ? 1 : 0;
    s->runByte = current;
    run->current = current;
    *outAt = position;
    return i;
}

CodecStatus lzwEncode(LzwEncoder* e, const uint8_t* in, uint32_t inLength, uint8_t* out,
                      uint32_t outLength, uint32_t* outPosition)
{
    uint32_t at = *outPosition;
    uint32_t bound = lzwEncodeBound(inLength);
    if (at > outLength || bound == 0 || outLength - at < bound)
        return CODEC_BAD_ARGUMENT;
    if (inLength == 0)
        return CODEC_OK;
    LzwCoding s = e->coding;
    uint32_t i = 0;
    if (s.current < 0) {
        putCode(&s, LZW_CLEAR, out, &at);
        s.current = in[i++];
        s.inCount++;
        s.runLength = 1;
        s.runByte = (uint32_t)s.current;
    }
    LzwRun run = {(uint32_t)s.current, s.inCount - (int32_t)i};
    while (i < inLength)
        i = s.dense ? codeDense(e, &s, &run, in, i, inLength, out, &at)
                    : codeHashed(e, &s, &run, in, i, inLength, out, &at);
    s.inCount = run.inBase + (int32_t)inLength;
    s.current = (int32_t)run.current;
    flushBytes(&s, out, &at);
    e->coding = s;
    *outPosition = at;
    return CODEC_OK;
}

CodecStatus lzwEncoderFinish(LzwEncoder* e, uint8_t* out, uint32_t outLength, uint32_t* outPosition)
{
    uint32_t at = *outPosition;
    if (at > outLength || outLength - at < LZW_FINISH_ROOM)
        return CODEC_BAD_ARGUMENT;
    LzwCoding* s = &e->coding;
    if (s->current >= 0) {
        putCode(s, (uint32_t)s->current, out, &at);
        s->current = -1;
        /* The decoder adds one more entry for that code before it reads the
         * end code: follow its width (and its table reset at 4094), or the
         * end code would be read with the wrong width. */
        uint32_t nextFree = s->nextFree + 1;
        if (nextFree == CODE_LIMIT - 1) {
            putCode(s, LZW_CLEAR, out, &at);
            s->width = LZW_MIN_BITS;
        } else if (nextFree > s->maxCode && s->width < LZW_MAX_BITS) {
            s->width++;
        }
    }
    putCode(s, LZW_END, out, &at);
    flushBytes(s, out, &at);
    if (s->bits.count > 0)
        out[at++] = (uint8_t)(s->bits.buffer << (8 - s->bits.count));
    s->bits.buffer = 0;
    s->bits.count = 0;
    *outPosition = at;
    return CODEC_OK;
}
