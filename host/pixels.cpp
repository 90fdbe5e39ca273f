/* One pixel of a row, at every depth a bitmap may have. */
#include "host/bitmap_store.h"

// Gathers the pixel bit by bit, so it may cross byte borders at a depth that has no case of its
// own. A 3-bit pixel at x = 2 starts at bit 6: it takes the last two bits of byte 0, then the top
// bit of byte 1.
static uint32_t getPacked(const uint8_t* row, int32_t x, int32_t bits)
{
    // 64 bits wide, because x * bits can pass 32 bits at large x.
    uint64_t bit = (uint64_t)x * (uint32_t)bits;
    uint32_t value = 0;
    for (int32_t i = 0; i < bits; ++i, ++bit) {
        uint32_t b = (row[bit >> 3] >> (7 - (bit & 7))) & 1u;
        value = (value << 1) | b;
    }
    return value;
}

// Mirror of getPacked. Only the pixel's own bits are set or cleared, so neighbours sharing its
// first and last byte survive; bits of value above the depth are ignored.
static void setPacked(uint8_t* row, int32_t x, int32_t bits, uint32_t value)
{
    uint64_t bit = (uint64_t)x * (uint32_t)bits;
    for (int32_t i = bits - 1; i >= 0; --i, ++bit) {
        uint8_t mask = (uint8_t)(0x80u >> (bit & 7));
        if ((value >> i) & 1u)
            row[bit >> 3] |= mask;
        else
            row[bit >> 3] &= (uint8_t)~mask;
    }
}

// x is not checked against the row, so the caller must keep it inside. Pixels below 8 bits lie
// most significant bit first, those of 16, 24 and 32 bits low byte first.
uint32_t getRowPixel(const uint8_t* row, int32_t x, int32_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3u;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
    case 8: return row[x];
    // Two pixels share three bytes: bytes AB CD EF (hex) hold DAB for even x and EFC for odd x.
    // This is not getPacked's bit order, so 12 bits needs its own case here and in setRowPixel.
    case 12: {
        const uint8_t* pair = row + (size_t)(x >> 1) * 3;
        if ((x & 1) == 0)
            return pair[0] | ((uint32_t)(pair[1] & 0x0F) << 8);
        return (uint32_t)(pair[1] >> 4) | ((uint32_t)pair[2] << 4);
    }
    case 16: return row[2 * (size_t)x] | ((uint32_t)row[2 * (size_t)x + 1] << 8);
    case 24: {
        const uint8_t* p = row + 3 * (size_t)x;
        return p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    }
    case 32: {
        const uint8_t* p = row + 4 * (size_t)x;
        return p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    }
    // A depth outside 1 to 32 reads as 0, and setRowPixel ignores it.
    default:
        if (bitsPerPixel < 1 || bitsPerPixel > 32)
            return 0;
        return getPacked(row, x, bitsPerPixel);
    }
}

// Uses the same layouts as getRowPixel, so a value written here reads back cut to its depth. The
// two switches must change together.
void setRowPixel(uint8_t* row, int32_t x, int32_t bitsPerPixel, uint32_t value)
{
    switch (bitsPerPixel) {
    case 1: {
        uint8_t mask = (uint8_t)(0x80u >> (x & 7));
        row[x >> 3] = (uint8_t)((value & 1u) ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
        return;
    }
    case 2: {
        int shift = 6 - 2 * (x & 3);
        row[x >> 2] = (uint8_t)((row[x >> 2] & ~(3u << shift)) | ((value & 3u) << shift));
        return;
    }
    case 4: {
        int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = (uint8_t)((row[x >> 1] & ~(15u << shift)) | ((value & 15u) << shift));
        return;
    }
    case 8: row[x] = (uint8_t)value; return;
    case 12: {
        uint8_t* pair = row + (size_t)(x >> 1) * 3;
        // The middle byte belongs to both pixels, so each branch keeps the other pixel's nibble.
        if ((x & 1) == 0) {
            pair[0] = (uint8_t)value;
            pair[1] = (uint8_t)((pair[1] & 0xF0) | ((value >> 8) & 0x0F));
        } else {
            pair[1] = (uint8_t)((pair[1] & 0x0F) | ((value & 0x0F) << 4));
            pair[2] = (uint8_t)(value >> 4);
        }
        return;
    }
    case 16: {
        uint8_t* p = row + 2 * (size_t)x;
        p[0] = (uint8_t)value;
        p[1] = (uint8_t)(value >> 8);
        return;
    }
    case 24: {
        uint8_t* p = row + 3 * (size_t)x;
        p[0] = (uint8_t)value;
        p[1] = (uint8_t)(value >> 8);
        p[2] = (uint8_t)(value >> 16);
        return;
    }
    case 32: {
        uint8_t* p = row + 4 * (size_t)x;
        p[0] = (uint8_t)value;
        p[1] = (uint8_t)(value >> 8);
        p[2] = (uint8_t)(value >> 16);
        p[3] = (uint8_t)(value >> 24);
        return;
    }
    default:
        if (bitsPerPixel >= 1 && bitsPerPixel <= 32)
            setPacked(row, x, bitsPerPixel, value);
        return;
    }
}
