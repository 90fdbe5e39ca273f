/* Fixtures of the load-driver tests (declared in driver_fixtures.h). */
#include "tests/load/driver_fixtures.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

#include "tests/support/filter_info.h"

namespace {

// Writes TIFF pages with libtiff, decodes them again with libtiff, and runs fltLoad with a
// callback that keeps each batch, so a test can compare two independent decoders. writeTiffPages
// passes each PageSpec to writeOnePage, which sets the tags and then emits raw data units,
// scanlines or tiles; libtiffDecode gives the pixels back in the same layout. runLoad takes the
// target shape from the options or the info query, calls fltLoad, and collects through recordRows
// both the batch list and the assembled image that runRow slices. Both libtiff entry points first
// switch off libtiff's global message handlers, which happens once per process.
void silenceLibtiff()
{
    static bool done = false;
    if (!done) {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        done = true;
    }
}

/* Copies `bits` bits from bit srcBit of src to bit dstBit of dst, most
 * significant bit first (TIFF's order for pixels that are not whole bytes). */
void copyBits(uint8_t* dst, size_t dstBit, const uint8_t* src, size_t srcBit, size_t bits)
{
    for (size_t i = 0; i < bits; i++) {
        size_t from = srcBit + i, to = dstBit + i;
        // Bit 0 of a byte is its top bit: from = 10 reads byte 1 shifted right by 5.
        uint8_t bit = (uint8_t)((src[from / 8] >> (7 - from % 8)) & 1);
        uint8_t mask = (uint8_t)(0x80 >> (to % 8));
        // Clears the bit as well as setting it, so the result does not depend on what dst held,
        // and the neighbouring bits of a shared byte survive.
        dst[to / 8] = (uint8_t)(bit ? dst[to / 8] | mask : dst[to / 8] & ~mask);
    }
}

// Sets every tag before the first pixel write, because libtiff fixes the page layout at that
// point. Returns false when the data is too short or libtiff reports an error. TIFFWriteDirectory
// ends the page and leaves the handle ready for the next one.
bool writeOnePage(TIFF* tif, const PageSpec& s)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    // Zero leaves this tag and the optional ones below out of the file, so a reader has to apply
    // its default.
    if (s.orientation)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    if (s.fillOrder)
        TIFFSetField(tif, TIFFTAG_FILLORDER, s.fillOrder);
    if (s.sampleFormat)
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
    // The predictor tag belongs to the codec, so libtiff accepts it only after the compression has
    // been set above.
    if (s.predictor)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    // libtiff checks this count against SamplesPerPixel, which therefore has to be set first.
    if (s.extraSamples) {
        std::vector<uint16_t> kinds(s.extraSamples, EXTRASAMPLE_UNASSALPHA);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, s.extraSamples, kinds.data());
    }
    if (!s.colorMap.empty()) {
        // The map holds all reds, then all greens, then all blues; a 4-bit page has 48 values, so
        // n is 16 and the greens start at 16.
        size_t n = s.colorMap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, s.colorMap.data(), s.colorMap.data() + n,
                     s.colorMap.data() + 2 * n);
    }
    if (s.subsampleH)
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, s.subsampleH, s.subsampleV);
    bool tiled = s.tileWidth && s.tileLength;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileLength);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : s.height);
    }

    if (s.photometric == PHOTOMETRIC_YCBCR && s.subsampleH) {
        /* Raw data units (libtiff does not subsample for us), cut into the
         * strips or tiles in order. */
        std::vector<size_t> sizes = ycbcrChunkSizes(s);
        // libtiff's write calls take a mutable buffer and may swap bytes in place, so they get a
        // copy and the spec stays intact for later comparison.
        std::vector<uint8_t> data = s.data;
        size_t at = 0;
        for (size_t i = 0; i < sizes.size(); i++) {
            // A data vector shorter than the computed chunks ends the page here instead of reading
            // past its end.
            if (at + sizes[i] > data.size())
                return false;
            tmsize_t written = tiled ? TIFFWriteEncodedTile(tif, (uint32_t)i, data.data() + at, (tmsize_t)sizes[i])
                                     : TIFFWriteEncodedStrip(tif, (uint32_t)i, data.data() + at, (tmsize_t)sizes[i]);
            if (written < 0)
                return false;
            at += sizes[i];
        }
        return TIFFWriteDirectory(tif) != 0;
    }
    size_t rowBytes = specRowBytes(s);
    int planes = s.planar == PLANARCONFIG_SEPARATE ? s.samplesPerPixel : 1;
    // Planar pages need the rows of every plane: three 8 x 8 planes of 8 bits take 192 bytes.
    if (s.data.size() < rowBytes * s.height * planes)
        return false;
    if (!tiled) {
        std::vector<uint8_t> row(rowBytes);
        for (int p = 0; p < planes; p++)
            for (uint32_t y = 0; y < s.height; y++) {
                // Plane p starts p * height rows into the data. The row goes through a scratch
                // buffer because the writer may alter what it is given.
                memcpy(row.data(), s.data.data() + (p * s.height + y) * rowBytes, rowBytes);
                if (TIFFWriteScanline(tif, row.data(), y, (uint16_t)p) < 0)
                    return false;
            }
        return TIFFWriteDirectory(tif) != 0;
    }
    /* Tiles: rows of whole bytes; pixels that are not whole bytes are
     * copied bit by bit. */
    size_t pixelBits = (size_t)s.bitsPerSample * (planes == 1 ? s.samplesPerPixel : 1);
    size_t tileRow = (pixelBits * s.tileWidth + 7) / 8;
    std::vector<uint8_t> tile(tileRow * s.tileLength);
    for (int p = 0; p < planes; p++)
        for (uint32_t ty = 0; ty < s.height; ty += s.tileLength)
            for (uint32_t tx = 0; tx < s.width; tx += s.tileWidth) {
                // Tiles on the right and bottom edges are only partly covered; clearing first
                // keeps the previous tile's pixels out of the padding.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < s.tileLength && ty + y < s.height; y++) {
                    // A 40-pixel row in 16-pixel tiles leaves 8 columns for the tile at tx = 32.
                    size_t columns = std::min<size_t>(s.tileWidth, s.width - tx);
                    // The tile side starts on a byte boundary, but tx * pixelBits may fall inside
                    // a source byte, which rules out memcpy.
                    copyBits(tile.data() + y * tileRow, 0,
                             s.data.data() + (p * s.height + ty + y) * rowBytes, tx * pixelBits,
                             columns * pixelBits);
                }
                if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, (uint16_t)p) < 0)
                    return false;
            }
    return TIFFWriteDirectory(tif) != 0;
}

int32_t VX_CALL recordRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                           int32_t firstRow, int32_t rowCount, void* userData);

// Handed to fltLoad as both userData and callbackContext. It only points at runLoad's run and
// options, so it is valid just for the duration of that call.
struct Recorder {
    LoadRun* run;
    const RunOptions* options;
};

int32_t VX_CALL recordRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                           int32_t firstRow, int32_t rowCount, void* userData)
{
    Recorder* recorder = (Recorder*)userData;
    LoadRun* run = recorder->run;
    if (context != recorder)
        run->contextSeen = false;
    // Taken before the push, so the first batch has index 0 as stopAtBatch expects.
    int index = (int)run->batches.size();
    run->batches.push_back({flags, firstRow, rowCount});
    size_t stride = (size_t)bitmap->bytesPerLine;
    // Sized from the bitmap on the first batch and zero-filled, so rows that are never delivered
    // read as zeros.
    if (run->image.empty())
        run->image.assign((size_t)bitmap->height * stride, 0);
    for (int32_t r = 0; r < rowCount; r++) {
        int32_t y = firstRow + r;
        // Rows outside the bitmap are not copied, but the batch is already recorded and a test can
        // still see its range.
        if (y >= 0 && y < bitmap->height)
            memcpy(run->image.data() + (size_t)y * stride, rows + (size_t)r * stride, stride);
    }
    // Checked after the copy, so the rows of the stopping batch are in the image. The default of
    // -1 matches no index.
    if (index == recorder->options->stopAtBatch)
        return recorder->options->stopValue;
    return 1;
}

}  // namespace

std::vector<size_t> ycbcrChunkSizes(const PageSpec& s)
{
    std::vector<size_t> sizes;
    size_t h = s.subsampleH ? s.subsampleH : 1, v = s.subsampleV ? s.subsampleV : 1;
    // One data unit is h * v luma bytes plus one Cb and one Cr: 6 bytes for 2 x 2.
    size_t unit = h * v + 2;
    if (s.tileWidth && s.tileLength) {
        size_t tiles = ((s.width + s.tileWidth - 1) / s.tileWidth) *
                       ((s.height + s.tileLength - 1) / s.tileLength);
        // Edge tiles are stored at full size, so all chunks are equal; only the tile count depends
        // on the image size.
        sizes.assign(tiles, ((s.tileWidth + h - 1) / h) * ((s.tileLength + v - 1) / v) * unit);
        return sizes;
    }
    uint32_t rows = s.rowsPerStrip ? s.rowsPerStrip : s.height;
    for (uint32_t y = 0; y < s.height; y += rows) {
        // The last strip may be shorter: height 10 with 4 rows per strip gives 4, 4 and 2. A
        // 10-pixel wide strip of 3 rows at 2 x 2 takes 5 * 2 * 6 = 60 bytes.
        uint32_t n = std::min(rows, s.height - y);
        sizes.push_back(((s.width + h - 1) / h) * ((n + v - 1) / v) * unit);
    }
    return sizes;
}

// Rounds up to whole bytes: 9 pixels of 4 bits are 36 bits, so 5 bytes. Planar rows count a single
// sample per pixel.
size_t specRowBytes(const PageSpec& s)
{
    int samples = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.samplesPerPixel;
    return ((size_t)s.width * s.bitsPerSample * samples + 7) / 8;
}

bool writeTiffPages(const std::string& path, const std::vector<PageSpec>& pages, char byteOrder)
{
    silenceLibtiff();
    TIFF* tif = TIFFOpen(path.c_str(), byteOrder == 'M' ? "wb" : "wl");
    if (!tif)
        return false;
    bool ok = true;
    // After the first failure the remaining pages are skipped, yet the file is still closed.
    for (const PageSpec& page : pages)
        ok = ok && writeOnePage(tif, page);
    TIFFClose(tif);
    return ok;
}

std::vector<uint8_t> libtiffDecode(const std::string& path, int page)
{
    silenceLibtiff();
    std::vector<uint8_t> out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return out;
    // libtiff counts directories from 0, our page numbers from 1.
    if (!TIFFSetDirectory(tif, (tdir_t)(page - 1))) {
        TIFFClose(tif);
        return out;
    }
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, planar = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    int planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    // Same rounding as specRowBytes, but taken from the tags in the file, so pages not written
    // from a PageSpec can be decoded too.
    size_t rowBytes = ((size_t)width * bps * (planes == 1 ? spp : 1) + 7) / 8;
    out.assign(rowBytes * height * planes, 0);
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        size_t pixelBits = (size_t)bps * (planes == 1 ? spp : 1);
        size_t tileRow = (pixelBits * tw + 7) / 8;
        std::vector<uint8_t> tile((size_t)TIFFTileSize(tif));
        for (int p = 0; p < planes; p++)
            for (uint32_t ty = 0; ty < height; ty += tl)
                for (uint32_t tx = 0; tx < width; tx += tw) {
                    if (TIFFReadTile(tif, tile.data(), tx, ty, 0, (uint16_t)p) < 0) {
                        // A failed read discards the rows decoded so far; callers never get a
                        // partial image.
                        out.clear();
                        TIFFClose(tif);
                        return out;
                    }
                    for (uint32_t y = 0; y < tl && ty + y < height; y++) {
                        size_t columns = std::min<size_t>(tw, width - tx);
                        // Reverse of the copy in writeOnePage: the tile's padding columns and rows
                        // are left behind.
                        copyBits(out.data() + (p * height + ty + y) * rowBytes, tx * pixelBits,
                                 tile.data() + y * tileRow, 0, columns * pixelBits);
                    }
                }
    } else {
        std::vector<uint8_t> row((size_t)TIFFScanlineSize(tif) + 16);
        for (int p = 0; p < planes; p++)
            for (uint32_t y = 0; y < height; y++) {
                if (TIFFReadScanline(tif, row.data(), y, (uint16_t)p) < 0) {
                    out.clear();
                    TIFFClose(tif);
                    return out;
                }
                memcpy(out.data() + (p * height + y) * rowBytes, row.data(), rowBytes);
            }
    }
    TIFFClose(tif);
    return out;
}

std::vector<uint8_t> patternBytes(size_t count, uint32_t seed, bool runs)
{
    std::vector<uint8_t> out(count);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < count; i++) {
        x = x * 1103515245u + 12345u;
        // Uses bits 16 to 23, since the low bits of such a generator repeat after short periods.
        uint8_t v = (uint8_t)(x >> 16);
        // Three of the four values of these two bits repeat the previous byte; the first byte has
        // none to repeat.
        if (runs && ((x >> 8) & 3) != 0 && i > 0)
            v = out[i - 1];
        out[i] = v;
    }
    return out;
}

LoadRun runLoad(const std::string& path, const RunOptions& options)
{
    LoadRun run;
    int width = options.width, height = options.height, bits = options.bitsPerPixel;
    // One missing value is enough to run the query, and values given by the caller still win.
    // Giving all three skips the query, so its reads and errors cannot mix with those of fltLoad.
    if (!width || !height || !bits) {
        ImageInfo info;
        FilterResult r = filterInfo(path, options.page, options.optionFlags, &info);
        if (r != FLT_OK) {
            // Marks a failed query; fltLoad was not called, and the target and batches are still
            // empty.
            run.result = -9999;
            return run;
        }
        if (!width) width = info.width;
        if (!height) height = info.height;
        if (!bits) bits = info.bitsPerPixel;
    }
    BitmapDesc& target = run.target;
    memset(&target, 0, sizeof target);
    hostInitBitmap(&target, width, height, bits);
    target.colorCount = bits <= 8 ? options.colorCount : 0;

    Recorder recorder{&run, &options};
    static LoadRequest request;
    // The request is static, so without this the clip fields of an earlier run would carry over.
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.target = &target;
    request.callback = recordRows;
    request.userData = &recorder;
    request.callbackContext = &recorder;
    request.options.optionFlags = options.optionFlags;
    request.options.pageNumber = options.page;
    if (options.clip) {
        request.clipEnabled = 1;
        request.clipLeft = options.clipLeft;
        request.clipTop = options.clipTop;
        request.clipWidth = options.clipWidth;
        request.clipHeight = options.clipHeight;
    }
    request.viewWidth = width;
    request.viewHeight = height;
    run.result = fltLoad(&request);
    if (target.palette != 0) {
        int32_t count = 0;
        const PaletteEntry* entries = hostPaletteEntries(target.palette, &count);
        if (entries) {
            run.paletteCount = count;
            run.palette.assign(entries, entries + 256);
        }
        // The entries are copied by now. Freeing the handle lets callers compare host snapshots;
        // with keepPalette the test has to free it through run.target.palette.
        if (!options.keepPalette) {
            hostFreePalette(target.palette);
            target.palette = 0;
        }
    }
    // A run without batches still gets a zeroed image, so runRow works on it.
    if (run.image.empty() && target.height > 0 && target.bytesPerLine > 0)
        run.image.assign((size_t)target.height * target.bytesPerLine, 0);
    return run;
}

std::vector<uint8_t> runRow(const LoadRun& run, int r, size_t bytes)
{
    size_t stride = (size_t)run.target.bytesPerLine;
    // An image that does not reach row r gives an empty vector, so a comparison fails instead of
    // reading past the end. The caller keeps `bytes` within the stride.
    if (run.image.size() < (size_t)(r + 1) * stride)
        return {};
    return std::vector<uint8_t>(run.image.begin() + (size_t)r * stride,
                                run.image.begin() + (size_t)r * stride + bytes);
}
