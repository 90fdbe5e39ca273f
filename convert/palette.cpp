/* Grey ramps, the file's ColorMap and the ink table. */
#include "convert/palette.h"

#include "convert/cielab.h"

static void setGrey(PaletteEntry* entry, uint32_t value)
{
    entry->blue = (uint8_t)value;
    entry->green = (uint8_t)value;
    entry->red = (uint8_t)value;
}

/* 2^bits capped at the table size; 1 for a depth of 0 or less. */
static int32_t colorsForDepth(int32_t bitsPerPixel)
{
    if (bitsPerPixel <= 0)
        return 1;
    if (bitsPerPixel >= 8)
        return PALETTE_ENTRIES;
    return 1 << bitsPerPixel;
}

void buildGreyRamp(TiffPage* page, PaletteEntry* palette)
{
    const int32_t blackIsZero = page->photometric == 1;
    if (page->bitsPerPixel == 1) {
        page->colorCount = 2;
        setGrey(&palette[0], blackIsZero ? 0 : 255);
        setGrey(&palette[1], blackIsZero ? 255 : 0);
        return;
    }
    const uint32_t count = (uint32_t)colorsForDepth(page->bitsPerPixel);
    page->colorCount = (int32_t)count;
    if (count == 1) {
        /* No ramp to spread over one entry: it takes the background. */
        setGrey(&palette[0], blackIsZero ? 0 : 255);
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint32_t v = (i * 255u + (count - 1) / 2) / (count - 1);
        setGrey(&palette[i], blackIsZero ? v : 255u - v);
    }
}

void buildInkPalette(PaletteEntry* palette)
{
    for (int32_t i = 0; i < INK_PALETTE_ENTRIES; i++) {
        const int32_t cyan = (i & 8) ? 255 : 0;
        const int32_t magenta = (i & 4) ? 255 : 0;
        const int32_t yellow = (i & 2) ? 255 : 0;
        const int32_t black = (i & 1) ? 255 : 0;
        int32_t red = 255 - cyan - black;
        int32_t green = 255 - magenta - black;
        int32_t blue = 255 - yellow - black;
        palette[i].red = (uint8_t)(red < 0 ? 0 : red);
        palette[i].green = (uint8_t)(green < 0 ? 0 : green);
        palette[i].blue = (uint8_t)(blue < 0 ? 0 : blue);
        palette[i].reserved = 0;
    }
}

FilterResult buildColorMapPalette(TiffPage* page, PaletteEntry* palette)
{
    if (page->colorMapKept <= 0)
        return FLT_READ_FAILED;
    const int32_t stored =
        page->colorMapKept < PALETTE_ENTRIES ? page->colorMapKept : PALETTE_ENTRIES;
    /* One value above 255 anywhere makes the whole map 16-bit valued. */
    const int32_t sixteenBit = page->colorMapLargest > 255;
    for (int32_t i = 0; i < stored; i++) {
        uint32_t red = page->colorMap[0][i], green = page->colorMap[1][i],
                 blue = page->colorMap[2][i];
        palette[i].red = (uint8_t)(sixteenBit ? red >> 8 : red);
        palette[i].green = (uint8_t)(sixteenBit ? green >> 8 : green);
        palette[i].blue = (uint8_t)(sixteenBit ? blue >> 8 : blue);
    }

    if (page->photometric == 8)
        labToRgbPalette(palette, stored);

    /* Pixel values past a short map index black entries: the palette was
     * zero-filled, and the count covers every value the depth can hold. */
    int32_t count = stored;
    if (page->bitsPerPixel >= 1 && page->bitsPerPixel <= 8) {
        const int32_t depthColors = colorsForDepth(page->bitsPerPixel);
        for (int32_t i = count; i < depthColors; i++) {
            palette[i].red = palette[i].green = palette[i].blue = 0;
        }
        if (count < depthColors)
            count = depthColors;
    }
    page->colorCount = count;
    return FLT_OK;
}
