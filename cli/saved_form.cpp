#include "cli/saved_form.h"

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
    for (int32_t y = 0; y < bitmap->height; y++) {
        uint8_t* row = bits + (size_t)y * (size_t)bitmap->bytesPerLine;
        for (size_t i = 0; i < rowBytes; i++)
            row[i] = (uint8_t)~row[i];
    }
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
    if (!colours || count < 2 ||
        (isBlackOrWhite(colours[0]) && isBlackOrWhite(colours[1]) &&
         colours[0].red != colours[1].red))
        return true;
    const uint8_t* narrow = hostBitmapBits(bitmap);
    BitmapDesc wide;
    hostInitBitmap(&wide, bitmap->width, bitmap->height, 2);
    if (!narrow || wide.bytesPerLine <= 0 || hostAllocBitmap(&wide, 1) != 1)
        return false;
    uint8_t* bits = hostBitmapBits(&wide);
    for (int32_t y = 0; y < bitmap->height; y++) {
        const uint8_t* from = narrow + (size_t)y * (size_t)bitmap->bytesPerLine;
        uint8_t* to = bits + (size_t)y * (size_t)wide.bytesPerLine;
        for (int32_t x = 0; x < bitmap->width; x++) {
            const uint32_t index = (from[x >> 3] >> (7 - (x & 7))) & 1u;
            to[x >> 2] |= (uint8_t)(index << (6 - 2 * (x & 3)));
        }
    }
    wide.flags = bitmap->flags;
    wide.colorCount = bitmap->colorCount;
    wide.palette = bitmap->palette;
    wide.viewLayout = bitmap->viewLayout;
    wide.colorOrder = bitmap->colorOrder;
    wide.xResolution = bitmap->xResolution;
    wide.yResolution = bitmap->yResolution;
    hostFreeBitmap(bitmap);
    *bitmap = wide;
    return true;
}
