/* Run-length rows of bilevel images, the form a fax decoder delivers: each
 * row a uint32 run count c and c uint16 runs (4 + 2c bytes), white first,
 * alternating, adding up to the row width; rows follow one another.
 *
 * The run area carries no length of its own, so every service reads each
 * row's count before its runs and refuses a count no real row can have. */
#include <string.h>

#include "host/bitmap_store.h"
#include "host/host_internal.h"

namespace {

/* No row of a 32-bit-addressable bitmap needs more runs than this. */
const uint32_t kMaxRunsPerRow = 1u << 20;

uint32_t readCount(const uint8_t* row)
{
    uint32_t c;
    memcpy(&c, row, 4);
    return c;
}

uint16_t readRun(const uint8_t* row, uint32_t i)
{
    uint16_t r;
    memcpy(&r, row + 4 + 2 * (size_t)i, 2);
    return r;
}

void writeRun(uint8_t* row, uint32_t i, uint16_t value)
{
    memcpy(row + 4 + 2 * (size_t)i, &value, 2);
}

size_t rowBytes(uint32_t count)
{
    return 4 + 2 * (size_t)count;
}

/* Sets bits [from, to) of a 1-bit row. */
void setBlack(uint8_t* row, int32_t from, int32_t to)
{
    while (from < to && (from & 7)) {
        row[from >> 3] |= (uint8_t)(0x80u >> (from & 7));
        ++from;
    }
    if (from + 8 <= to) {
        int32_t whole = (to - from) >> 3;
        memset(row + (from >> 3), 0xFF, (size_t)whole);
        from += whole * 8;
    }
    while (from < to) {
        row[from >> 3] |= (uint8_t)(0x80u >> (from & 7));
        ++from;
    }
}

/* Total bytes of rowCount rows, 0 when a row has an impossible count. */
size_t areaBytes(const uint8_t* runs, int32_t rowCount)
{
    size_t total = 0;
    for (int32_t i = 0; i < rowCount; ++i) {
        uint32_t c = readCount(runs + total);
        if (c > kMaxRunsPerRow)
            return 0;
        total += rowBytes(c);
    }
    return total;
}

} // namespace

/* Expands rows straight into the bitmap's storage; `workRow` is not needed
 * by this kernel and not touched.  Runs that carry a row past its width are
 * cut at the width; rows past the bitmap's last row are dropped.  Returns
 * the rows stored (at least 1), or 0 for a bitmap that is not 1-bit with
 * storage, bad arguments, or a first row with an impossible count. */
VXHOST_API int32_t VX_CALL hostPutRunRows(BitmapDesc* bitmap, uint8_t* workRow, const void* runRows,
                                          int32_t firstRow, int32_t rowCount)
{
    BitmapStorage s;
    if (!runRows || rowCount <= 0 || !findBitmapStorage(bitmap, &s) || s.bitsPerPixel != 1)
        return 0;
    if (firstRow < 0 || firstRow >= s.height)
        return 0;
    const uint8_t* in = (const uint8_t*)runRows;
    int32_t stored = 0;
    for (int32_t r = 0; r < rowCount && firstRow + r < s.height; ++r) {
        uint32_t c = readCount(in);
        if (c > kMaxRunsPerRow)
            break;
        uint8_t* out = s.bits + (size_t)(firstRow + r) * (size_t)s.bytesPerLine;
        memset(out, 0, (size_t)s.bytesPerLine);
        int32_t x = 0;
        for (uint32_t i = 0; i < c && x < s.width; ++i) {
            int32_t run = readRun(in, i);
            int32_t end = run > s.width - x ? s.width : x + run;
            if (i & 1)
                setBlack(out, x, end);
            x = end;
        }
        in += rowBytes(c);
        ++stored;
    }
    return stored;
}

/* Rows in reverse order into `destination` (as large as the rows). */
VXHOST_API int32_t VX_CALL hostReverseRunRows(const void* runRows, void* destination, int32_t rowCount)
{
    if (!runRows || !destination || rowCount <= 0)
        return 0;
    const uint8_t* in = (const uint8_t*)runRows;
    size_t total = areaBytes(in, rowCount);
    if (total == 0)
        return 0;
    uint8_t* out = (uint8_t*)destination;
    size_t at = 0;
    for (int32_t i = 0; i < rowCount; ++i) {
        size_t n = rowBytes(readCount(in + at));
        memmove(out + (total - at - n), in + at, n);
        at += n;
    }
    return 1;
}

/* Each row mirrored into `destination`, which must hold the rows plus 2
 * bytes per row: a row whose last run is black gets a leading empty white
 * run, so that its first run stays white. */
VXHOST_API int32_t VX_CALL hostMirrorRunRows(const void* runRows, void* destination, int32_t rowCount)
{
    if (!runRows || !destination || rowCount <= 0)
        return 0;
    const uint8_t* in = (const uint8_t*)runRows;
    if (areaBytes(in, rowCount) == 0)
        return 0;
    uint8_t* out = (uint8_t*)destination;
    for (int32_t r = 0; r < rowCount; ++r) {
        uint32_t c = readCount(in);
        bool endsBlack = c > 0 && (c % 2) == 0;
        uint32_t outCount = endsBlack ? c + 1 : c;
        memcpy(out, &outCount, 4);
        uint32_t o = 0;
        if (endsBlack)
            writeRun(out, o++, 0);
        for (uint32_t i = c; i > 0; --i)
            writeRun(out, o++, readRun(in, i - 1));
        in += rowBytes(c);
        out += rowBytes(outCount);
    }
    return 1;
}
