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
    FAX_ENTRY_INVALID = 0,   /* no code begins with these bits */
    FAX_ENTRY_TERMINATING,   /* run 0..63: the run ends here */
    FAX_ENTRY_MAKEUP,        /* run of 64..2560: more codes follow */
    FAX_ENTRY_EOL,           /* the end-of-line code */
    FAX_ENTRY_ESCAPE,        /* longer code: `value` is the secondary block */
};

typedef struct FaxEntry {
    uint16_t value;   /* run length, mode, or secondary block */
    uint8_t length;   /* code length in bits */
    uint8_t kind;     /* FaxEntryKind */
} FaxEntry;

template <int PrimaryBits, int SecondaryBits, int MaxBlocks>
struct FaxRunTable {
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
                     FaxEntry{(uint16_t)(1792 + i * CCITT_MAKEUP_STEP), 0, FAX_ENTRY_MAKEUP});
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
            table.entries[first + i] = FaxEntry{(uint16_t)m, (uint8_t)length, FAX_ENTRY_TERMINATING};
    }
    return table;
}

inline constexpr FaxModeTable kFaxModeTable = faxBuildModeTable();

/* A white terminating code followed by a black terminating code, both
 * resolved by one lookup of the next FAX_PAIR_BITS bits: the commonest
 * pattern of text rows coded one-dimensionally (and of horizontal mode
 * from a white a0).  `length` is 0 where the bits begin no such pair. */
#define FAX_PAIR_BITS 13

typedef struct FaxPairEntry {
    uint8_t white;    /* run 0..63 */
    uint8_t black;    /* run 0..63 */
    uint8_t length;   /* bits of both codes */
    uint8_t reserved;
} FaxPairEntry;

struct FaxPairTable {
    FaxPairEntry entries[1 << FAX_PAIR_BITS];
};

constexpr FaxPairTable faxBuildPairTable()
{
    FaxPairTable table{};
    for (int w = 0; w < CCITT_TERMINATING_COUNT; w++) {
        const int lw = kCcittWhiteTerminating[w].length;
        for (int b = 0; b < CCITT_TERMINATING_COUNT; b++) {
            const int lb = kCcittBlackTerminating[b].length;
            const int length = lw + lb;
            if (length > FAX_PAIR_BITS)
                continue;
            const uint32_t code =
                ((uint32_t)kCcittWhiteTerminating[w].bits << lb) | kCcittBlackTerminating[b].bits;
            const uint32_t first = code << (FAX_PAIR_BITS - length);
            for (uint32_t i = 0; i < (1u << (FAX_PAIR_BITS - length)); i++)
                table.entries[first + i] = FaxPairEntry{(uint8_t)w, (uint8_t)b, (uint8_t)length, 0};
        }
    }
    return table;
}

inline constexpr FaxPairTable kFaxPairTable = faxBuildPairTable();

/* Byte values with their bit order reversed (FillOrder 2). */
struct FaxReverseTable {
    uint8_t bytes[256];
};

constexpr FaxReverseTable faxBuildReverseTable()
{
    FaxReverseTable table{};
    for (int v = 0; v < 256; v++) {
        int r = 0;
        for (int b = 0; b < 8; b++)
            if (v & (1 << b))
                r |= 0x80 >> b;
        table.bytes[v] = (uint8_t)r;
    }
    return table;
}

inline constexpr FaxReverseTable kFaxReverse = faxBuildReverseTable();

#endif
