/* Host-side save fixtures and the two read-back paths. */
#include "tests/save/save_fixtures.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include "tests/support/oracle_page.h"
#include "tests/support/temp_file.h"

namespace
{

// Makes bitmaps whose pixels are known, saves them through fltSave and turns saved pages back into
// values that can be compared. The SourceBitmap constructor writes host storage and the expected
// values side by side, and saveBitmap fills a request around that bitmap. Two readers, one on
// libtiff and one on the filter's own loader, give their pixels in the same top-down form, so
// comparePixels can set either against the expected ones. The noise comes from a seeded generator
// whose state the caller holds, so equal arguments give equal bitmaps.
uint32_t nextRandom(uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat quickly: the lowest one merely alternates. Callers
    // take small remainders such as % 4, which would show that pattern, so the low eight bits are
    // dropped.
    return *state >> 8;
}

// Nothing is masked, so each argument must lie in 0 to 255 or it spills into the channels above
// it. For example (1, 2, 3, 255) gives 0xff030201.
uint32_t packColor(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | g << 8 | b << 16 | a << 24;
}

// Reaches the row callback through the request's userData. A failRow of -1 matches no row, so the
// save then runs undisturbed.
struct RowFault {
    int failRow;
    int32_t failValue;
};

// Answers for the chosen row before the host's callback runs, so the row buffer is left untouched
// there. Other rows go through to the host unchanged.
int32_t VX_CALL faultingGetRow(BitmapDesc* bitmap, BitmapDesc* working, uint8_t* rowBuffer,
                               int32_t rowIndex, int32_t oneRow, uint32_t saveFlags, void* userData,
                               int32_t userValue, void* conversion)
{
    const RowFault* fault = (const RowFault*)userData;
    if (fault && rowIndex == fault->failRow)
        return fault->failValue;
    return hostSaveGetRow(bitmap, working, rowBuffer, rowIndex, oneRow, saveFlags, userData,
                          userValue, conversion);
}

} // namespace

// Fills the storage and pixels in one pass, so both describe the same image. If the host gives no
// storage, pixels stays empty and no palette is made.
SourceBitmap::SourceBitmap(int width, int height, int bitsPerPixel, int colorOrder, uint32_t seed)
{
    hostInitBitmap(&desc, width, height, bitsPerPixel);
    hostAllocBitmap(&desc, 1);
    desc.colorOrder = colorOrder;
    desc.xResolution = 300;
    desc.yResolution = 200;
    uint8_t* bits = hostBitmapBits(&desc);
    if (!bits) /* the host had no room (a memory limit): a bitmap without storage */
        return;
    pixels.resize((size_t)width * height);
    uint32_t state = seed;
    std::vector<PaletteEntry> palette;
    if (bitsPerPixel <= 8) {
        const int colors = 1 << bitsPerPixel;
        for (int i = 0; i < colors; i++) {
            PaletteEntry e;
            if (bitsPerPixel == 1) {
                e.red = e.green = e.blue = (uint8_t)(i ? 255 : 0);
            } else {
                // Red rises while green falls, and blue jumps about, so that a swapped channel or
                // a wrong index shows up. At 4 bits entry 5 is red 5 * 255 / 15 = 85, green 170
                // and blue 485 & 255 = 229.
                e.red = (uint8_t)(i * 255 / (colors - 1));
                e.green = (uint8_t)(255 - e.red);
                e.blue = (uint8_t)((i * 97) & 255);
            }
            e.reserved = 0;
            palette.push_back(e);
        }
        // The table handed to the host has 256 entries at every depth, while the count stays the
        // real one, 16 at 4 bits.
        std::vector<PaletteEntry> full(palette);
        full.resize(256, PaletteEntry{0, 0, 0, 0});
        desc.palette = hostCreatePalette(full.data(), colors);
        desc.colorCount = colors;
    }
    // Must be settled before the pixel loop, which asks kind whether to clear the top bit of a
    // 16-bit value.
    if (bitsPerPixel == 16)
        kind = colorOrder == PIXEL_GRAY ? KIND_GREY16 : KIND_RGB555;
    for (int y = 0; y < height; y++) {
        uint8_t* row = bits + (size_t)y * desc.bytesPerLine;
        for (int x = 0; x < width; x++) {
            uint32_t& expected = pixels[(size_t)y * width + x];
            if (bitsPerPixel <= 8) {
                /* Runs of one index, so that the codecs see runs and literals. */
                const uint32_t index =
                    ((x / 3 + y + (nextRandom(&state) % 4 == 0)) % (1u << bitsPerPixel));
                /* Most significant bit first; at 3, 5, 6 and 7 bits a pixel
                 * may straddle two bytes. */
                for (int b = 0; b < bitsPerPixel; b++) {
                    // Position of the bit within the row. At 3 bits the pixel at x = 2 takes bits
                    // 6, 7 and 8: two in byte 0 and one in byte 1.
                    const uint32_t bit = (uint32_t)x * bitsPerPixel + b;
                    // Bits are only set here and never cleared, so this relies on storage that
                    // starts out as zeros.
                    if (index >> (bitsPerPixel - 1 - b) & 1)
                        row[bit / 8] |= (uint8_t)(0x80u >> (bit % 8));
                }
                const PaletteEntry& e = palette[index];
                expected = packColor(e.red, e.green, e.blue, 255);
            } else if (bitsPerPixel == 16) {
                uint32_t v = (uint32_t)(x * 613 + y * 1499 + nextRandom(&state) % 64) & 0xFFFF;
                if (kind == KIND_RGB555)
                    v &= 0x7FFF;
                // Stored low byte first. The expected value is the number itself and not a colour,
                // so a 16-bit page is compared without any conversion.
                row[2 * x] = (uint8_t)v;
                row[2 * x + 1] = (uint8_t)(v >> 8);
                expected = v;
            } else {
                /* Smooth colour with a little noise, away from the clamps. */
                const uint32_t r = 20 + (x * 5 + y) % 200;
                // Only green carries noise. It reaches at most 30 + 189 + 4 = 223, so it fits a
                // byte with room to spare, as red (219) and blue (204) do.
                const uint32_t g = 30 + (x + y * 3) % 190 + nextRandom(&state) % 5;
                const uint32_t b = 25 + (x * 2 + y * 2) % 180;
                const uint32_t a = bitsPerPixel == 32 ? (x * 11 + y) % 256 : 255;
                uint8_t* p = row + x * (bitsPerPixel / 8);
                // Only the order in storage differs; the expected value has red lowest either way.
                if (colorOrder == PIXEL_BGR) {
                    p[0] = (uint8_t)b;
                    p[1] = (uint8_t)g;
                    p[2] = (uint8_t)r;
                } else {
                    p[0] = (uint8_t)r;
                    p[1] = (uint8_t)g;
                    p[2] = (uint8_t)b;
                }
                if (bitsPerPixel == 32)
                    p[3] = (uint8_t)a;
                expected = packColor(r, g, b, a);
            }
        }
    }
}

// Frees whichever palette desc holds at that moment, so a test that puts in another one has to
// free the first itself.
SourceBitmap::~SourceBitmap()
{
    if (desc.bitsPerPixel <= 8 && desc.palette)
        hostFreePalette(desc.palette);
    hostFreeBitmap(&desc);
}

// The format code is handed back whether or not the save succeeded, because fltSave may change it
// in the request.
FilterResult saveBitmap(const std::string& path, SourceBitmap& source, const SaveCall& call,
                        int* storedCode)
{
    // Static storage starts as zeros, which makes this an empty table. It is shared by all calls
    // that bring no comments.
    static CommentTable noComments;
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.bitmap = &source.desc;
    request.bitsPerPixel = call.bitsPerPixel ? call.bitsPerPixel : source.desc.bitsPerPixel;
    request.formatCode = call.formatCode;
    request.saveFlags = call.saveFlags;
    request.options.optionFlags = call.optionFlags;
    request.options.pageNumber = call.pageNumber;
    request.beginRows = hostSaveBeginRows;
    request.endRows = hostSaveEndRows;
    request.getRow = faultingGetRow;
    // The request keeps only a pointer to this local, which is enough because the rows are fetched
    // while fltSave runs.
    RowFault fault = {call.failRow, call.failValue};
    request.userData = &fault;
    request.comments = call.comments ? call.comments : &noComments;
    request.tagList = call.tags;
    request.secondBitmap = call.stamp;
    FilterResult result = fltSave(&request);
    if (storedCode)
        *storedCode = request.formatCode;
    return result;
}

// Pages count from 1 here and from 0 in libtiff. On failure ok stays false and error says which
// step failed; what was read before that, such as the page count, is still filled in.
ReadBack libtiffReadPage(const std::string& path, int page, PixelKind kind)
{
    ReadBack out;
    // These handlers are global to the process, so libtiff stays silent from here on, also for
    // later calls made elsewhere.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        out.error = "libtiff cannot open the file";
        return out;
    }
    out.pages = TIFFNumberOfDirectories(tif);
    if (!TIFFSetDirectory(tif, (tdir_t)(page - 1))) {
        out.error = "no such page";
        TIFFClose(tif);
        return out;
    }
    uint32_t w = 0, h = 0;
    uint16_t photometric = 0, compression = 0, spp = 1, bps = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    out.width = (int)w;
    out.height = (int)h;
    out.photometric = photometric;
    out.compression = compression;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    // The array belongs to libtiff and goes away with the open file, so the value is copied out
    // now.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0)
        out.extraSample = extra[0];
    out.pixels.resize((size_t)w * h);
    bool ok = true;
    /* libtiff's RGBA image premultiplies unassociated alpha: such a page's
     * samples are read as stored. */
    const bool straightRgba = photometric == PHOTOMETRIC_RGB && spp == 4 && bps == 8 &&
                              out.extraSample == EXTRASAMPLE_UNASSALPHA;
    // libtiff's RGBA reading gives 8 bits a channel, which would lose 16-bit grey and 5-5-5
    // values, and it has its own CMYK formula. Those pages are therefore taken from the raw
    // scanlines too.
    if (photometric == PHOTOMETRIC_SEPARATED || kind != KIND_COLOR || straightRgba) {
        std::vector<uint8_t> line((size_t)TIFFScanlineSize(tif));
        for (uint32_t y = 0; y < h && ok; y++) {
            ok = TIFFReadScanline(tif, line.data(), y, 0) == 1;
            for (uint32_t x = 0; x < w && ok; x++) {
                uint32_t& v = out.pixels[(size_t)y * w + x];
                if (kind == KIND_GREY16) {
                    uint16_t s;
                    // libtiff has already brought 16-bit samples into the machine's byte order, so
                    // a plain copy gives the value for "II" and "MM" files alike.
                    memcpy(&s, line.data() + 2 * x, 2);
                    v = s;
                } else if (kind == KIND_RGB555) {
                    v = 0;
                    // The three 5-bit samples follow each other without padding, 15 bits a pixel.
                    // Pixel 1 starts at bit 15, the lowest bit of byte 1. Shifting in from the top
                    // leaves the first sample in bits 10 to 14.
                    for (uint32_t b = 0; b < 15; b++) {
                        const uint32_t bit = 15 * x + b;
                        v = v << 1 | ((line[bit / 8] >> (7 - bit % 8)) & 1);
                    }
                } else if (straightRgba) {
                    const uint8_t* p = line.data() + x * 4;
                    v = packColor(p[0], p[1], p[2], p[3]);
                } else {
                    // The stride is spp, so a fifth sample is stepped over correctly and taken as
                    // alpha. C = 40 and K = 30 give R = 255 - 40 - 30 = 185.
                    const uint8_t* p = line.data() + x * spp;
                    v = packColor(255 - p[0] - p[3], 255 - p[1] - p[3], 255 - p[2] - p[3],
                                  spp == 5 ? p[4] : 255);
                }
            }
        }
    } else {
        std::vector<uint32_t> rgba((size_t)w * h);
        // The orientation is asked for explicitly because libtiff's plain RGBA call puts the
        // origin at the bottom left, while pixels is kept top-down.
        ok = TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0) == 1;
        for (size_t i = 0; ok && i < rgba.size(); i++)
            out.pixels[i] = packColor(TIFFGetR(rgba[i]), TIFFGetG(rgba[i]), TIFFGetB(rgba[i]),
                                      TIFFGetA(rgba[i]));
    }
    TIFFClose(tif);
    out.ok = ok;
    if (!ok)
        out.error = "libtiff cannot decode the page";
    return out;
}

// Fills only the size and the pixels; the page count and the tag values keep their defaults. The
// loaded rows are taken as red first, so they pack the same way as the libtiff reading.
ReadBack filterReadPage(const std::string& path, int page, PixelKind kind)
{
    ReadBack out;
    LoadOptions options;
    options.page = page;
    FilterImage image = filterLoadPage(path, options);
    if (image.result != 1) {
        out.error = "fltLoad gives " + std::to_string(image.result);
        return out;
    }
    const BitmapDesc& t = image.target;
    out.width = t.width;
    out.height = t.height;
    out.pixels.resize((size_t)t.width * t.height);
    for (int y = 0; y < t.height; y++) {
        const uint8_t* row = image.rows.data() + (size_t)y * t.bytesPerLine;
        for (int x = 0; x < t.width; x++) {
            uint32_t& v = out.pixels[(size_t)y * t.width + x];
            const int d = t.bitsPerPixel;
            if (d <= 8) {
                const uint32_t bit = (uint32_t)x * d;
                // Works for an index that lies within one byte, as at 1, 2, 4 and 8 bits. At 4
                // bits the pixel at x = 3 starts at bit 12, so byte 1 is shifted by 0 and its low
                // half taken.
                const uint32_t index = (row[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1);
                if ((int)index >= image.paletteCount) {
                    out.error = "index past the palette";
                    return out;
                }
                const PaletteEntry& e = image.palette[index];
                v = packColor(e.red, e.green, e.blue, 255);
            } else if (d == 16) {
                v = (uint32_t)row[2 * x] | (uint32_t)row[2 * x + 1] << 8;
                if (kind == KIND_RGB555)
                    v &= 0x7FFF;
            } else {
                const uint8_t* p = row + x * (d / 8);
                v = packColor(p[0], p[1], p[2], d == 32 ? p[3] : 255);
            }
        }
    }
    out.ok = true;
    return out;
}

// Each pixel keeps its own luma and takes the mean chroma of its pair. Red (255, 0, 0) beside
// black has luma 76.245 and 0; the shared chroma turns them into (166, 38, 38) and (89, 0, 0).
std::vector<uint32_t> chromaAveraged(const std::vector<uint32_t>& pixels, int width, int height)
{
    std::vector<uint32_t> out(pixels.size());
    for (int y = 0; y < height; y++) {
        for (int x0 = 0; x0 < width; x0 += 2) {
            // At an odd width the last column has no partner and keeps its own chroma.
            const int n = x0 + 1 < width ? 2 : 1;
            double Y[2], cb = 0, cr = 0;
            for (int k = 0; k < n; k++) {
                const uint32_t p = pixels[(size_t)y * width + x0 + k];
                const double r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
                Y[k] = 0.299 * r + 0.587 * g + 0.114 * b;
                cb += (b - Y[k]) / 1.772 / n;
                cr += (r - Y[k]) / 1.402 / n;
            }
            for (int k = 0; k < n; k++) {
                const double r = Y[k] + 1.402 * cr, b = Y[k] + 1.772 * cb;
                // Green is solved from the luma equation, so that the new colour has exactly the
                // luma it started from until it is clamped.
                const double g = (Y[k] - 0.299 * r - 0.114 * b) / 0.587;
                // Shared chroma can push a channel out of range, as with blue at -38 for the black
                // pixel above, and packColor does not mask.
                auto clamp = [](double v) {
                    return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : lround(v));
                };
                out[(size_t)y * width + x0 + k] = packColor(clamp(r), clamp(g), clamp(b), 255);
            }
        }
    }
    return out;
}

// The tolerance counts only for KIND_COLOR, where it holds for each of the four channels, alpha
// included. The 16-bit kinds must match exactly, since a packed 5-5-5 value has no 8-bit channels
// to compare.
std::string comparePixels(const std::vector<uint32_t>& expected,
                          const std::vector<uint32_t>& actual, int width, PixelKind kind,
                          int tolerance)
{
    if (expected.size() != actual.size())
        return "size " + std::to_string(actual.size()) + " instead of " +
               std::to_string(expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        bool same = expected[i] == actual[i];
        if (!same && kind == KIND_COLOR && tolerance > 0) {
            same = true;
            for (int c = 0; c < 4; c++) {
                const int a = (expected[i] >> (8 * c)) & 255, b = (actual[i] >> (8 * c)) & 255;
                if (a - b > tolerance || b - a > tolerance)
                    same = false;
            }
        }
        if (!same) {
            char text[160];
            snprintf(text, sizeof text, "pixel (%d, %d): %08x instead of %08x", (int)(i % width),
                     (int)(i / width), actual[i], expected[i]);
            return text;
        }
    }
    return "";
}

// The tools' normal output is thrown away. A non-zero exit counts as a complaint even if nothing
// was printed, so a tool that is not installed also makes the result non-empty.
std::string tiffToolComplaints(const std::string& path)
{
    std::string all;
    for (const char* tool : {"tiffinfo -D", "tiffdump"}) {
        TempFile errors(".txt");
        const std::string command =
            std::string(tool) + " '" + path + "' >/dev/null 2>'" + errors.path + "'";
        if (system(command.c_str()) != 0)
            all += std::string(tool) + " failed. ";
        const std::vector<uint8_t> text = readFileBytes(errors.path);
        all.append(text.begin(), text.end());
    }
    return all;
}

bool writeLibtiffPages(const std::string& path, bool bigEndian, int pages, int compression)
{
    TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    if (!tif)
        return false;
    for (int p = 0; p < pages; p++) {
        // Pages differ in width, 13 then 14, and in the p * 40 added to their samples, so one page
        // cannot pass for another.
        const uint32_t w = 13 + p, h = 7;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        // Seven rows at three a strip make strips of 3, 3 and 1 rows, so each page has several
        // strips and a short last one.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
        std::vector<uint8_t> row(w);
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++)
                row[x] = (uint8_t)(x * 17 + y * 5 + p * 40);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}
