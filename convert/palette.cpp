/* Grey ramps, the file's ColorMap and the ink table. */
#include "convert/palette.h"

#include "convert/cielab.h"
#include "reader/file_reader.h"

static void setGrey(PaletteEntry* entry, uint32_t value)
{
    entry->blue = (uint8_t)value;
    entry->green = (uint8_t)value;
    entry->red = (uint8_t)value;
}

/* 2^bits capped at the table size; 1 for a depth of 0 or less. */
static int32_t colorsForDepth(int32_t bitsPerPixel)
{
    if (bitsPerPixel <= 0) return 1;
    if (bitsPerPixel >= 8) return PALETTE_ENTRIES;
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

static uint32_t colorMapValue(const uint8_t* values, uint32_t index, int32_t bigEndian)
{
    const uint8_t* p = values + 2u * index;
    return bigEndian ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
}

FilterResult readColorMap(int32_t file, TiffPage* page, PaletteEntry* palette, int32_t bigEndian)
{
    if (page->colorMapCount <= 0) return FLT_READ_FAILED;
    const uint32_t valueCount = (uint32_t)page->colorMapCount;
    /* Colours per channel: never more than the map holds. */
    uint32_t colors = page->colorCount > 0 ? (uint32_t)page->colorCount : 0;
    if (colors > valueCount / 3) colors = valueCount / 3;

    FileReader reader;
    if (page->fileLength > 0) {
        attachFileReader(&reader, file, (uint32_t)page->fileLength, 0, bigEndian ? 'M' : 'I');
    } else {
        FilterResult opened = openFileReader(&reader, file, bigEndian ? 'M' : 'I');
        if (opened != FLT_OK) return opened;
    }
    /* The whole map must lie in the file before anything is allocated. */
    const uint64_t byteCount = 2ull * valueCount;
    if (byteCount > 0xFFFFFFFFull || !fileRangeInside(&reader, page->colorMapOffset, (uint32_t)byteCount))
        return FLT_READ_FAILED;
    FilterResult result = seekReader(&reader, page->colorMapOffset);
    if (result != FLT_OK) return result;

    uint8_t* values = (uint8_t*)hostAlloc((uint32_t)byteCount);
    if (!values) return FLT_NO_MEMORY;
    result = readBytes(&reader, values, (uint32_t)byteCount);
    if (result != FLT_OK) {
        hostFree(values);
        return result;
    }

    /* One value above 255 anywhere makes the whole map 16-bit valued. */
    int32_t sixteenBit = 0;
    for (uint32_t i = 0; i < valueCount && !sixteenBit; i++)
        sixteenBit = colorMapValue(values, i, bigEndian) > 255;

    const uint32_t stored = colors < PALETTE_ENTRIES ? colors : PALETTE_ENTRIES;
    for (uint32_t i = 0; i < stored; i++) {
        uint32_t red = colorMapValue(values, i, bigEndian);
        uint32_t green = colorMapValue(values, colors + i, bigEndian);
        uint32_t blue = colorMapValue(values, 2 * colors + i, bigEndian);
        palette[i].red = (uint8_t)(sixteenBit ? red >> 8 : red);
        palette[i].green = (uint8_t)(sixteenBit ? green >> 8 : green);
        palette[i].blue = (uint8_t)(sixteenBit ? blue >> 8 : blue);
    }
    hostFree(values);

    if (page->photometric == 8) labToRgbPalette(palette, (int32_t)stored);

    /* Pixel values past a short map index black entries: the palette was
     * zero-filled, and the count covers every value the depth can hold. */
    int32_t count = (int32_t)stored;
    if (page->bitsPerPixel >= 1 && page->bitsPerPixel <= 8) {
        const int32_t depthColors = colorsForDepth(page->bitsPerPixel);
        for (int32_t i = count; i < depthColors; i++) {
            palette[i].red = palette[i].green = palette[i].blue = 0;
        }
        if (count < depthColors) count = depthColors;
    }
    page->colorCount = count;
    return FLT_OK;
}
