/* Repacking 12-bit pixels low byte first. */
#include "convert/twelve_bit.h"

// Reads both pixels of each three-byte group before overwriting it, so repacking works in place.
void repackTwelveBit(uint8_t* row, uint32_t count)
{
    for (uint32_t i = 0; i + 3 <= count; i += 3) {
        uint32_t a = ((uint32_t)row[i] << 4) | (row[i + 1] >> 4);
        uint32_t b = ((uint32_t)(row[i + 1] & 0x0F) << 8) | row[i + 2];
        // Hex bytes 12 34 56 become 23 61 45.
        row[i] = (uint8_t)(a & 0xFF);
        row[i + 1] = (uint8_t)((a >> 8) | ((b & 0x0F) << 4));
        row[i + 2] = (uint8_t)(b >> 4);
    }
}
