/*
 * Fits a decoded page to what can be saved, changing the caller's bitmap in place. Each conversion
 * first tests depth and page kind and leaves other pages alone. The sample conversions rewrite
 * bytes where they lie. The widening ones build a second bitmap with wideBitmap, fill it, free the
 * old storage and copy the new descriptor over the caller's, so a pointer to the old bits is stale
 * after success. When wideBitmap fails they return before touching the caller's bitmap.
 */
#include "cli/saved_form.h"

#include "cli/straight_alpha.h"
#include "reader/tiff_names.h"

void turnWhiteIsZeroSamples(BitmapDesc* bitmap, int32_t photometric)
{
    if (bitmap->bitsPerPixel != 16 || photometric != PHOTOMETRIC_WHITE_IS_ZERO)
        return;
    uint8_t* bits = hostBitmapBits(bitmap);
    if (!bits)
        return;
    /* 65535 - v is every bit of v turned over, whatever the byte order. */
    const size_t rowBytes = (size_t)bitmap->width * 2;
    // Rows are bytesPerLine apart, but only width * 2 bytes of each hold samples; any padding
    // after them is left as it is.
    for (int32_t y = 0; y < bitmap->height; y++) {
        uint8_t* row = bits + (size_t)y * (size_t)bitmap->bytesPerLine;
        for (size_t i = 0; i < rowBytes; i++)
            row[i] = (uint8_t)~row[i];
    }
}

void straightenAssociatedAlpha(BitmapDesc* bitmap, int32_t extraSample)
{
    if (bitmap->bitsPerPixel != 32 || extraSample != EXTRA_SAMPLE_ASSOCIATED)
        return;
    uint8_t* bits = hostBitmapBits(bitmap);
    if (!bits)
        return;
    /* Three colour bytes, then the alpha, whichever order the colours take. */
    for (int32_t y = 0; y < bitmap->height; y++) {
        uint8_t* pixel = bits + (size_t)y * (size_t)bitmap->bytesPerLine;
        // Colour 64 under alpha 128 becomes (64 * 255 + 64) / 128 = 128. Alpha itself is not
        // written, so a second call would brighten the colours again.
        for (int32_t x = 0; x < bitmap->width; x++, pixel += 4)
            for (int c = 0; c < 3; c++)
                pixel[c] = straightColour(pixel[c], pixel[3]);
    }
}

/* A bitmap of the page's size at `bits` per pixel, with storage, taking
 * the page's other fields; false when no storage can be had. */
static bool wideBitmap(const BitmapDesc* bitmap, int32_t bits, BitmapDesc* wide)
{
    hostInitBitmap(wide, bitmap->width, bitmap->height, bits);
    if (!hostBitmapBits(bitmap) || wide->bytesPerLine <= 0 || hostAllocBitmap(wide, 1) != 1)
        return false;
    // The colour table is not carried over here: a caller that keeps colorCount and palette must
    // copy them itself.
    wide->flags = bitmap->flags;
    wide->viewLayout = bitmap->viewLayout;
    wide->colorOrder = bitmap->colorOrder;
    wide->xResolution = bitmap->xResolution;
    wide->yResolution = bitmap->yResolution;
    return true;
}

/* The d-bit pixel x of a row packed most significant bit first. */
static uint32_t packedPixel(const uint8_t* row, int32_t x, int32_t d)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < d; i++) {
        // Bits are counted from the row's start, so a pixel may straddle two bytes: for x = 2 and
        // d = 3 they are bits 6, 7 and 8, the last one being the top bit of byte 1.
        const uint32_t bit = (uint32_t)x * (uint32_t)d + (uint32_t)i;
        v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    return v;
}

bool widenPackedRgb(BitmapDesc* bitmap)
{
    const int32_t d = bitmap->bitsPerPixel;
    if ((d != 3 && d != 6) || bitmap->colorCount != 0)
        return true;
    BitmapDesc wide;
    if (!wideBitmap(bitmap, 24, &wide))
        return false;
    const int32_t n = d / 3;
    const uint32_t top = (1u << n) - 1;
    const uint8_t* narrow = hostBitmapBits(bitmap);
    uint8_t* bits = hostBitmapBits(&wide);
    for (int32_t y = 0; y < bitmap->height; y++) {
        const uint8_t* from = narrow + (size_t)y * (size_t)bitmap->bytesPerLine;
        uint8_t* to = bits + (size_t)y * (size_t)wide.bytesPerLine;
        for (int32_t x = 0; x < bitmap->width; x++) {
            const uint32_t v = packedPixel(from, x, d);
            // The first sample lies in the highest bits. With n = 2 and v = 100111 binary the
            // samples are 2, 1 and 3, which scale by 255 / 3 to 170, 85 and 255.
            for (int32_t c = 0; c < 3; c++)
                to[3 * x + c] = (uint8_t)(((v >> (n * (2 - c))) & top) * 255u / top);
        }
    }
    // Replaces the order copied by wideBitmap, since the loop stores the samples in the order they
    // were packed.
    wide.colorOrder = PIXEL_RGB;
    if (bitmap->palette)
        hostFreePalette(bitmap->palette);
    hostFreeBitmap(bitmap);
    *bitmap = wide;
    return true;
}

static bool isBlackOrWhite(const PaletteEntry& c)
{
    return (c.red == 0 && c.green == 0 && c.blue == 0) ||
           (c.red == 255 && c.green == 255 && c.blue == 255);
}

bool widenColouredBilevel(BitmapDesc* bitmap)
{
    if (bitmap->bitsPerPixel != 1 || !bitmap->palette)
        return true;
    int32_t count = 0;
    const PaletteEntry* colours = hostPaletteEntries(bitmap->palette, &count);
    // Black and white in either order stay at 1 bit. Two equal entries, both white for instance,
    // fail the red comparison and are widened.
    if (!colours || count < 2 ||
        (isBlackOrWhite(colours[0]) && isBlackOrWhite(colours[1]) &&
         colours[0].red != colours[1].red))
        return true;
    BitmapDesc wide;
    if (!wideBitmap(bitmap, 2, &wide))
        return false;
    const uint8_t* narrow = hostBitmapBits(bitmap);
    uint8_t* bits = hostBitmapBits(&wide);
    for (int32_t y = 0; y < bitmap->height; y++) {
        const uint8_t* from = narrow + (size_t)y * (size_t)bitmap->bytesPerLine;
        uint8_t* to = bits + (size_t)y * (size_t)wide.bytesPerLine;
        for (int32_t x = 0; x < bitmap->width; x++) {
            const uint32_t index = (from[x >> 3] >> (7 - (x & 7))) & 1u;
            // Four pixels share a byte, the leftmost in the top bits: x = 5 with index 1 puts 0x10
            // into byte 1. The OR only sets bits, so the storage must start out zeroed.
            to[x >> 2] |= (uint8_t)(index << (6 - 2 * (x & 3)));
        }
    }
    // The palette passes to the wide bitmap, so unlike in widenPackedRgb it must not be freed
    // here.
    wide.colorCount = bitmap->colorCount;
    wide.palette = bitmap->palette;
    hostFreeBitmap(bitmap);
    *bitmap = wide;
    return true;
}
