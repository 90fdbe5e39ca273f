/* faxDecodePage on raw coded data.  The first byte chooses the scheme
 * (bits 0-1: G3 1D, G3 2D, G4, G4), FillOrder 2 (bit 2) and the row width
 * (bits 3-7, from a table); the second the height (low 6 bits + 1) and
 * whether the data is split into two strips (bit 6) or decoded as tiles
 * (bit 7).  The rest is the coded data, in place in the input file. */
#include <stdint.h>
#include <string.h>

#include "fuzz/fuzz_host_file.h"
#include "vxfax.h"

namespace
{

const int32_t kWidths[32] = {1,   2,   7,    8,    9,    13,   16,   31,   32,   33,  63,
                             64,  65,  100,  127,  128,  200,  255,  256,  257,  500, 511,
                             512, 517, 1000, 1024, 1728, 2048, 2480, 2560, 2561, 5000};

struct Sink {
    uint64_t checksum;
    int32_t nextRow;
};

int32_t VX_CALL consumeRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                            int32_t firstRow, int32_t rowCount, void* userData)
{
    Sink* sink = static_cast<Sink*>(userData);
    /* The batch contract: in order, inside the bitmap, flagged as such. */
    if (context != sink || firstRow != sink->nextRow || rowCount < 1 ||
        firstRow + rowCount > bitmap->height || (flags & ROWS_RUNS) ||
        ((flags & ROWS_LAST) != 0) != (firstRow + rowCount >= bitmap->height))
        abort();
    const size_t bytes = (size_t)rowCount * (size_t)bitmap->bytesPerLine;
    for (size_t i = 0; i < bytes; i++)
        sink->checksum = sink->checksum * 31 + rows[i];
    sink->nextRow += rowCount;
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 20))
        return 0;
    const char* path = writeFuzzInput(data, size);
    if (!path)
        return 0;
    static const int32_t kSchemes[4] = {FAX_G3_1D, FAX_G3_2D, FAX_G4, FAX_G4};
    const int32_t width = kWidths[data[0] >> 3];
    const int32_t height = (data[1] & 63) + 1;
    const bool twoStrips = (data[1] & 64) != 0;
    const bool tiled = (data[1] & 128) != 0 && width > 16;

    BitmapDesc bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    hostInitBitmap(&bitmap, width, height, 1);
    FaxDecodeOptions options = {kSchemes[data[0] & 3],
                                width,
                                height,
                                1,
                                204,
                                196,
                                0,
                                FAX_VIEW_TOP_LEFT | ((data[0] & 4) ? FAX_LSB_FIRST : 0u)};
    const int32_t coded = (int32_t)(size - 2);
    int32_t offsets[3] = {2, 0, 0}, counts[3] = {coded, 0, 0};
    FaxStripTable strips = {width, height, offsets, counts};
    if (twoStrips && coded >= 2) {
        counts[0] = coded / 2;
        offsets[1] = 2 + coded / 2;
        counts[1] = coded - coded / 2;
        strips.rowsPerStrip = (height + 1) / 2;
    }
    if (tiled) {
        /* Two tile columns of 16-pixel multiples; the tiles share the data. */
        strips.tileWidth = ((width / 2 + 15) / 16) * 16;
        strips.rowsPerStrip = height;
        offsets[1] = 2;
        counts[1] = coded;
    }

    int32_t file = hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0)
        return 0;
    Sink sink = {0, 0};
    static LoadRequest request;
    int32_t result =
        faxDecodePage(&request, file, &options, &strips, &sink, &bitmap, consumeRows, 1, &sink);
    hostClose(file);
    /* Every page ends with all its rows delivered, or refused before any. */
    if (result == FLT_OK || result == FLT_INVALID_FILE || result == FLT_READ_FAILED) {
        if (sink.nextRow != height)
            abort();
    } else if (sink.nextRow != 0) {
        abort();
    }
    requireNothingLive("faxDecodePage");
    return 0;
}
