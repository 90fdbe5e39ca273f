/* Nearest-pixel reduction of a host bitmap at any depth: packed pixels
 * below 8 bits (most significant bit first), whole bytes from 8 up. */
#include "cli/reduced_copy.h"

#include <cstring>

namespace
{

/* A pixel of `bits` bits copied bit by bit: at 3, 5, 6 or 7 bits a
 * pixel may run over a byte boundary. */
void copyPackedPixel(const uint8_t* in, int32_t sx, uint8_t* out, int32_t x, int32_t bits)
{
    // Both positions count bits from the start of the row: at 3 bits, pixel 2 covers bits 6, 7 and
    // 8, so its last bit is the top bit of byte 1.
    for (int32_t k = 0; k < bits; k++) {
        const uint32_t from = (uint32_t)sx * (uint32_t)bits + (uint32_t)k;
        const uint32_t to = (uint32_t)x * (uint32_t)bits + (uint32_t)k;
        const uint8_t bit = (uint8_t)(0x80u >> (to % 8));
        // Zero bits are written as well as ones, so the result does not depend on what the new
        // storage held before.
        if (in[from / 8] & (0x80u >> (from % 8)))
            out[to / 8] |= bit;
        else
            out[to / 8] &= (uint8_t)~bit;
    }
}

int32_t reduced(int32_t length, int32_t longer, int32_t side)
{
    if (longer <= side)
        return length;
    // 64 bits keep length * side from overflowing. A 3000 x 10 page at side 160 divides to 160 x
    // 0, and the floor of 1 makes it 160 x 1.
    const int64_t r = (int64_t)length * side / longer;
    return r < 1 ? 1 : (int32_t)r;
}

} // namespace

bool makeReducedCopy(const BitmapDesc* source, int32_t side, BitmapDesc* copy)
{
    const int32_t longer = source->width > source->height ? source->width : source->height;
    const int32_t width = reduced(source->width, longer, side);
    const int32_t height = reduced(source->height, longer, side);
    const int32_t bits = source->bitsPerPixel;
    hostInitBitmap(copy, width, height, bits);
    if (copy->bytesPerLine <= 0 || hostAllocBitmap(copy, 1) != 1)
        return false;
    copy->colorOrder = source->colorOrder;
    copy->flags = source->flags;
    copy->viewLayout = source->viewLayout;
    copy->lowBit = source->lowBit;
    copy->highBit = source->highBit;
    // Resolution shrinks with the pixel count, so the copy keeps about the same printed size: 300
    // over 3000 columns becomes 16 over 160.
    copy->xResolution = (int32_t)((int64_t)source->xResolution * width / source->width);
    copy->yResolution = (int32_t)((int64_t)source->yResolution * height / source->height);
    if (bits <= 8 && source->palette) {
        int32_t colors = 0;
        const PaletteEntry* entries = hostPaletteEntries(source->palette, &colors);
        if (entries) {
            // A separate palette lets the caller free source and copy independently.
            copy->palette = hostCreatePalette(entries, colors);
            copy->colorCount = source->colorCount;
        }
    }
    const uint8_t* from = hostBitmapBits(source);
    uint8_t* to = hostBitmapBits(copy);
    const int32_t pixelBytes = bits / 8;
    for (int32_t y = 0; y < height; y++) {
        // Since y is below height, the quotient stays below source->height: with 1000 rows reduced
        // to 160, y = 159 reads row 993.
        const int32_t sy = (int32_t)((int64_t)y * source->height / height);
        const uint8_t* in = from + (size_t)sy * source->bytesPerLine;
        uint8_t* out = to + (size_t)y * copy->bytesPerLine;
        for (int32_t x = 0; x < width; x++) {
            const int32_t sx = (int32_t)((int64_t)x * source->width / width);
            if (bits < 8)
                copyPackedPixel(in, sx, out, x, bits);
            else
                std::memcpy(out + (size_t)x * pixelBytes, in + (size_t)sx * pixelBytes,
                            (size_t)pixelBytes);
        }
    }
    return true;
}
