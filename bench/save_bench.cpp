/* Encoding throughput of fltSave beside libtiff, in the same run: the same
 * pages saved uncompressed, as PackBits and LZW (a 4096 x 4096 photo-like
 * RGB page, a 4096 x 4096 text-like grey page) and as Modified Huffman,
 * Group 3 and Group 4 (a 2480 x 3508 text-like bilevel page).  fltSave
 * pulls rows through the host kernel's save callbacks over a bitmap in
 * memory; libtiff writes the same strips with TIFFWriteEncodedStrip.
 * Prints input megapixels per second of both (the median, and the slowest
 * and fastest run), the ratio of the medians and the bytes of coded strip
 * data of both files (StripByteCounts summed).
 *
 *   bench_save [--repeat N] [--dir DIR] [--only CODEC] [--page PAGE]
 *
 * Each measurement is the median of N runs (default 5), ours and libtiff's
 * interleaved so that a busy machine slows both alike.  --only measures the
 * cases of one codec (none, packbits, lzw, mh, g3, g4), --page those of one
 * page (photo, grey, bilevel). */
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vxhost.h"
#include "vxtiff.h"

namespace
{

uint32_t nextRandom(uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

struct Page {
    const char* name;
    const char* key; /* for --page */
    BitmapDesc bitmap;
};

/* Smooth colour with grain, like a photograph. */
void fillPhoto(BitmapDesc* b)
{
    uint8_t* bits = hostBitmapBits(b);
    uint32_t s = 1;
    for (int y = 0; y < b->height; y++) {
        uint8_t* row = bits + (size_t)y * b->bytesPerLine;
        for (int x = 0; x < b->width; x++) {
            row[3 * x] = (uint8_t)((x / 16 + y / 32) + nextRandom(&s) % 6);
            row[3 * x + 1] = (uint8_t)((x / 24) ^ (y / 48));
            row[3 * x + 2] = (uint8_t)(200 - y / 24 + nextRandom(&s) % 4);
        }
    }
}

/* Lines of dark strokes on white: text.  1-bit rows: 1 bits are white. */
void fillText(BitmapDesc* b)
{
    uint8_t* bits = hostBitmapBits(b);
    const int d = b->bitsPerPixel;
    const int pitch = 50;
    for (int y = 0; y < b->height; y++) {
        uint8_t* row = bits + (size_t)y * b->bytesPerLine;
        memset(row, d == 1 ? 0xFF : 0xF0, (size_t)b->bytesPerLine);
        if (y % pitch >= pitch * 55 / 100 || y < 3 * pitch)
            continue;
        uint32_t s = (uint32_t)(y / pitch) * 2654435761u;
        for (int x = b->width / 10; x < b->width - b->width / 10;) {
            const int glyph = 10 + (int)(nextRandom(&s) % 14);
            for (int k = 0; k < glyph; k++, x++) {
                if ((nextRandom(&s) + (uint32_t)y) % 5 < 2) {
                    if (d == 1)
                        row[x / 8] &= (uint8_t) ~(0x80 >> (x % 8));
                    else
                        row[x] = 20;
                }
            }
            x += 12;
        }
    }
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

FilterResult saveOurs(const std::string& path, BitmapDesc* bitmap, int code)
{
    static CommentTable comments;
    static SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.bitmap = bitmap;
    request.bitsPerPixel = bitmap->bitsPerPixel;
    request.formatCode = code;
    request.beginRows = hostSaveBeginRows;
    request.getRow = hostSaveGetRow;
    request.endRows = hostSaveEndRows;
    request.comments = &comments;
    return fltSave(&request);
}

/* libtiff writes the strips our file has, from the same rows. */
bool saveLibtiff(const std::string& path, const BitmapDesc* b, int compression,
                 uint32_t rowsPerStrip)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const int d = b->bitsPerPixel;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, b->width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, b->height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, d == 24 ? 8 : d);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, d == 24 ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 d == 24  ? PHOTOMETRIC_RGB
                 : d == 1 ? PHOTOMETRIC_MINISBLACK
                          : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const size_t rowBytes = ((size_t)b->width * d + 7) / 8;
    std::vector<uint8_t> strip(rowBytes * rowsPerStrip);
    const uint8_t* bits = hostBitmapBits(b);
    bool ok = true;
    for (uint32_t first = 0, s = 0; first < (uint32_t)b->height && ok; first += rowsPerStrip, s++) {
        const uint32_t rows = std::min(rowsPerStrip, (uint32_t)b->height - first);
        for (uint32_t r = 0; r < rows; r++)
            memcpy(strip.data() + r * rowBytes, bits + (size_t)(first + r) * b->bytesPerLine,
                   rowBytes);
        ok = TIFFWriteEncodedStrip(tif, s, strip.data(), (tmsize_t)(rows * rowBytes)) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

/* Bytes of coded strip data in the file's first page. */
uint64_t stripBytesOf(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    uint64_t total = 0;
    if (tif) {
        for (tstrile_t s = 0; s < TIFFNumberOfStrips(tif); s++)
            total += TIFFGetStrileByteCount(tif, s);
        TIFFClose(tif);
    }
    return total;
}

uint32_t rowsPerStripOf(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    uint32_t rows = 0;
    if (tif) {
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        TIFFClose(tif);
    }
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 5;
    std::string dir = "/tmp";
    const char* only = nullptr;
    const char* pageKey = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!strcmp(argv[i], "--page") && i + 1 < argc)
            pageKey = argv[++i];
    }
    TIFFSetWarningHandler(nullptr);
    Page photo = {"photo rgb 4096^2", "photo", {}}, grey = {"text grey 4096^2", "grey", {}},
         bilevel = {"text bilevel 2480x3508", "bilevel", {}};
    hostInitBitmap(&photo.bitmap, 4096, 4096, 24);
    hostInitBitmap(&grey.bitmap, 4096, 4096, 8);
    hostInitBitmap(&bilevel.bitmap, 2480, 3508, 1);
    for (Page* p : {&photo, &grey, &bilevel})
        if (hostAllocBitmap(&p->bitmap, 1) != 1)
            return 1;
    fillPhoto(&photo.bitmap);
    fillText(&grey.bitmap);
    fillText(&bilevel.bitmap);
    photo.bitmap.colorOrder = PIXEL_RGB;
    PaletteEntry ramp[256], bw[256];
    memset(bw, 0, sizeof bw);
    for (int i = 0; i < 256; i++)
        ramp[i] = PaletteEntry{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
    bw[1] = PaletteEntry{255, 255, 255, 0};
    grey.bitmap.palette = hostCreatePalette(ramp, 256);
    grey.bitmap.colorCount = 256;
    bilevel.bitmap.palette = hostCreatePalette(bw, 2);
    bilevel.bitmap.colorCount = 2;

    const struct {
        Page* page;
        const char* codec;
        int code;
        int compression;
    } kCases[] = {
        {&photo, "none", FMT_TIFF, COMPRESSION_NONE},
        {&photo, "packbits", FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS},
        {&photo, "lzw", FMT_TIFF_LZW, COMPRESSION_LZW},
        {&grey, "none", FMT_TIFF, COMPRESSION_NONE},
        {&grey, "packbits", FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS},
        {&grey, "lzw", FMT_TIFF_LZW, COMPRESSION_LZW},
        {&bilevel, "mh", FMT_TIFF_CCITT, COMPRESSION_CCITTRLE},
        {&bilevel, "g3", FMT_TIFF_G3_1D, COMPRESSION_CCITTFAX3},
        {&bilevel, "g4", FMT_TIFF_G4, COMPRESSION_CCITTFAX4},
    };
    const std::string ours = dir + "/vxtiff-bench-save-ours.tif";
    const std::string theirs = dir + "/vxtiff-bench-save-libtiff.tif";
    printf("%-24s %-9s %20s %20s %6s %12s %12s\n", "page", "codec", "ours MP/s (min-max)",
           "libtiff (min-max)", "ratio", "ours strips", "libtiff");
    for (const auto& c : kCases) {
        if ((only && strcmp(only, c.codec) != 0) || (pageKey && strcmp(pageKey, c.page->key) != 0))
            continue;
        BitmapDesc* b = &c.page->bitmap;
        const double mp = (double)b->width * b->height / 1e6;
        if (saveOurs(ours, b, c.code) != 1) {
            fprintf(stderr, "fltSave failed\n");
            return 1;
        }
        const uint32_t rowsPerStrip = rowsPerStripOf(ours);
        std::vector<double> times, libTimes;
        for (int r = 0; r < repeat; r++) {
            auto t0 = std::chrono::steady_clock::now();
            if (saveOurs(ours, b, c.code) != 1) {
                fprintf(stderr, "fltSave failed\n");
                return 1;
            }
            auto t1 = std::chrono::steady_clock::now();
            if (!saveLibtiff(theirs, b, c.compression, rowsPerStrip)) {
                fprintf(stderr, "libtiff failed\n");
                return 1;
            }
            auto t2 = std::chrono::steady_clock::now();
            times.push_back(seconds(t0, t1));
            libTimes.push_back(seconds(t1, t2));
        }
        const double mid = median(times), midLib = median(libTimes);
        const auto [fast, slow] = std::minmax_element(times.begin(), times.end());
        const auto [fastLib, slowLib] = std::minmax_element(libTimes.begin(), libTimes.end());
        char oursText[32], theirsText[32];
        snprintf(oursText, sizeof oursText, "%.1f (%.1f-%.1f)", mp / mid, mp / *slow, mp / *fast);
        snprintf(theirsText, sizeof theirsText, "%.1f (%.1f-%.1f)", mp / midLib, mp / *slowLib,
                 mp / *fastLib);
        printf("%-24s %-9s %20s %20s %6.2f %12llu %12llu\n", c.page->name, c.codec, oursText,
               theirsText, midLib / mid, (unsigned long long)stripBytesOf(ours),
               (unsigned long long)stripBytesOf(theirs));
    }
    unlink(ours.c_str());
    unlink(theirs.c_str());
    return 0;
}
