/* Decoding tables of the fax codec, made at compile time from the code
 * lists of ccitt_codes.h: read-only, shared by every thread, no set-up.
 *
 * A run code is found in two steps: the next kPrimaryBits coded bits index
 * the primary table; the few codes longer than that share a prefix whose
 * entry escapes to a block of the secondary table, indexed by the bits that
 * follow the prefix. */
#ifndef VX_FAX_FAX_TABLES_H
#define VX_FAX_FAX_TABLES_H

#include <stdint.h>

#include "fax/ccitt_codes.h"

enum FaxEntryKind : uint8_t {
    FAX_ENTRY_INVALID = 0, /* no code begins with these bits */
    FAX_ENTRY_TERMINATING, /* run 0..63: the run ends here */
    FAX_ENTRY_MAKEUP,      /* run of 64..2560: more codes follow */
    FAX_ENTRY_EOL,         /* the end-of-line code */
    FAX_ENTRY_ESCAPE,      /* longer code: `value` is the secondary block */
};

typedef struct FaxEntry {
    uint16_t value; /* run length, mode, or secondary block */
    uint8_t length; /* code length in bits */
    uint8_t kind;   /* FaxEntryKind */
} FaxEntry;

template <int PrimaryBits, int SecondaryBits, int MaxBlocks> struct FaxRunTable {
    static constexpr int kPrimaryBits = PrimaryBits;
    static constexpr int kSecondaryBits = SecondaryBits;
    FaxEntry primary[1 << PrimaryBits];
    FaxEntry secondary[MaxBlocks << SecondaryBits];
    int blocks;
};

template <int P, int S, int B>
constexpr void faxPlaceCode(FaxRunTable<P, S, B>& table, uint32_t bits, int length, FaxEntry entry)
{
    entry.length = (uint8_t)length;
    if (length <= P) {
        uint32_t first = bits << (P - length);
        for (uint32_t i = 0; i < (1u << (P - length)); i++)
            table.primary[first + i] = entry;
        return;
    }
    uint32_t prefix = bits >> (length - P);
    if (table.primary[prefix].kind != FAX_ENTRY_ESCAPE) {
        table.primary[prefix] = FaxEntry{(uint16_t)table.blocks, (uint8_t)P, FAX_ENTRY_ESCAPE};
        table.blocks++;
    }
    int rest = length - P;
    uint32_t low = bits & ((1u << rest) - 1);
    uint32_t base = ((uint32_t)table.primary[prefix].value << S) + (low << (S - rest));
    for (uint32_t i = 0; i < (1u << (S - rest)); i++)
        table.secondary[base + i] = entry;
}

template <int P, int S, int B>
constexpr FaxRunTable<P, S, B> faxBuildRunTable(const CcittCode* terminating,
                                                const CcittCode* makeUp)
{
    FaxRunTable<P, S, B> table{};
    for (int i = 0; i < CCITT_TERMINATING_COUNT; i++)
        faxPlaceCode(table, terminating[i].bits, terminating[i].length,
                     FaxEntry{(uint16_t)i, 0, FAX_ENTRY_TERMINATING});
    for (int i = 0; i < CCITT_MAKEUP_COUNT; i++)
        faxPlaceCode(table, makeUp[i].bits, makeUp[i].length,
                     FaxEntry{(uint16_t)((i + 1) * CCITT_MAKEUP_STEP), 0, FAX_ENTRY_MAKEUP});
    for (int i = 0; i < CCITT_EXTENDED_MAKEUP_COUNT; i++)
        faxPlaceCode(table, kCcittExtendedMakeUp[i].bits, kCcittExtendedMakeUp[i].length,
                     FaxEntry{(uint16_t)(CCITT_FIRST_EXTENDED_MAKEUP + i * CCITT_MAKEUP_STEP), 0,
                              FAX_ENTRY_MAKEUP});
    faxPlaceCode(table, CCITT_EOL_BITS, CCITT_EOL_LENGTH, FaxEntry{0, 0, FAX_ENTRY_EOL});
    return table;
}

/* White codes are at most 12 bits (EOL included), black codes 13. */
typedef FaxRunTable<9, 3, 8> FaxWhiteTable;
typedef FaxRunTable<8, 5, 16> FaxBlackTable;

inline constexpr FaxWhiteTable kFaxWhiteTable =
    faxBuildRunTable<9, 3, 8>(kCcittWhiteTerminating, kCcittWhiteMakeUp);
inline constexpr FaxBlackTable kFaxBlackTable =
    faxBuildRunTable<8, 5, 16>(kCcittBlackTerminating, kCcittBlackMakeUp);

/* 2D mode codes are at most 7 bits; `value` is the CcittMode. */
#define FAX_MODE_BITS 7

struct FaxModeTable {
    FaxEntry entries[1 << FAX_MODE_BITS];
};

constexpr FaxModeTable faxBuildModeTable()
{
    FaxModeTable table{};
    for (int m = 0; m < CCITT_MODE_COUNT; m++) {
        int length = kCcittModeCodes[m].length;
        uint32_t first = (uint32_t)kCcittModeCodes[m].bits << (FAX_MODE_BITS - length);
        for (uint32_t i = 0; i < (1u << (FAX_MODE_BITS - length)); i++)
            table.entries[first + i] =
                FaxEntry{(uint16_t)m, (uint8_t)length, FAX_ENTRY_TERMINATING};
    }
    return table;
}

inline constexpr FaxModeTable kFaxModeTable = faxBuildModeTable();

/* Two terminating codes of opposite colours, both resolved by one lookup
 * of the next FAX_PAIR_BITS bits: the commonest pattern of text rows coded
 * one-dimensionally and of horizontal mode.  An entry packs the code
 * lengths' sum (0: the bits begin no such pair), the white run and the
 * black run into 16 bits, small enough for the tables to stay in cache. */
#define FAX_PAIR_BITS 13

typedef uint16_t FaxPairEntry;

static inline int32_t faxPairLength(FaxPairEntry e)
{
    return e >> 12;
}
static inline int32_t faxPairWhite(FaxPairEntry e)
{
    return (e >> 6) & 63;
}
static inline int32_t faxPairBlack(FaxPairEntry e)
{
    return e & 63;
}

struct FaxPairTable {
    FaxPairEntry entries[1 << FAX_PAIR_BITS];
};

/* blackFirst: a black code, then a white one (horizontal mode from a black
 * a0); otherwise white, then black. */
constexpr FaxPairTable faxBuildPairTable(bool blackFirst)
{
    FaxPairTable table{};
    const CcittCode* firstCodes = blackFirst ? kCcittBlackTerminating : kCcittWhiteTerminating;
    const CcittCode* secondCodes = blackFirst ? kCcittWhiteTerminating : kCcittBlackTerminating;
    for (int f = 0; f < CCITT_TERMINATING_COUNT; f++) {
        for (int t = 0; t < CCITT_TERMINATING_COUNT; t++) {
            const int length = firstCodes[f].length + secondCodes[t].length;
            if (length > FAX_PAIR_BITS)
                continue;
            const uint32_t code =
                ((uint32_t)firstCodes[f].bits << secondCodes[t].length) | secondCodes[t].bits;
            const uint32_t first = code << (FAX_PAIR_BITS - length);
            const int white = blackFirst ? t : f, black = blackFirst ? f : t;
            const FaxPairEntry entry = (FaxPairEntry)(length << 12 | white << 6 | black);
            for (uint32_t i = 0; i < (1u << (FAX_PAIR_BITS - length)); i++)
                table.entries[first + i] = entry;
        }
    }
    return table;
}

inline constexpr FaxPairTable kFaxPairTable = faxBuildPairTable(false);
inline constexpr FaxPairTable kFaxBlackPairTable = faxBuildPairTable(true);

/* Strings of the three commonest 2D codes (V0 "1", VR1 "011", VL1 "010"),
 * up to FAX_VERTICAL_STRING_LANES of them resolved by one lookup of the next
 * FAX_VERTICAL_STRING_BITS bits.  Each puts a1 on b1 moved by -1, 0 or +1;
 * on text whose strokes slant, row after row is mostly such strings, so
 * one lookup takes several changes.  An entry packs the code count (0: the
 * bits do not begin with one of those codes), the bits they take and each
 * code's offset + 1 in two bits. */
#define FAX_VERTICAL_STRING_BITS 12
#define FAX_VERTICAL_STRING_LANES 4

typedef uint16_t FaxVerticalString;

static inline int32_t faxStringCount(FaxVerticalString e)
{
    return e & 7;
}
static inline int32_t faxStringLength(FaxVerticalString e)
{
    return (e >> 3) & 15;
}
/* The offset of code j (0 .. count - 1) from its b1: -1, 0 or +1. */
static inline int32_t faxStringOffset(FaxVerticalString e, int32_t j)
{
    return (int32_t)((e >> (7 + 2 * j)) & 3) - 1;
}

struct FaxVerticalStringTable {
    FaxVerticalString entries[1 << FAX_VERTICAL_STRING_BITS];
};

constexpr FaxVerticalStringTable faxBuildVerticalStringTable()
{
    FaxVerticalStringTable table{};
    for (uint32_t bits = 0; bits < (1u << FAX_VERTICAL_STRING_BITS); bits++) {
        int count = 0, used = 0;
        uint32_t offsets = 0;
        while (count < FAX_VERTICAL_STRING_LANES) {
            const int left = FAX_VERTICAL_STRING_BITS - used;
            const uint32_t next3 = left >= 3 ? (bits >> (left - 3)) & 7 : 0;
            int length = 0, offset = 0;
            if (left >= 1 && ((bits >> (left - 1)) & 1)) {
                length = 1; /* V0 */
            } else if (left >= 3 && next3 == 3) {
                length = 3; /* VR1 */
                offset = 1;
            } else if (left >= 3 && next3 == 2) {
                length = 3; /* VL1 */
                offset = -1;
            } else {
                break;
            }
            offsets |= (uint32_t)(offset + 1) << (2 * count);
            used += length;
            count++;
        }
        table.entries[bits] = (FaxVerticalString)(offsets << 7 | (uint32_t)used << 3 |
                                                  (uint32_t)count);
    }
    return table;
}

inline constexpr FaxVerticalStringTable kFaxVerticalStringTable = faxBuildVerticalStringTable();

/* The four offsets of an entry's offset field (bits 7 .. 14) as 32-bit
 * lanes, for adding them to four reference elements at once, and the bits
 * the first k codes take (V0 one, VR1 and VL1 three), for taking the part
 * of a string that fits. */
struct FaxStringOffsets {
    alignas(16) int32_t lanes[256][FAX_VERTICAL_STRING_LANES];
    uint8_t prefixBits[256][FAX_VERTICAL_STRING_LANES + 1];
};

constexpr FaxStringOffsets faxBuildStringOffsets()
{
    FaxStringOffsets table{};
    for (int field = 0; field < 256; field++) {
        int bits = 0;
        for (int j = 0; j < FAX_VERTICAL_STRING_LANES; j++) {
            const int offset = ((field >> (2 * j)) & 3) - 1;
            table.lanes[field][j] = offset;
            bits += offset == 0 ? 1 : 3;
            table.prefixBits[field][j + 1] = (uint8_t)bits;
        }
    }
    return table;
}

inline constexpr FaxStringOffsets kFaxStringOffsets = faxBuildStringOffsets();

static inline int32_t faxStringOffsetField(FaxVerticalString e)
{
    return e >> 7;
}

#endif
