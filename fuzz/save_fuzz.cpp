/* fltSave of a small fuzzed bitmap in a fuzzed format code, new or appended
 * to a page saved first, read back with fltLoad: the saved page always
 * loads, to the same pixels (YCbCr pages within 3 per channel of the input
 * with each pair's chroma averaged, where no channel saturates), and the
 * save leaves nothing behind.
 *
 * Input: format code index, depth index, width - 1, height - 1, flags
 * (0x01 append, 0x02 bottom-up bitmap, 0x04 bilevel palette white first,
 * 0x08 blue-first colour order, 0x10 FillOrder 2), then the bytes the
 * palette and the pixels are taken from, in turn. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_host_file.h"
#include "vxtiff.h"

namespace
{

// Each input becomes one small bitmap, which fltSave writes as page 1, or as page 2 behind a plain
// FMT_TIFF page. checkLoad then describes the last page with fltInfo and loads it with fltLoad,
// whose rows collectRows gathers in memory. bitmapPixel turns both the source and the loaded rows
// into colours, so the two may differ in depth, row order or palette and still compare equal. Any
// mismatch ends in abort(), which the fuzzer reports. A depth the format code does not take must
// be refused with one particular error instead.
const int32_t kCodes[] = {FMT_TIFF,       FMT_TIFF_LZW,      FMT_TIFF_PACKBITS,
                          FMT_TIFF_CMYK,  FMT_TIFF_LZW_CMYK, FMT_TIFF_PACKBITS_CMYK,
                          FMT_TIFF_YCC,   FMT_TIFF_LZW_YCC,  FMT_TIFF_PACKBITS_YCC,
                          FMT_TIFF_CCITT, FMT_TIFF_G3_1D,    FMT_TIFF_G3_2D,
                          FMT_TIFF_G4};
const int32_t kDepths[] = {1, 2, 4, 8, 16, 24, 32};
// The expected colour is worked out in doubles and rounded once at the end, so the comparison
// needs some slack per channel.
const int kYcbcrBound = 3;

struct Bytes {
    const uint8_t* data;
    size_t size, at;
    // Wraps round when the input runs out: three bytes are handed out as 0, 1, 2, 0, 1 and so on.
    // An input of only the five control bytes gives zeros throughout.
    uint8_t next() { return size ? data[at++ % size] : 0; }
};

// The depths fltSave has to take for a code; for any other pair the entry point demands
// FLT_BAD_BITS_PER_PIXEL. Codes not named here take every depth in kDepths, which is why FMT_TIFF
// can serve as the first page of an append.
bool accepted(int32_t code, int32_t d)
{
    if (code == FMT_TIFF_CCITT || code == FMT_TIFF_G3_1D || code == FMT_TIFF_G3_2D ||
        code == FMT_TIFF_G4)
        return d == 1;
    if (code == FMT_TIFF_CMYK || code == FMT_TIFF_LZW_CMYK || code == FMT_TIFF_PACKBITS_CMYK)
        return d == 24 || d == 32;
    if (code == FMT_TIFF_YCC || code == FMT_TIFF_LZW_YCC || code == FMT_TIFF_PACKBITS_YCC)
        return d == 24;
    return true;
}

bool isYcbcr(int32_t code)
{
    return code == FMT_TIFF_YCC || code == FMT_TIFF_LZW_YCC || code == FMT_TIFF_PACKBITS_YCC;
}

struct Rgba {
    int r, g, b, a;
};

/* Pixel (x, y) of the displayed page as a colour (grey 16: the value in r). */
Rgba bitmapPixel(const BitmapDesc* b, const uint8_t* bits, const PaletteEntry* palette, int x,
                 int y)
{
    // In a bottom-up bitmap of 10 rows, displayed row 0 is stored row 9.
    const int stored = b->viewLayout == VIEW_BOTTOM_LEFT ? b->height - 1 - y : y;
    const uint8_t* row = bits + (size_t)stored * b->bytesPerLine;
    const int d = b->bitsPerPixel;
    Rgba c = {0, 0, 0, 255};
    if (d <= 8) {
        const uint32_t bit = (uint32_t)x * d;
        // Pixels are packed from the most significant bit. At depth 4, x = 3 gives bit 12: byte 1
        // shifted by 8 - 4 - 4 = 0, its low four bits. Depths 1, 2, 4 and 8 divide 8, so no pixel
        // straddles two bytes.
        const uint32_t index = (row[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1);
        c.r = palette[index].red;
        c.g = palette[index].green;
        c.b = palette[index].blue;
    } else if (d == 16) {
        c.r = row[2 * x] | row[2 * x + 1] << 8;
    } else {
        const uint8_t* p = row + x * (d / 8);
        if (b->colorOrder == PIXEL_BGR) {
            c.b = p[0];
            c.g = p[1];
            c.r = p[2];
        } else {
            c.r = p[0];
            c.g = p[1];
            c.b = p[2];
        }
        // Other depths keep alpha 255, so a 32-bit source loaded at a lower depth matches only
        // where its fourth byte is 255.
        if (d == 32)
            c.a = p[3];
    }
    return c;
}

struct Collected {
    BitmapDesc* target;
    // Exactly height rows at the target's stride, in stored order; bitmapPixel applies the
    // target's viewLayout later.
    std::vector<uint8_t> rows;
};

int32_t VX_CALL collectRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                            int32_t firstRow, int32_t rowCount, void* userData)
{
    Collected* c = (Collected*)userData;
    const size_t stride = (size_t)c->target->bytesPerLine;
    // Checked before anything is written, because the buffer has no room for rows outside the
    // page.
    if (firstRow < 0 || rowCount < 1 || firstRow + rowCount > c->target->height)
        abort();
    if (!(flags & ROWS_RUNS)) {
        memcpy(c->rows.data() + firstRow * stride, rows, rowCount * stride);
        return 1;
    }
    /* Run-length rows: white (0), black (1), ... runs adding up to the width. */
    const uint8_t* p = rows;
    for (int32_t r = 0; r < rowCount; r++) {
        uint32_t count;
        // Each row is a 32-bit run count followed by that many 16-bit runs. An odd number of runs
        // leaves the next count off a 4-byte boundary, hence memcpy rather than a cast.
        memcpy(&count, p, 4);
        p += 4;
        uint8_t* out = c->rows.data() + (firstRow + r) * stride;
        memset(out, 0, stride);
        int32_t x = 0;
        for (uint32_t k = 0; k < count; k++, p += 2) {
            uint16_t run;
            memcpy(&run, p, 2);
            // Odd-numbered runs set bits, the cleared row supplies the white. Width 10 with runs
            // 3, 4, 3 sets pixels 3 to 6, so the first byte becomes 0x1E. The width test keeps
            // overlong runs inside the row, while p still moves past all of them.
            for (uint32_t i = 0; i < run && x < c->target->width; i++, x++)
                if (k & 1)
                    out[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        }
    }
    return 1;
}

uint8_t clampByte(double v, bool* clamped)
{
    // The flag is set but never cleared, so one flag gathers all three channels. Even 255.2 sets
    // it, although it would round to 255.
    if (v < 0 || v > 255)
        *clamped = true;
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : lround(v));
}

/* What a YCbCr page holds for pixel x of a row: its own luma, the pair's
 * mean chroma; `clamped` when a channel leaves 0..255 on the way back. */
Rgba ycbcrExpected(const Rgba* row, int width, int x, bool* clamped)
{
    // Pairs start at even x. In a row of width 5, pixels 2 and 3 share their chroma, and pixel 4
    // stands alone with n = 1 and keeps its own.
    const int first = x & ~1;
    const int n = first + 1 < width ? 2 : 1;
    double cb = 0, cr = 0, y = 0;
    for (int k = 0; k < n; k++) {
        const Rgba p = row[first + k];
        const double luma = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
        if (first + k == x)
            y = luma;
        cb += (p.b - luma) / 1.772 / n;
        cr += (p.r - luma) / 1.402 / n;
    }
    // Chroma is centred on 0 here, and green follows from the luma equation. For the pair
    // (200,100,100) and (100,100,100), the first luma is 129.9 and the mean cr is 25, so the first
    // pixel is expected as (165,115,115) and the second as (135,85,85).
    const double r = y + 1.402 * cr, b = y + 1.772 * cb;
    const double g = (y - 0.299 * r - 0.114 * b) / 0.587;
    Rgba e;
    e.r = clampByte(r, clamped);
    e.b = clampByte(b, clamped);
    e.g = clampByte(g, clamped);
    e.a = 255;
    return e;
}

// Needs the file closed and the source bitmap unchanged since the save. `palette` is the caller's
// own array, not one read back from the host.
void checkLoad(const char* path, int page, int32_t code, const BitmapDesc* source,
               const uint8_t* bits, const PaletteEntry* palette)
{
    const int32_t handle = hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0)
        abort();
    ImageInfo info;
    memset(&info, 0, sizeof info);
    InfoRequest infoRequest;
    memset(&infoRequest, 0, sizeof infoRequest);
    infoRequest.fileHandle = handle;
    infoRequest.info = &info;
    infoRequest.options.pageNumber = page;
    const FilterResult described = fltInfo(&infoRequest);
    hostClose(handle);
    // The page number must come back as asked, which shows that an append really made page 2.
    if (described != 1 || info.pageNumber != page || info.width != source->width ||
        info.height != source->height)
        abort();
    BitmapDesc target;
    memset(&target, 0, sizeof target);
    // Shaped by what fltInfo reported, not by the source. No storage is allocated: the descriptor
    // supplies the stride, and the rows go to `collected`.
    hostInitBitmap(&target, info.width, info.height, info.bitsPerPixel);
    target.colorCount = info.bitsPerPixel <= 8 ? 256 : 0;
    Collected collected = {&target,
                           std::vector<uint8_t>((size_t)target.bytesPerLine * info.height)};
    // Static, so it keeps the last call's values and has to be cleared each time.
    static LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path;
    request.target = &target;
    request.callback = collectRows;
    request.userData = &collected;
    request.callbackContext = &collected;
    request.options.pageNumber = page;
    request.viewWidth = info.width;
    request.viewHeight = info.height;
    if (fltLoad(&request) != 1)
        abort();

    int colors = 0;
    const PaletteEntry* loadedPalette = nullptr;
    if (target.bitsPerPixel <= 8) {
        loadedPalette = hostPaletteEntries(target.palette, &colors);
        if (!loadedPalette)
            abort();
    }
    const int w = source->width;
    std::vector<Rgba> row(w);
    for (int y = 0; y < source->height; y++) {
        // The whole source row is converted first, because an even pixel's expected chroma also
        // depends on the pixel to its right.
        for (int x = 0; x < w; x++)
            row[x] = bitmapPixel(source, bits, palette, x, y);
        for (int x = 0; x < w; x++) {
            const Rgba got = bitmapPixel(&target, collected.rows.data(), loadedPalette, x, y);
            if (isYcbcr(code)) {
                bool clamped = false;
                const Rgba e = ycbcrExpected(row.data(), w, x, &clamped);
                // A saturated channel cannot be inverted to the expected colour, so such pixels
                // are left out of the comparison.
                if (!clamped && (abs(e.r - got.r) > kYcbcrBound || abs(e.g - got.g) > kYcbcrBound ||
                                 abs(e.b - got.b) > kYcbcrBound))
                    abort();
            } else if (got.r != row[x].r || got.g != row[x].g || got.b != row[x].b ||
                       got.a != row[x].a) {
                abort();
            }
        }
    }
    if (target.palette)
        hostFreePalette(target.palette);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > 1 << 16)
        return 0;
    idleHostStats();
    const int32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
    const int32_t d = kDepths[data[1] % (sizeof kDepths / sizeof kDepths[0])];
    // Masking before adding 1 keeps the size within 1..64 by 1..32; a byte of 64 gives width 1.
    const int width = (data[2] & 63) + 1, height = (data[3] & 31) + 1;
    const uint8_t flags = data[4];
    Bytes bytes = {data + 5, size - 5, 0};

    static char path[128];
    // Built once per process; the process id keeps fuzzers running side by side out of each
    // other's file.
    if (!path[0]) {
        const char* dir = getenv("TMPDIR");
        snprintf(path, sizeof path, "%s/vxtiff-fuzz-save-%ld.tif", dir && *dir ? dir : "/tmp",
                 (long)getpid());
    }
    remove(path);

    BitmapDesc bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    hostInitBitmap(&bitmap, width, height, d);
    if (hostAllocBitmap(&bitmap, 1) != 1)
        abort();
    // These fields must follow hostInitBitmap, which clears the whole descriptor.
    bitmap.viewLayout = (flags & 0x02) ? VIEW_BOTTOM_LEFT : VIEW_TOP_LEFT;
    bitmap.colorOrder = d == 16 ? PIXEL_GRAY : (flags & 0x08) ? PIXEL_BGR : PIXEL_RGB;
    bitmap.xResolution = 200;
    bitmap.yResolution = 200;
    PaletteEntry palette[256];
    memset(palette, 0, sizeof palette);
    if (d <= 8) {
        for (int i = 0; i < (1 << d); i++) {
            if (d == 1) {
                // With flag 0x04 set, index 0 is white and 1 black; without it, 0 is black and 1
                // white.
                const uint8_t v = ((i == 0) == ((flags & 0x04) != 0)) ? 255 : 0;
                palette[i] = PaletteEntry{v, v, v, 0};
            } else {
                // A braced initialiser evaluates its next() calls left to right, so an input
                // always gives the same palette.
                palette[i] = PaletteEntry{bytes.next(), bytes.next(), bytes.next(), 0};
            }
        }
        bitmap.palette = hostCreatePalette(palette, 1 << d);
        bitmap.colorCount = 1 << d;
    }
    uint8_t* bits = hostBitmapBits(&bitmap);
    // Fills the padding at the row ends too. bitmapPixel never reads it, so whatever it holds must
    // not change the outcome.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < bitmap.bytesPerLine; x++)
            bits[(size_t)y * bitmap.bytesPerLine + x] = bytes.next();

    static CommentTable comments;
    static SaveRequest request;
    const bool append = (flags & 0x01) != 0;
    const bool takesDepth = accepted(code, d);
    const int pages = append ? 2 : 1;
    for (int p = 1; p <= pages; p++) {
        memset(&request, 0, sizeof request);
        request.fileName = path;
        request.bitmap = &bitmap;
        request.bitsPerPixel = d;
        // Only the last page uses the fuzzed code. The page before it is plain FMT_TIFF, so its
        // save must succeed at every depth.
        request.formatCode = p < pages ? FMT_TIFF : code;
        request.saveFlags = p > 1 ? SAVE_APPEND : 0;
        request.options.optionFlags = (flags & 0x10) ? SAVE_FILL_LSB_FIRST : 0;
        request.beginRows = hostSaveBeginRows;
        request.getRow = hostSaveGetRow;
        request.endRows = hostSaveEndRows;
        request.comments = &comments;
        HostStats before, after;
        hostGetStats(&before);
        const FilterResult result = fltSave(&request);
        hostGetStats(&after);
        // Compared before the result is looked at, so a refused save also has to give back its
        // blocks and handles.
        if (after.liveBlocks != before.liveBlocks || after.openHandles != before.openHandles)
            abort();
        if (p == pages && !takesDepth) {
            if (result != FLT_BAD_BITS_PER_PIXEL)
                abort();
            break;
        }
        if (result != 1)
            abort();
        if (p == pages)
            checkLoad(path, p, code, &bitmap, bits, palette);
    }
    // The palette and the bitmap have to go before requireNothingLive, or they would count as left
    // over.
    if (bitmap.palette)
        hostFreePalette(bitmap.palette);
    hostFreeBitmap(&bitmap);
    remove(path);
    requireNothingLive("the save's read-back");
    return 0;
}
