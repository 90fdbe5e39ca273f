/* Packed 15-bit pixels to words, last pixel first: a word never lands on
 * bytes that an earlier pixel still has to read. */
#include "convert/rgb555.h"

uint32_t packedRgb555RowBytes(int32_t pixelCount)
{
    return pixelCount > 0 ? (uint32_t)(((uint64_t)pixelCount * 15 + 7) / 8) : 0;
}

void unpackRgb555(uint8_t* row, uint32_t capacity, int32_t pixelCount)
{
    if (pixelCount <= 0 || (uint64_t)pixelCount * 2 > capacity)
        return;
    for (int64_t i = (int64_t)pixelCount - 1; i >= 0; i--) {
        /* The pixel's 15 bits start at bit 15i and span three bytes at most. */
        uint64_t bit = (uint64_t)i * 15;
        uint32_t at = (uint32_t)(bit / 8);
        uint32_t shift = (uint32_t)(bit % 8);
        uint32_t window = (uint32_t)row[at] << 16;
        if (at + 1 < capacity)
            window |= (uint32_t)row[at + 1] << 8;
        if (shift > 1 && at + 2 < capacity)
            window |= row[at + 2];
        uint32_t pixel = (window >> (24 - 15 - shift)) & 0x7FFFu;
        row[2 * i] = (uint8_t)(pixel & 0xFF);
        row[2 * i + 1] = (uint8_t)(pixel >> 8);
    }
}
