/* The host side of a save: the three row callbacks over a host bitmap,
 * with the depth and colour-order conversions a host does. */
#include <string.h>

#include "vxhost.h"

namespace
{

/* Save flag 0x1000: the save wants 24- and 32-bit pixels blue first. */
const uint32_t kSaveWantsBgr = 0x1000u;
const int32_t kColorsMax = 256;

// The common form between any source depth and a converted output pixel.
struct Rgba {
    uint8_t r, g, b, a;
};

// The weights add up to 1000 and the 500 rounds to nearest, so white gives exactly 255 and the
// cast loses nothing.
uint8_t lumaOf(Rgba c)
{
    return (uint8_t)((299u * c.r + 587u * c.g + 114u * c.b + 500u) / 1000u);
}

// Repeats the top bits at the bottom so that the full range is reached: 31 becomes 248 | 7 = 255,
// and 16 becomes 128 | 4 = 132.
uint8_t expand5(uint32_t v)
{
    return (uint8_t)((v << 3) | (v >> 2));
}

/* Pixels of fewer than 8 bits, packed most significant bit first: a pixel
 * of 3, 5, 6 or 7 bits may straddle two bytes, so it is read and written
 * through the two bytes it can touch (the second only when it does). */
uint32_t packedIndex(const uint8_t* row, int32_t x, int32_t d)
{
    const uint32_t bit = (uint32_t)x * (uint32_t)d;
    const uint32_t first = bit / 8, offset = bit % 8;
    uint32_t pair = (uint32_t)row[first] << 8;
    // The second byte is read only when the pixel reaches into it; otherwise the last pixel of a
    // row could read past the row's end.
    if (offset + (uint32_t)d > 8)
        pair |= row[first + 1];
    // The pixel is shifted down from a 16-bit window. For d = 3 and x = 2 the offset is 6, so the
    // shift is 16 - 3 - 6 = 7.
    return (pair >> (16 - d - offset)) & ((1u << d) - 1);
}

// Reads the window, replaces d bits and writes it back, so pixels already stored in the same bytes
// are kept. An index too large for d bits is cut to its low bits.
void putIndex(uint8_t* row, int32_t x, int32_t d, uint32_t index)
{
    const uint32_t bit = (uint32_t)x * (uint32_t)d;
    const uint32_t first = bit / 8, offset = bit % 8;
    const bool straddles = offset + (uint32_t)d > 8;
    const uint32_t shift = 16 - (uint32_t)d - offset;
    uint32_t pair = (uint32_t)row[first] << 8 | (straddles ? row[first + 1] : 0u);
    pair = (pair & ~(((1u << d) - 1) << shift)) | ((index & ((1u << d) - 1)) << shift);
    row[first] = (uint8_t)(pair >> 8);
    if (straddles)
        row[first + 1] = (uint8_t)pair;
}

/* Pixel x of a stored row of the source bitmap as a colour. */
Rgba sourcePixel(const BitmapDesc* b, const uint8_t* row, int32_t x, const PaletteEntry* palette,
                 int32_t colors)
{
    // Alpha starts at 255 and changes only for 32-bit sources, so every other depth comes out
    // opaque.
    const int32_t d = b->bitsPerPixel;
    Rgba c = {0, 0, 0, 255};
    if (d <= 8) {
        const uint32_t index = packedIndex(row, x, d);
        if (palette && (int32_t)index < colors) {
            c.r = palette[index].red;
            c.g = palette[index].green;
            c.b = palette[index].blue;
        } else {
            // Without a palette, or for an index beyond its colours, the index is read as a grey
            // level: 5 of 4 bits gives 5 * 255 / 15 = 85.
            c.r = c.g = c.b = (uint8_t)(index * 255u / ((1u << d) - 1));
        }
    } else if (d == 16) {
        // Stored low byte first. Grey keeps only the high byte; otherwise the pixel is 5-5-5 with
        // red in the top bits, and bit 15 is ignored.
        const uint32_t v = (uint32_t)row[2 * x] | ((uint32_t)row[2 * x + 1] << 8);
        if (b->colorOrder == PIXEL_GRAY) {
            c.r = c.g = c.b = (uint8_t)(v >> 8);
        } else {
            c.r = expand5((v >> 10) & 31);
            c.g = expand5((v >> 5) & 31);
            c.b = expand5(v & 31);
        }
    } else {
        const int32_t bytes = d / 8;
        const uint8_t* p = row + x * bytes;
        if (b->colorOrder == PIXEL_BGR) {
            c.b = p[0];
            c.g = p[1];
            c.r = p[2];
        } else {
            c.r = p[0];
            c.g = p[1];
            c.b = p[2];
        }
        if (bytes == 4)
            c.a = p[3];
    }
    return c;
}

// The count is the smaller of the palette's and the bitmap's own, and 0 whenever null is returned.
// The entries are not copied: the pointer is good only while the palette handle is not freed.
const PaletteEntry* paletteOf(const BitmapDesc* b, int32_t* colors)
{
    *colors = 0;
    if (b->bitsPerPixel > 8 || b->colorCount <= 0)
        return nullptr;
    const PaletteEntry* p = hostPaletteEntries(b->palette, colors);
    if (*colors > b->colorCount)
        *colors = b->colorCount;
    return p;
}

} // namespace

// Sets up a save at the requested depth: a working bitmap that describes the output rows, a buffer
// for one row and a record of the output colours. The three out pointers are written only on
// success, and hostSaveEndRows releases what they hold. Returns 1 or a negative code.
VXHOST_API int32_t VX_CALL hostSaveBeginRows(BitmapDesc* bitmap, BitmapDesc** workingBitmap,
                                             int32_t bitsPerPixel, uint32_t* saveFlags,
                                             uint8_t** rowBuffer, int32_t oneRowAtATime,
                                             void* userData, int32_t userValue,
                                             void** conversionRecord)
{
    if (!bitmap || !workingBitmap || !rowBuffer || !conversionRecord || !hostBitmapBits(bitmap))
        return -13;
    const int32_t d = bitsPerPixel;
    if (!((d >= 1 && d <= 8) || d == 16 || d == 24 || d == 32))
        return -27;
    /* 16 bits come only from 16 bits: the host has no grey/5-5-5 choice to make. */
    if ((d == 16) != (bitmap->bitsPerPixel == 16))
        return -27;
    BitmapDesc* working = (BitmapDesc*)hostAlloc(sizeof(BitmapDesc));
    HostConversion* conversion = (HostConversion*)hostAllocZeroed(1, sizeof(HostConversion));
    uint8_t* row = nullptr;
    // All three allocations are tried before one common check, so a single exit gives back
    // whatever was obtained.
    if (working) {
        hostInitBitmap(working, bitmap->width, bitmap->height, d);
        row = working->bytesPerLine > 0 ? (uint8_t*)hostAlloc((uint32_t)working->bytesPerLine)
                                        : nullptr;
    }
    if (!working || !conversion || !row) {
        hostFree(row);
        hostFree(conversion);
        hostFree(working);
        return -1;
    }
    working->xResolution = bitmap->xResolution;
    working->yResolution = bitmap->yResolution;
    working->viewLayout = bitmap->viewLayout;
    working->colorOrder = bitmap->colorOrder;
    int32_t colors = 0;
    const PaletteEntry* palette = paletteOf(bitmap, &colors);
    // At an unchanged depth hostSaveGetRow copies the indices as they are, so the source's colours
    // must go with them. The working bitmap borrows the source's palette handle and does not own
    // it.
    if (palette && d == bitmap->bitsPerPixel) {
        memcpy(conversion->colors, palette, (size_t)colors * sizeof(PaletteEntry));
        working->colorCount = colors;
        working->palette = bitmap->palette;
    } else if (d <= 8) {
        const uint32_t levels = 1u << d;
        for (uint32_t i = 0; i < levels; i++) {
            // An even grey ramp, matching the indices hostSaveGetRow derives from brightness: 2
            // bits give 0, 85, 170 and 255.
            const uint8_t grey = (uint8_t)(i * 255u / (levels - 1));
            conversion->colors[i] = PaletteEntry{grey, grey, grey, 0};
        }
    }
    *workingBitmap = working;
    *rowBuffer = row;
    *conversionRecord = conversion;
    return 1;
}

// Fills rowBuffer with one source row, either copied or converted pixel by pixel. Nothing is
// remembered between calls, so rows can be asked for in any order. Returns 1, or -13 for bad
// arguments.
VXHOST_API int32_t VX_CALL hostSaveGetRow(BitmapDesc* bitmap, BitmapDesc* workingBitmap,
                                          uint8_t* rowBuffer, int32_t rowIndex, int32_t oneRow,
                                          uint32_t saveFlags, void* userData, int32_t userValue,
                                          void* conversionRecord)
{
    if (!bitmap || !workingBitmap || !rowBuffer || rowIndex < 0 || rowIndex >= bitmap->height ||
        workingBitmap->width != bitmap->width)
        return -13;
    const uint8_t* bits = hostBitmapBits(bitmap);
    if (!bits)
        return -13;
    const uint8_t* source = bits + (size_t)rowIndex * (size_t)bitmap->bytesPerLine;
    const int32_t d = workingBitmap->bitsPerPixel;
    const int32_t width = bitmap->width;
    const int32_t blueFirst = (saveFlags & kSaveWantsBgr) != 0;
    // Colour order matters only from 24 bits up; there a plain copy is right only if source and
    // save agree on whether blue comes first.
    const int32_t sameOrder = d <= 16 || (bitmap->colorOrder == PIXEL_BGR) == (blueFirst != 0);
    if (d == bitmap->bitsPerPixel && sameOrder) {
        // Only the bytes that hold pixels are copied, not the line's padding: 10 pixels of 3 bits
        // are 30 bits, so 4 bytes.
        memcpy(rowBuffer, source, ((size_t)width * (size_t)d + 7) / 8);
        return 1;
    }
    int32_t colors = 0;
    const PaletteEntry* palette = paletteOf(bitmap, &colors);
    if (colors > kColorsMax)
        colors = kColorsMax;
    for (int32_t x = 0; x < width; x++) {
        const Rgba c = sourcePixel(bitmap, source, x, palette, colors);
        if (d <= 8) {
            const uint32_t levels = 1u << d;
            // One bit is a threshold at mid grey. Deeper indices are scaled and rounded to the
            // nearest level: brightness 128 at 4 bits gives (128 * 15 + 127) / 255 = 8.
            const uint32_t index =
                d == 1 ? (lumaOf(c) >= 128 ? 1u : 0u) : (lumaOf(c) * (levels - 1) + 127u) / 255u;
            putIndex(rowBuffer, x, d, index);
        } else {
            uint8_t* p = rowBuffer + x * (d / 8);
            p[0] = blueFirst ? c.b : c.r;
            p[1] = c.g;
            p[2] = blueFirst ? c.r : c.b;
            if (d == 32)
                p[3] = c.a;
        }
    }
    return 1;
}

// Frees what hostSaveBeginRows handed out and nulls the caller's pointers so that none is left
// dangling. The palette is left alone, since its handle still belongs to the source bitmap.
VXHOST_API int32_t VX_CALL hostSaveEndRows(BitmapDesc* bitmap, BitmapDesc** workingBitmap,
                                           uint32_t* saveFlags, uint8_t** rowBuffer,
                                           void** conversionRecord)
{
    if (rowBuffer) {
        hostFree(*rowBuffer);
        *rowBuffer = nullptr;
    }
    if (conversionRecord) {
        hostFree(*conversionRecord);
        *conversionRecord = nullptr;
    }
    if (workingBitmap) {
        hostFree(*workingBitmap);
        *workingBitmap = nullptr;
    }
    return 1;
}
