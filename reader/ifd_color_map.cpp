/* The ColorMap's values: red, then green, then blue, colorCount 16-bit
 * values each, read in full mode into the page description. */
#include "reader/file_reader.h"
#include "reader/tiff_page.h"
#include "vxhost.h"

FilterResult readColorMapValues(int32_t file, char byteOrder, TiffPage* page)
{
    page->colorMapKept = 0;
    page->colorMapLargest = 0;
    if (page->colorMapCount <= 0 || page->colorCount <= 0)
        return FLT_READ_FAILED;
    const uint32_t valueCount = (uint32_t)page->colorMapCount;
    const uint32_t colors =
        (uint32_t)page->colorCount <= valueCount / 3 ? (uint32_t)page->colorCount : valueCount / 3;

    FileReader reader;
    if (page->fileLength > 0) {
        attachFileReader(&reader, file, (uint32_t)page->fileLength, 0, byteOrder);
    } else {
        FilterResult opened = openFileReader(&reader, file, byteOrder);
        if (opened != FLT_OK)
            return opened;
    }
    /* The whole map must lie in the file before anything is allocated. */
    const uint64_t byteCount = 2ull * valueCount;
    if (byteCount > reader.fileLength ||
        !fileRangeInside(&reader, page->colorMapOffset, (uint32_t)byteCount))
        return FLT_READ_FAILED;
    FilterResult result = seekReader(&reader, page->colorMapOffset);
    if (result != FLT_OK)
        return result;
    uint8_t* values = (uint8_t*)hostAlloc((uint32_t)byteCount);
    if (values == nullptr)
        return FLT_NO_MEMORY;
    result = readBytes(&reader, values, (uint32_t)byteCount);
    if (result != FLT_OK) {
        hostFree(values);
        return result;
    }

    /* The largest value of the whole map tells 8-bit from 16-bit valued
     * maps; only the first colours fit a host palette. */
    const uint32_t kept = colors < PAGE_COLOR_MAP_COLORS ? colors : PAGE_COLOR_MAP_COLORS;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < valueCount; ++i) {
        uint32_t value = decodeU16(byteOrder, values + 2u * i);
        if (value > largest)
            largest = value;
        uint32_t channel = i / colors, index = i % colors;
        if (channel < 3 && index < kept)
            page->colorMap[channel][index] = (uint16_t)value;
    }
    hostFree(values);
    page->colorMapKept = (int32_t)kept;
    page->colorMapLargest = largest;
    return FLT_OK;
}
