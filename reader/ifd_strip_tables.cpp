/* StripOffsets/TileOffsets and StripByteCounts/TileByteCounts, the
 * estimate that stands in for missing byte counts, and the checks that make
 * the tables safe to index by stripCount. */
#include "reader/ifd_fields.h"

#include "vxhost.h"

/* Tables are int32 arrays ended by a 0 entry; the largest table accepted
 * is what a 32-bit host can address.  A larger one is the file's fault (0,
 * the IFD does not decode); a table the host cannot supply is FLT_NO_MEMORY. */
static int32_t allocateTable(uint64_t entries, int32_t** table)
{
    uint64_t bytes = entries * 4u;
    if (bytes == 0 || bytes > (uint64_t)INT32_MAX)
        return 0;
    *table = (int32_t*)hostAlloc((uint32_t)bytes);
    return *table != nullptr ? 1 : FLT_NO_MEMORY;
}

int32_t takeStripTable(IfdDecode* decode, const IfdEntry* entry, int32_t** table,
                       uint32_t* valueCount)
{
    TiffPage* page = decode->page;
    if (*table != nullptr) { /* a repeated tag: the later entry wins */
        hostFree(*table);
        *table = nullptr;
    }
    uint32_t n = entry->count;
    int32_t* values = nullptr;
    if (n == 1 || (n == 2 && entry->type == TIFF_SHORT)) {
        int32_t allocated = allocateTable((uint64_t)n + 2u, &values);
        if (allocated != 1)
            return allocated;
        if (entry->type == TIFF_SHORT) {
            values[0] = entry->shorts[0];
            values[1] = n == 2 ? entry->shorts[1] : 0;
        } else {
            values[0] = (int32_t)entry->value;
            values[1] = 0;
        }
        values[2] = 0;
    } else {
        /* n values out of line: they must lie inside the file before
         * anything is allocated for them. */
        uint32_t width = entry->type == TIFF_SHORT ? 2u : 4u;
        uint64_t bytes = (uint64_t)n * width;
        if (bytes > decode->reader.fileLength ||
            !fileRangeInside(&decode->reader, entry->value, (uint32_t)bytes))
            return 0;
        int32_t allocated = allocateTable((uint64_t)n + 1u, &values);
        if (allocated != 1)
            return allocated;
        /* The values lie inside the file: a failing read is the host's. */
        FilterResult read = readBytesAt(&decode->reader, entry->value, values, (uint32_t)bytes);
        if (read != FLT_OK) {
            hostFree(values);
            return read;
        }
        /* Widen or convert in place; SHORTs from the back so none is
         * overwritten before it is read. */
        const uint8_t* raw = (const uint8_t*)values;
        char order = decode->reader.byteOrder;
        if (width == 2) {
            for (uint32_t i = n; i-- > 0;)
                values[i] = (int32_t)decodeU16(order, raw + 2 * (uint64_t)i);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                values[i] = (int32_t)decodeU32(order, raw + 4 * (uint64_t)i);
        }
        values[n] = 0;
    }
    *table = values;
    *valueCount = n;
    page->stripCount = (int32_t)n;
    return 1;
}

/* Bytes of one chunky strip covering the whole page, rows not padded. */
static uint64_t estimatePageBytes(const TiffPage* page)
{
    uint64_t pixels = (uint64_t)(uint32_t)page->width * (uint32_t)page->height;
    switch (page->bitsPerPixel) {
    case 1:
        return (pixels + 7) / 8;
    case 2:
        return (pixels + 3) / 4;
    case 4:
        return (pixels + 1) / 2;
    case 8:
        return pixels;
    case 16:
        return pixels * 2;
    case 24:
        return pixels * 3;
    default:
        return (pixels * (uint32_t)page->bitsPerPixel + 7) / 8;
    }
}

int32_t completeByteCounts(IfdDecode* decode)
{
    TiffPage* page = decode->page;
    if (page->planarConfig == PLANAR_SEPARATE) {
        uint64_t planeBytes = (uint64_t)(uint32_t)page->width * (uint32_t)page->height;
        if (planeBytes > (uint64_t)INT32_MAX)
            return FLT_INVALID_FILE;
        uint32_t count = page->stripCount > 0 ? (uint32_t)page->stripCount : 0u;
        int32_t* values = nullptr;
        int32_t allocated = allocateTable((uint64_t)count + 1u, &values);
        if (allocated != 1)
            return allocated;
        for (uint32_t i = 0; i < count; ++i)
            values[i] = (int32_t)planeBytes;
        values[count] = 0;
        page->stripByteCounts = values;
        decode->byteCountsCount = count;
        return 1;
    }
    uint64_t size = estimatePageBytes(page);
    if (size > (uint64_t)INT32_MAX)
        return FLT_INVALID_FILE;
    int32_t* values = nullptr;
    int32_t allocated = allocateTable(2, &values);
    if (allocated != 1)
        return allocated;
    values[0] = (int32_t)size;
    values[1] = 0;
    page->stripByteCounts = values;
    page->stripCount = 1;
    decode->byteCountsCount = 1;
    return 1;
}

int32_t settleStripLayout(IfdDecode* decode)
{
    TiffPage* page = decode->page;
    if (page->stripOffsets != nullptr) {
        if (decode->offsetsCount == 0)
            return FLT_INVALID_FILE;
        /* Never more strips than either table holds. */
        uint32_t usable = decode->offsetsCount;
        if (page->stripByteCounts != nullptr && decode->byteCountsCount < usable)
            usable = decode->byteCountsCount;
        if (usable == 0)
            return FLT_INVALID_FILE;
        /* Both tables end at the strips that have both an offset and a byte
         * count; each holds at least usable + 1 entries. */
        page->stripCount = (int32_t)usable;
        page->stripOffsets[usable] = 0;
        if (page->stripByteCounts != nullptr)
            page->stripByteCounts[usable] = 0;
    }
    if (page->tiled) {
        if (page->tileWidth < 1 || page->tileWidth > TIFF_MAX_DIMENSION || page->rowsPerStrip < 1 ||
            page->rowsPerStrip > TIFF_MAX_DIMENSION)
            return FLT_INVALID_FILE;
    } else if (page->rowsPerStrip < 1 || page->rowsPerStrip > page->imageLength) {
        /* RowsPerStrip absent or 2^32 - 1: the whole page is one strip. */
        page->rowsPerStrip = page->imageLength;
    }
    return 1;
}
