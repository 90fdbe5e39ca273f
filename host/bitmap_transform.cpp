/* Mirroring and quarter turns of rows and bitmaps, at every depth. */
#include <stdlib.h>
#include <string.h>

#include "host/bitmap_store.h"
#include "host/host_internal.h"

namespace {

/* For depths 1, 2 and 4: each byte with its pixels in reverse order. */
struct ReversedPixels {
    // First index 0, 1, 2 stands for depth 1, 2, 4; the second is the byte to reverse.
    uint8_t byDepth[3][256];
};

// `depth` must divide 8. At depth 2, 0x1B holds pixels 0, 1, 2, 3 and becomes 0xE4, which holds 3,
// 2, 1, 0.
constexpr uint8_t reverseByte(uint32_t value, int depth)
{
    uint32_t out = 0;
    uint32_t mask = (1u << depth) - 1;
    for (int i = 0; i < 8; i += depth)
        out |= ((value >> i) & mask) << (8 - depth - i);
    return (uint8_t)out;
}

constexpr ReversedPixels makeReversed()
{
    ReversedPixels t{};
    for (uint32_t v = 0; v < 256; ++v) {
        t.byDepth[0][v] = reverseByte(v, 1);
        t.byDepth[1][v] = reverseByte(v, 2);
        t.byDepth[2][v] = reverseByte(v, 4);
    }
    return t;
}

// Computed at compile time and constant, so threads can share it without a lock or a start-up
// order.
constexpr ReversedPixels reversed = makeReversed();

/* Depths 1, 2, 4: reverse the bytes and the pixels inside them, then shift
 * the row left over the padding bits that moved to its front. */
void mirrorPackedRow(uint8_t* row, int32_t width, int32_t depth)
{
    const uint8_t* table = reversed.byDepth[depth == 1 ? 0 : depth == 2 ? 1 : 2];
    size_t bits = (size_t)width * (size_t)depth;
    size_t bytes = (bits + 7) / 8;
    // Needs a width of at least 1; with no bytes, j would wrap round.
    for (size_t i = 0, j = bytes - 1; i < j; ++i, --j) {
        uint8_t a = row[i];
        row[i] = table[row[j]];
        row[j] = table[a];
    }
    // With an odd byte count the loop stops at the middle byte, which stays in place but still
    // needs its pixels reversed.
    if (bytes % 2 == 1)
        row[bytes / 2] = table[row[bytes / 2]];
    // At depth 1 and width 5, abcde plus 3 padding bits has become 3 padding bits plus edcba;
    // shifting left by 3 puts e first again.
    unsigned pad = (unsigned)(bytes * 8 - bits);
    if (pad == 0)
        return;
    // Must run left to right: each byte takes its low bits from the next one before that one is
    // shifted. The last byte is filled with zeros.
    for (size_t i = 0; i + 1 < bytes; ++i)
        row[i] = (uint8_t)((row[i] << pad) | (row[i + 1] >> (8 - pad)));
    row[bytes - 1] = (uint8_t)(row[bytes - 1] << pad);
}

// Swaps whole pixels and keeps the byte order inside each, so colour order is unchanged.
// `pixelBytes` may be at most 4, the size of tmp.
void mirrorByteRow(uint8_t* row, int32_t width, int32_t pixelBytes)
{
    uint8_t* left = row;
    uint8_t* right = row + (size_t)(width - 1) * (size_t)pixelBytes;
    uint8_t tmp[4];
    while (left < right) {
        memcpy(tmp, left, (size_t)pixelBytes);
        memcpy(left, right, (size_t)pixelBytes);
        memcpy(right, tmp, (size_t)pixelBytes);
        left += pixelBytes;
        right -= pixelBytes;
    }
}

// Works through single pixels for depths such as 12, where neighbours can share a byte;
// setRowPixel must therefore leave the neighbour's bits alone.
void mirrorAnyRow(uint8_t* row, int32_t width, int32_t depth)
{
    for (int32_t i = 0, j = width - 1; i < j; ++i, --j) {
        uint32_t a = getRowPixel(row, i, depth);
        setRowPixel(row, i, depth, getRowPixel(row, j, depth));
        setRowPixel(row, j, depth, a);
    }
}

/* Pixel (x, y) of the turned bitmap comes from this pixel of the original. */
inline void sourceOf(bool clockwise, int32_t oldWidth, int32_t oldHeight, int32_t x, int32_t y,
                     int32_t* sx, int32_t* sy)
{
    // For an original 3 wide and 2 high, clockwise takes new (0,0) from old (0,1), the bottom
    // left; counter-clockwise takes it from old (2,0), the top right.
    if (clockwise) {
        *sx = y;
        *sy = oldHeight - 1 - x;
    } else {
        *sx = oldWidth - 1 - y;
        *sy = x;
    }
}

} // namespace

VXHOST_API void VX_CALL hostMirrorRow(uint8_t* row, int32_t width, int32_t bitsPerPixel)
{
    // A row of one pixel is its own mirror image. `row` must hold all `width` pixels, as its
    // length cannot be checked here.
    if (!row || width <= 1 || bitsPerPixel <= 0 || bitsPerPixel > 32)
        return;
    switch (bitsPerPixel) {
    case 1: case 2: case 4: mirrorPackedRow(row, width, bitsPerPixel); return;
    case 8: case 16: case 24: case 32: mirrorByteRow(row, width, bitsPerPixel / 8); return;
    default: mirrorAnyRow(row, width, bitsPerPixel); return;
    }
}

// Works in place with the shape in the storage record, so edited descriptor fields have no effect.
// Rows keep their order; only left and right change.
VXHOST_API void VX_CALL hostMirrorBitmap(BitmapDesc* bitmap)
{
    BitmapStorage s;
    if (!findBitmapStorage(bitmap, &s))
        return;
    for (int32_t y = 0; y < s.height; ++y)
        hostMirrorRow(s.bits + (size_t)y * (size_t)s.bytesPerLine, s.width, s.bitsPerPixel);
}

/* angle 90 (or -270) turns clockwise, -90 (or 270) counter-clockwise; 0
 * leaves the bitmap as it is.  `mode` is the host's and not looked at.
 * Returns 1, or 0 for another angle, a bitmap without storage or no memory
 * for the turned copy (the bitmap is then unchanged). */
VXHOST_API int32_t VX_CALL hostRotateBitmap(BitmapDesc* bitmap, int32_t angle, int32_t mode)
{
    BitmapStorage s;
    if (!findBitmapStorage(bitmap, &s))
        return 0;
    // Tested after the storage lookup, so angle 0 still returns 0 for a bitmap without storage.
    if (angle == 0)
        return 1;
    bool clockwise;
    if (angle == 90 || angle == -270)
        clockwise = true;
    else if (angle == -90 || angle == 270)
        clockwise = false;
    else
        return 0;

    BitmapStorage turned = s;
    turned.width = s.height;
    turned.height = s.width;
    // The turned copy can differ in size: at 1 bit, 100 by 10 takes 16 * 10 = 160 bytes, but 10 by
    // 100 takes 4 * 100 = 400.
    turned.bytesPerLine = bitmapStride(turned.width, s.bitsPerPixel);
    if (turned.bytesPerLine == 0)
        return 0;
    uint64_t size = (uint64_t)turned.bytesPerLine * (uint64_t)turned.height;
    if (size > HOST_MAX_BLOCK)
        return 0;
    // The old storage is still reserved, so both copies count until the turn is done. Every
    // failure after this point has to release `size` again.
    if (!hostReserveMemory(size))
        return 0;
    turned.bits = (uint8_t*)calloc(1, (size_t)size);
    if (!turned.bits) {
        hostReleaseMemory(size);
        return 0;
    }

    int32_t depth = s.bitsPerPixel;
    bool wholeBytes = depth % 8 == 0 && depth != 0;
    size_t pixelBytes = (size_t)depth / 8;
    // Walks the destination, so each of its pixels is written once; row padding stays zero from
    // calloc.
    for (int32_t y = 0; y < turned.height; ++y) {
        uint8_t* out = turned.bits + (size_t)y * (size_t)turned.bytesPerLine;
        for (int32_t x = 0; x < turned.width; ++x) {
            int32_t sx, sy;
            sourceOf(clockwise, s.width, s.height, x, y, &sx, &sy);
            const uint8_t* in = s.bits + (size_t)sy * (size_t)s.bytesPerLine;
            if (wholeBytes)
                memcpy(out + (size_t)x * pixelBytes, in + (size_t)sx * pixelBytes, pixelBytes);
            else
                setRowPixel(out, x, depth, getRowPixel(in, sx, depth));
        }
    }

    // The record is switched before the old rows are freed, so the table never names freed memory.
    // If the switch fails, the old rows stay in use.
    if (!replaceBitmapStorage(bitmap, &turned)) {
        free(turned.bits);
        hostReleaseMemory(size);
        return 0;
    }
    // Row pointers obtained before the turn are invalid from here on. The amount released comes
    // from the old shape in `s`.
    free(s.bits);
    hostReleaseMemory((uint64_t)s.bytesPerLine * (uint64_t)s.height);
    // The storage handle stays the same; only the shape fields must catch up with the new record.
    bitmap->width = turned.width;
    bitmap->height = turned.height;
    bitmap->bytesPerLine = turned.bytesPerLine;
    return 1;
}
