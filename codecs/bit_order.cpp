/* Byte bit reversal for FillOrder 2 data. */
#include "codecs/bit_order.h"

// Swaps nibbles, then bit pairs, then neighbouring bits: 0x16 becomes 0x61, then 0x94, then 0x68.
static constexpr uint8_t reverseByte(uint8_t b)
{
    b = (uint8_t)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = (uint8_t)((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = (uint8_t)((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

struct ReversedBytes {
    uint8_t value[256];
};

static constexpr ReversedBytes makeReversedBytes()
{
    ReversedBytes table{};
    for (int i = 0; i < 256; i++)
        table.value[i] = reverseByte((uint8_t)i);
    return table;
}

// Works in place; a second call over the same bytes restores them.
void reverseBitOrder(uint8_t* data, uint32_t length)
{
    // Computed at compile time, so a call costs only the lookups.
    static constexpr ReversedBytes table = makeReversedBytes();
    for (uint32_t i = 0; i < length; i++)
        data[i] = table.value[data[i]];
}
