/* FillOrder 2: coded data stored least significant bit first.  Every path
 * that reads or writes such data turns its bytes around with the one routine
 * here.  Header-only and free of anything but the standard headers, so that
 * the fax codec library compiles it in as shared source. */
#ifndef VXTIFF_CODECS_BIT_ORDER_H
#define VXTIFF_CODECS_BIT_ORDER_H

#include <stdint.h>
#include <string.h>

struct ReversedBytes {
    uint8_t value[256];
};

constexpr ReversedBytes makeReversedBytes()
{
    ReversedBytes table{};
    for (int v = 0; v < 256; v++) {
        int r = 0;
        for (int b = 0; b < 8; b++)
            if (v & (1 << b))
                r |= 0x80 >> b;
        table.value[v] = (uint8_t)r;
    }
    return table;
}

/* Each byte value with bit i moved to bit 7 - i. */
inline constexpr ReversedBytes kReversedBytes = makeReversedBytes();

/* Kept out of line: callers run it on whole buffers, and inlined it would
 * crowd the per-row code paths that only test whether to call it. */
#if defined(__GNUC__) || defined(__clang__)
#define BIT_ORDER_OUT_OF_LINE __attribute__((noinline))
#else
#define BIT_ORDER_OUT_OF_LINE
#endif

/* Replaces each of the length bytes at data by its bit-reversed value: eight
 * bytes a step (the bits of each byte swapped in halves, quarters and
 * pairs within one word), the tail through the table. */
inline BIT_ORDER_OUT_OF_LINE void reverseBitOrder(uint8_t* data, uint32_t length)
{
    uint32_t i = 0;
    for (; length - i >= 8; i += 8) {
        uint64_t v;
        memcpy(&v, data + i, 8);
        v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
        v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
        v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
        memcpy(data + i, &v, 8);
    }
    for (; i < length; i++)
        data[i] = kReversedBytes.value[data[i]];
}

#endif
