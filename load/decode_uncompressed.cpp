/* Compression 1: rows read straight from the strips or tiles. */
#include "load/strip_loop.h"
#include "reader/tiff_names.h"

FilterResult decodeUncompressed(const LoadContext* load)
{
    const TiffPage* page = load->page;
    if (load->photometric == PHOTOMETRIC_YCBCR && page->fileBitsPerPixel != 24)
        return FLT_UNSUPPORTED_LAYOUT;
    /* The file is taken in blocks, whole rows handed on from the block
     * without another copy. */
    uint32_t capacity = UNCOMPRESSED_READ_BLOCK;
    if ((uint32_t)load->bytesPerRow > capacity)
        capacity = (uint32_t)load->bytesPerRow;
    uint8_t* block = (uint8_t*)hostAlloc(capacity);
    if (!block)
        return FLT_NO_MEMORY;
    StripInput input;
    stripInputInit(&input, load->file, load->fileLength, block, capacity);
    UnitCodec stored = {};
    LoadContext packed;
    const LoadContext* rows = load;
    RowOutput out;
    FilterResult result = chooseRgb555Rows(load, &stored, &input, &packed, &rows);
    if (result == FLT_OK)
        result = rowOutputOpen(&out, rows, 1, 1);
    if (result != FLT_OK) {
        hostFree(block);
        return result;
    }
    result = runStripLoop(rows, &out, &input, &stored);
    hostFree(block);
    rowOutputClose(&out);
    return result;
}
