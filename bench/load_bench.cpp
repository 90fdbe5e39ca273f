/* Load throughput: the same generated pages decoded by fltLoad through the
 * host-side helper (every row copied by the callback into the page a host
 * holds, whose storage is made before the timing) and by libtiff
 * (TIFFReadEncodedStrip into a buffer), in the same run.  Prints decoded
 * megabytes per second for both, their ratio, and the peak host allocation
 * of each filter load beyond the page.
 *
 * libtiff maps the file into memory by default and decodes from the
 * mapping; the filter can only read through hostRead, which copies.  The
 * last columns time libtiff with mapping turned off ("rm"), the same copy
 * count as the filter, for the pages where that copy is most of the work.
 *
 *   bench_load [--quick] [--repeat N] [--dir DIR] [--only TEXT]
 *
 * --only runs the pages whose name contains TEXT (for profiling one path).
 *
 * The pages are written with libtiff's own encoder into DIR (default /tmp)
 * at the start and removed at the end.  Before a page is timed, the rows
 * the filter delivers must digest to libtiff's (exit status 1 otherwise). */
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "vxhost.h"
#include "vxtiff.h"

namespace
{

struct PageSpec {
    const char* name;
    int width, height;
    int samples; /* 3 RGB, 1 grey or bilevel */
    int bits;    /* per sample */
    int compression;
    int predictor;
    bool textLike; /* mostly background with dark glyph blocks */
};

uint32_t nextRandom(uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

/* A photo-like pixel: smooth gradients with a little sensor noise. */
void photoRow(uint8_t* row, int width, int y, int samples, uint32_t* seed)
{
    for (int x = 0; x < width; x++)
        for (int s = 0; s < samples; s++) {
            int v = ((x * (s + 1) + y * (3 - s)) >> 5) + (int)(nextRandom(seed) & 7);
            row[x * samples + s] = (uint8_t)(v & 0xFF);
        }
}

/* A text-like row: white, with black glyph blocks on lines of text. */
void textRow(uint8_t* row, int width, int y, int bits, uint32_t* seed)
{
    const int line = y % 40;
    bool inLine = line >= 8 && line < 30;
    if (bits == 1) {
        std::memset(row, 0, (size_t)(width + 7) / 8); /* MinIsWhite: 0 = white */
    } else {
        std::memset(row, 255, (size_t)width);
    }
    if (!inLine)
        return;
    uint32_t lineSeed = (uint32_t)(y / 40) * 2654435761u;
    for (int x = 64; x < width - 64;) {
        int glyph = 6 + (int)(nextRandom(&lineSeed) % 10);
        int gap = 2 + (int)(nextRandom(&lineSeed) % 4);
        bool word = nextRandom(&lineSeed) % 8 != 0;
        uint32_t shape = nextRandom(&lineSeed);
        for (int k = 0; k < glyph && x + k < width; k++) {
            bool ink = word && ((shape >> ((k + line) % 24)) & 1);
            if (!ink)
                continue;
            int px = x + k;
            if (bits == 1)
                row[px >> 3] |= (uint8_t)(0x80 >> (px & 7));
            else
                row[px] = (uint8_t)(nextRandom(seed) & 15);
        }
        x += glyph + gap;
    }
}

bool writePage(const PageSpec& p, const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 p.samples == 3 ? PHOTOMETRIC_RGB
                 : p.bits == 1  ? PHOTOMETRIC_MINISWHITE
                                : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    if (p.predictor > 1)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor);
    const int rowsPerStrip = p.bits == 1 ? 128 : 16;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const size_t rowBytes = ((size_t)p.width * p.samples * p.bits + 7) / 8;
    std::vector<uint8_t> strip(rowBytes * rowsPerStrip);
    uint32_t seed = 12345;
    bool ok = true;
    for (int y = 0, s = 0; y < p.height && ok; y += rowsPerStrip, s++) {
        int rows = std::min(rowsPerStrip, p.height - y);
        for (int r = 0; r < rows; r++) {
            uint8_t* row = strip.data() + rowBytes * r;
            if (p.textLike)
                textRow(row, p.width, y + r, p.bits, &seed);
            else
                photoRow(row, p.width, y + r, p.samples, &seed);
        }
        ok = TIFFWriteEncodedStrip(tif, s, strip.data(), (tmsize_t)(rowBytes * rows)) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* FNV-1a over bytes, continuing from digest. */
uint64_t digestBytes(uint64_t digest, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        digest = (digest ^ p[i]) * 1099511628211ull;
    return digest;
}
const uint64_t kDigestStart = 14695981039346656037ull;

/* A page prepared once, as a host holds it: the target's storage is made
 * before the timing, and every load copies each row into it. */
struct FilterPage {
    PageLoad load;
    bool ready = false;
};

bool prepareFilterPage(const std::string& path, FilterPage* page)
{
    page->ready = describePage(&page->load, linkedFilter(), path.c_str(), 1, 0) == FLT_OK &&
                  prepareTarget(&page->load, TARGET_WITH_STORAGE) == FLT_OK;
    if (page->ready)
        setRowReceiver(&page->load, storeRowsInTarget, &page->load);
    return page->ready;
}

/* One filter load into the page; returns the bytes delivered (0 on
 * failure).  `peak` gets the most host memory the load held beyond the
 * page itself. */
int64_t filterLoad(FilterPage* page, int64_t* peak, uint64_t* sum)
{
    if (!page->ready)
        return 0;
    HostStats before;
    hostResetPeak();
    hostGetStats(&before);
    FilterResult r = runLoad(&page->load);
    HostStats stats;
    hostGetStats(&stats);
    *peak = stats.peakBytes - before.liveBytes;
    const BitmapDesc& t = page->load.target;
    *sum += hostBitmapBits(&t)[(size_t)(t.height - 1) * t.bytesPerLine];
    return r == FLT_OK && page->load.tally.rows == t.height ? (int64_t)t.bytesPerLine * t.height
                                                            : 0;
}

/* Digest of the page's rows, row 0 first, each row's pixel bytes. */
uint64_t pageDigest(const FilterPage* page)
{
    const BitmapDesc& t = page->load.target;
    const size_t pixelBytes = ((size_t)t.width * t.bitsPerPixel + 7) / 8;
    uint64_t digest = kDigestStart;
    for (int32_t y = 0; y < t.height; y++)
        digest = digestBytes(digest, hostBitmapBits(&t) + (size_t)y * t.bytesPerLine, pixelBytes);
    return digest;
}

/* Digests of libtiff's rows as stored, with the bits inverted (bilevel
 * pages the filter may deliver in the other polarity) and with the first
 * and third samples swapped (RGB pages delivered in BGR order). */
struct LibtiffDigests {
    uint64_t plain, inverted, swapped;
};

bool libtiffDigests(const std::string& path, LibtiffDigests* d)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    uint32_t height = 0;
    uint16_t samples = 1;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const size_t rowBytes = (size_t)TIFFScanlineSize(tif);
    std::vector<uint8_t> strip((size_t)TIFFStripSize(tif)), row(rowBytes);
    d->plain = d->inverted = d->swapped = kDigestStart;
    bool ok = true;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif) && ok; s++) {
        tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), (tmsize_t)strip.size());
        if (n < 0)
            ok = false;
        for (size_t at = 0; ok && at + rowBytes <= (size_t)n; at += rowBytes) {
            const uint8_t* p = strip.data() + at;
            d->plain = digestBytes(d->plain, p, rowBytes);
            for (size_t i = 0; i < rowBytes; i++)
                row[i] = (uint8_t)~p[i];
            d->inverted = digestBytes(d->inverted, row.data(), rowBytes);
            std::memcpy(row.data(), p, rowBytes);
            if (samples == 3)
                for (size_t i = 0; i + 3 <= rowBytes; i += 3)
                    std::swap(row[i], row[i + 2]);
            d->swapped = digestBytes(d->swapped, row.data(), rowBytes);
        }
    }
    TIFFClose(tif);
    return ok;
}

int64_t libtiffLoad(const std::string& path, const char* mode, uint64_t* sum)
{
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (!tif)
        return 0;
    tmsize_t stripSize = TIFFStripSize(tif);
    std::vector<uint8_t> buffer((size_t)stripSize);
    int64_t bytes = 0;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); s++) {
        tmsize_t n = TIFFReadEncodedStrip(tif, s, buffer.data(), stripSize);
        if (n < 0) {
            bytes = 0;
            break;
        }
        bytes += n;
        *sum += buffer[0];
    }
    TIFFClose(tif);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    int repeat = 5;
    std::string dir = "/tmp";
    const char* only = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: bench_load [--quick] [--repeat N] [--dir DIR] [--only TEXT]\n");
            return 2;
        }
    }
    TIFFSetWarningHandler(nullptr);
    const int side = quick ? 1024 : 4096;
    const PageSpec specs[] = {
        {"LZW, photo RGB", side, side, 3, 8, COMPRESSION_LZW, 1, false},
        {"LZW+predictor, photo RGB", side, side, 3, 8, COMPRESSION_LZW, 2, false},
        {"LZW, text grey", side, side, 1, 8, COMPRESSION_LZW, 1, true},
        {"LZW+predictor, text grey", side, side, 1, 8, COMPRESSION_LZW, 2, true},
        {"PackBits, text grey", side, side, 1, 8, COMPRESSION_PACKBITS, 1, true},
        {"PackBits, photo RGB", side, side, 3, 8, COMPRESSION_PACKBITS, 1, false},
        {"uncompressed, photo RGB", side, side, 3, 8, COMPRESSION_NONE, 1, false},
        {"Modified Huffman, text 1-bit", side, side, 1, 1, COMPRESSION_CCITTRLE, 1, true},
    };
    std::printf("%-30s %12s %12s %7s %14s %7s %14s\n", "page", "vxtiff MB/s", "libtiff MB/s",
                "ratio", "libtiff rm MB/s", "ratio", "peak host KB");
    uint64_t sink = 0;
    int index = 0;
    bool failed = false;
    for (const PageSpec& form : specs) {
        if (only && !std::strstr(form.name, only))
            continue;
        std::string path = dir + "/vxtiff-bench-" + std::to_string((long)getpid()) + "-" +
                           std::to_string(index++) + ".tif";
        if (!writePage(form, path)) {
            std::printf("%-30s libtiff cannot write this page\n", form.name);
            std::remove(path.c_str());
            continue;
        }
        /* The filter's pixels must be libtiff's before any timing counts. */
        static FilterPage page;
        int64_t checkPeak = 0;
        LibtiffDigests theirDigests;
        bool same = prepareFilterPage(path, &page) && filterLoad(&page, &checkPeak, &sink) > 0 &&
                    libtiffDigests(path, &theirDigests);
        uint64_t ourDigest = same ? pageDigest(&page) : 0;
        same = same && (ourDigest == theirDigests.plain || ourDigest == theirDigests.inverted ||
                        ourDigest == theirDigests.swapped);
        if (!same) {
            std::printf("%-30s decodes differently from libtiff\n", form.name);
            releasePageLoad(&page.load);
            std::remove(path.c_str());
            failed = true;
            continue;
        }
        double ours = 1e30, theirs = 1e30, theirsRead = 1e30;
        int64_t ourBytes = 0, theirBytes = 0, theirReadBytes = 0, peak = 0;
        for (int k = 0; k < repeat; k++) {
            double t0 = seconds();
            ourBytes = filterLoad(&page, &peak, &sink);
            double t1 = seconds();
            theirBytes = libtiffLoad(path, "r", &sink);
            double t2 = seconds();
            theirReadBytes = libtiffLoad(path, "rm", &sink);
            double t3 = seconds();
            ours = std::min(ours, t1 - t0);
            theirs = std::min(theirs, t2 - t1);
            theirsRead = std::min(theirsRead, t3 - t2);
        }
        releasePageLoad(&page.load);
        if (ourBytes == 0 || theirBytes == 0 || theirReadBytes == 0) {
            std::printf("%-30s %12s %12s\n", form.name, ourBytes ? "ok" : "FAILED",
                        theirBytes && theirReadBytes ? "ok" : "FAILED");
        } else {
            double ourRate = ourBytes / ours / 1e6, theirRate = theirBytes / theirs / 1e6;
            double readRate = theirReadBytes / theirsRead / 1e6;
            std::printf("%-30s %12.1f %12.1f %6.2fx %14.1f %6.2fx %14.1f\n", form.name, ourRate,
                        theirRate, ourRate / theirRate, readRate, ourRate / readRate,
                        peak / 1024.0);
        }
        std::remove(path.c_str());
    }
    std::printf("(checksum %llu)\n", (unsigned long long)(sink & 0xFFFF));
    return failed ? 1 : 0;
}
