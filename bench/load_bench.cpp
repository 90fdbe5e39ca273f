/* Load throughput: the same generated pages decoded by fltLoad through the
 * host-side helper into the page a host holds (a kernel bitmap whose
 * storage is made before the timing; with LOAD_INTO_TARGET the filter
 * stores every row in it, reading or decoding straight into it where the
 * rows need no conversion) and by libtiff as its
 * host would load the same page (TIFFReadEncodedStrip straight into the
 * page, TIFFReadEncodedTile into a tile buffer copied into the page; that
 * page too is made before the timing), in the same run.  libtiff is timed twice: with its memory map (mode "r", its default)
 * and without it ("rm", reading through read() as the filter must).  The
 * three loads are interleaved in every repeat; each column is the median
 * decoded MB/s with its spread (half the range of the repeats, in percent
 * of the median), and the ratio is ours to the better of libtiff's two
 * medians.  The last column is the peak host allocation of a filter load
 * beyond the page.
 *
 *   bench_load [--quick] [--repeat N] [--dir DIR] [--only TEXT]... [--copies]
 *              [--side ours|mapped|rm] [--fresh-page] [--markdown FILE]
 *
 * --only runs the pages whose name contains TEXT (given more than once: any
 * of them); --copies runs the pages that are a copy (uncompressed and
 * PackBits).  --side times that load alone (the others are skipped), for
 * perf record or strace of one side.  --fresh-page makes each load's page
 * anew inside its timing, as a host that opens a file allocates it (the
 * page faults of a fresh page then count; otherwise every load refills one
 * page made before the timing).  --markdown also writes the table as
 * Markdown (bench/load_report.sh turns it into a bar chart of the ratios).
 *
 * The three loads of a repeat run in a rotating order (a load that always
 * follows another finds the caches as that one left them).  Besides the
 * ratio of the medians, the "paired" column is the median over repeats of
 * the ratio within one repeat (libtiff's better of its two loads over
 * ours), with its spread: a burst of load on a shared machine hits the
 * three loads of a repeat alike and cancels there.
 *
 * The pages are written with libtiff's own encoder into DIR (default /tmp)
 * at the start and removed at the end.  Before a page is timed, the rows
 * the filter delivers must digest to libtiff's (exit status 1 otherwise). */
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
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
    int layout;    /* STRIPS_* or a tile side */
    int faxOptions; /* Group 3: T4Options (1: 2D coding) */
};

/* Strip layouts (a positive layout is square tiles of that side). */
const int STRIPS_OF_ONE_ROW = -1;
const int STRIPS_OF_8_KB = -2; /* libtiff's default for a page it writes */
const int STRIPS_OF_WHOLE_PAGE = -3;

int stripRowsFor(const PageSpec& p, size_t rowBytes)
{
    switch (p.layout) {
    case STRIPS_OF_ONE_ROW:
        return 1;
    case STRIPS_OF_WHOLE_PAGE:
        return p.height;
    default:
        return std::max(1, (int)(8192 / rowBytes));
    }
}

uint32_t nextRandom(uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

/* A photo-like pixel: smooth gradients broken into regions of different
 * texture (flat, fine noise, hard edges), with a little sensor noise. */
void photoRow(uint8_t* row, int width, int y, int samples, uint32_t* seed)
{
    for (int x = 0; x < width; x++) {
        int region = ((x >> 7) * 7 + (y >> 7) * 13) % 4;
        for (int s = 0; s < samples; s++) {
            int v = ((x * (s + 1) + y * (3 - s)) >> 5);
            if (region == 1)
                v += (int)(nextRandom(seed) & 31);
            else if (region == 2)
                v = ((x ^ y) & 16) ? 200 - s * 40 : 30 + s * 20;
            else
                v += (int)(nextRandom(seed) & 7);
            row[x * samples + s] = (uint8_t)(v & 0xFF);
        }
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

size_t pageRowBytes(const PageSpec& p)
{
    return ((size_t)p.width * p.samples * p.bits + 7) / 8;
}

std::vector<uint8_t> makePixels(const PageSpec& p)
{
    const size_t rowBytes = pageRowBytes(p);
    std::vector<uint8_t> pixels(rowBytes * p.height);
    uint32_t seed = 12345;
    for (int y = 0; y < p.height; y++) {
        uint8_t* row = pixels.data() + rowBytes * y;
        if (p.textLike)
            textRow(row, p.width, y, p.bits, &seed);
        else
            photoRow(row, p.width, y, p.samples, &seed);
    }
    return pixels;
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
    if (p.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, p.faxOptions);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const size_t rowBytes = pageRowBytes(p);
    const std::vector<uint8_t> pixels = makePixels(p);
    bool ok = true;
    if (p.layout > 0) {
        const int side = p.layout;
        const size_t tileRowBytes = (size_t)side * p.samples * p.bits / 8;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, side);
        std::vector<uint8_t> tile(tileRowBytes * side);
        for (int ty = 0; ty < p.height && ok; ty += side)
            for (int tx = 0; tx < p.width && ok; tx += side) {
                std::fill(tile.begin(), tile.end(), 0);
                const size_t from = (size_t)tx * p.samples * p.bits / 8;
                const size_t take = std::min(tileRowBytes, rowBytes - from);
                for (int r = 0; r < side && ty + r < p.height; r++)
                    std::memcpy(tile.data() + tileRowBytes * r,
                                pixels.data() + rowBytes * (ty + r) + from, take);
                ok = TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(),
                                          (tmsize_t)tile.size()) >= 0;
            }
    } else {
        const int rowsPerStrip = stripRowsFor(p, rowBytes);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (int y = 0, s = 0; y < p.height && ok; y += rowsPerStrip, s++) {
            int rows = std::min(rowsPerStrip, p.height - y);
            ok = TIFFWriteEncodedStrip(tif, s, (void*)(pixels.data() + rowBytes * y),
                                       (tmsize_t)(rowBytes * rows)) >= 0;
        }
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
    bool fresh = false; /* the target's storage made anew for every load */
};

bool prepareFilterPage(const std::string& path, FilterPage* page)
{
    /* The filter stores the rows in the page itself (LOAD_INTO_TARGET): a
     * host's page is a kernel bitmap, and the callback then copies nothing,
     * as libtiff decodes straight into its page. */
    page->ready = describePage(&page->load, linkedFilter(), path.c_str(), 1, LOAD_INTO_TARGET) ==
                      FLT_OK &&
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
    if (page->fresh && hostAllocBitmap(&page->load.target, 1) != 1)
        return 0; /* replaces the storage: the old one is freed */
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

/* The page's rows as libtiff decodes them, strips or tiles. */
bool libtiffRows(const std::string& path, std::vector<uint8_t>* pixels, size_t* rowBytes,
                 int* samples)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    uint32_t width = 0, height = 0;
    uint16_t spp = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    *samples = spp;
    *rowBytes = (size_t)TIFFScanlineSize(tif);
    pixels->assign(*rowBytes * height, 0);
    bool ok = true;
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const size_t tileRowBytes = (size_t)TIFFTileRowSize(tif);
        std::vector<uint8_t> tile((size_t)TIFFTileSize(tif));
        for (uint32_t ty = 0; ty < height && ok; ty += th)
            for (uint32_t tx = 0; tx < width && ok; tx += tw) {
                ok = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(),
                                         (tmsize_t)tile.size()) >= 0;
                const size_t from = tileRowBytes / tw * tx;
                const size_t take = std::min(tileRowBytes, *rowBytes - from);
                for (uint32_t r = 0; ok && r < th && ty + r < height; r++)
                    std::memcpy(pixels->data() + *rowBytes * (ty + r) + from,
                                tile.data() + tileRowBytes * r, take);
            }
    } else {
        uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif) && ok; s++) {
            size_t at = (size_t)s * rowsPerStrip * *rowBytes;
            ok = TIFFReadEncodedStrip(tif, s, pixels->data() + at,
                                      (tmsize_t)(pixels->size() - at)) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

bool libtiffDigests(const std::string& path, LibtiffDigests* d)
{
    std::vector<uint8_t> pixels;
    size_t rowBytes = 0;
    int samples = 1;
    if (!libtiffRows(path, &pixels, &rowBytes, &samples))
        return false;
    std::vector<uint8_t> row(rowBytes);
    d->plain = d->inverted = d->swapped = kDigestStart;
    for (size_t at = 0; at + rowBytes <= pixels.size(); at += rowBytes) {
        const uint8_t* p = pixels.data() + at;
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
    return true;
}

/* A libtiff host's page: made once before the timing, as the filter's
 * (or, with `fresh`, anew for every load, as malloc gives it: not
 * touched before libtiff writes it). */
struct LibtiffPage {
    std::unique_ptr<uint8_t[]> storage;
    size_t size = 0;
    bool fresh = false;
    std::vector<uint8_t> tile;
};

/* One libtiff load of the page as a host does it: each strip decoded
 * straight into its place in the page, each tile decoded into a tile
 * buffer and its rows copied into the page (libtiff cannot place them).
 * The bytes decoded, 0 on failure. */
int64_t libtiffLoad(const std::string& path, const char* mode, LibtiffPage* page, uint64_t* sum)
{
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (!tif)
        return 0;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const size_t rowBytes = (size_t)TIFFScanlineSize(tif);
    if (page->size != rowBytes * height || page->fresh) {
        page->storage.reset();
        page->size = rowBytes * height;
        page->storage.reset(new uint8_t[page->size]);
    }
    uint8_t* const pixels = page->storage.get();
    int64_t bytes = 0;
    bool ok = true;
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const size_t tileRowBytes = (size_t)TIFFTileRowSize(tif);
        if (page->tile.size() != (size_t)TIFFTileSize(tif))
            page->tile.assign((size_t)TIFFTileSize(tif), 0);
        for (uint32_t ty = 0; ty < height && ok; ty += th)
            for (uint32_t tx = 0; tx < width && ok; tx += tw) {
                tmsize_t n = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0),
                                                 page->tile.data(), (tmsize_t)page->tile.size());
                ok = n >= 0;
                const size_t from = tileRowBytes / tw * tx;
                const size_t take = std::min(tileRowBytes, rowBytes - from);
                for (uint32_t r = 0; ok && r < th && ty + r < height; r++) {
                    std::memcpy(pixels + rowBytes * (ty + r) + from,
                                page->tile.data() + tileRowBytes * r, take);
                    bytes += (int64_t)take;
                }
            }
    } else {
        uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif) && ok; s++) {
            size_t at = (size_t)s * rowsPerStrip * rowBytes;
            tmsize_t n = TIFFReadEncodedStrip(tif, s, pixels + at, (tmsize_t)(page->size - at));
            ok = n >= 0;
            bytes += n;
        }
    }
    *sum += page->size ? pixels[page->size - 1] : 0;
    TIFFClose(tif);
    return ok ? bytes : 0;
}

struct Spread {
    double median, spread; /* spread: half the range, in percent of the median */
};

Spread rates(std::vector<double> times, int64_t bytes)
{
    std::sort(times.begin(), times.end());
    size_t n = times.size();
    if (n == 0 || times.front() <= 0)
        return {0, 0}; /* a load not timed (--side) */
    double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    double fast = bytes / times.front() / 1e6, slow = bytes / times.back() / 1e6;
    double rate = bytes / median / 1e6;
    return {rate, rate > 0 ? (fast - slow) / 2 / rate * 100 : 0};
}

/* Median of per-repeat ratios, with half their interquartile range in
 * percent of the median (a ratio is already paired: the range's ends are
 * single disturbed repeats). */
Spread ratioSpread(std::vector<double> ratios)
{
    if (ratios.empty())
        return {0, 0};
    std::sort(ratios.begin(), ratios.end());
    size_t n = ratios.size();
    double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    double low = ratios[n / 4], high = ratios[(3 * n) / 4 < n ? (3 * n) / 4 : n - 1];
    return {median, median > 0 ? (high - low) / 2 / median * 100 : 0};
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    int repeat = 7;
    std::string dir = "/tmp";
    std::vector<const char*> only;
    bool copies = false;
    bool freshPage = false;
    int side = -1; /* all three; else 0 ours, 1 mapped, 2 rm */
    const char* markdown = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only.push_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--copies"))
            copies = true;
        else if (!std::strcmp(argv[i], "--fresh-page"))
            freshPage = true;
        else if (!std::strcmp(argv[i], "--side") && i + 1 < argc) {
            const char* name = argv[++i];
            side = !std::strcmp(name, "ours") ? 0 : !std::strcmp(name, "mapped") ? 1
                 : !std::strcmp(name, "rm")   ? 2
                                              : -2;
            if (side == -2) {
                std::fprintf(stderr, "bench_load: --side takes ours, mapped or rm\n");
                return 2;
            }
        }
        else if (!std::strcmp(argv[i], "--markdown") && i + 1 < argc)
            markdown = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_load [--quick] [--repeat N] [--dir DIR] "
                                 "[--only TEXT]... [--copies] [--side ours|mapped|rm] "
                                 "[--fresh-page] [--markdown FILE]\n");
            return 2;
        }
    }
    TIFFSetWarningHandler(nullptr);
    const int pageSide = quick ? 1024 : 4096;
    const int one = STRIPS_OF_ONE_ROW, kb8 = STRIPS_OF_8_KB, whole = STRIPS_OF_WHOLE_PAGE;
    const int tile = 256;
    const PageSpec specs[] = {
        {"LZW, photo RGB", pageSide, pageSide, 3, 8, COMPRESSION_LZW, 1, false, kb8, 0},
        {"LZW+predictor, photo RGB", pageSide, pageSide, 3, 8, COMPRESSION_LZW, 2, false, kb8, 0},
        {"LZW, photo RGB, tiles", pageSide, pageSide, 3, 8, COMPRESSION_LZW, 1, false, tile, 0},
        {"LZW, text grey", pageSide, pageSide, 1, 8, COMPRESSION_LZW, 1, true, kb8, 0},
        {"LZW+predictor, text grey", pageSide, pageSide, 1, 8, COMPRESSION_LZW, 2, true, kb8, 0},
        {"PackBits, text grey", pageSide, pageSide, 1, 8, COMPRESSION_PACKBITS, 1, true, kb8, 0},
        {"PackBits, photo RGB", pageSide, pageSide, 3, 8, COMPRESSION_PACKBITS, 1, false, kb8, 0},
        {"PackBits, text 1-bit", pageSide, pageSide, 1, 1, COMPRESSION_PACKBITS, 1, true, kb8, 0},
        {"uncompressed, photo RGB", pageSide, pageSide, 3, 8, COMPRESSION_NONE, 1, false, kb8, 0},
        {"uncompressed, photo RGB, 1-row", pageSide, pageSide, 3, 8, COMPRESSION_NONE, 1, false, one, 0},
        {"uncompressed, photo RGB, whole", pageSide, pageSide, 3, 8, COMPRESSION_NONE, 1, false, whole, 0},
        {"uncompressed, photo RGB, tiles", pageSide, pageSide, 3, 8, COMPRESSION_NONE, 1, false, tile, 0},
        {"uncompressed, text grey", pageSide, pageSide, 1, 8, COMPRESSION_NONE, 1, true, kb8, 0},
        {"uncompressed, text 1-bit", pageSide, pageSide, 1, 1, COMPRESSION_NONE, 1, true, kb8, 0},
        {"Modified Huffman, text 1-bit", pageSide, pageSide, 1, 1, COMPRESSION_CCITTRLE, 1, true, kb8, 0},
        {"Group 3 1D, text 1-bit", pageSide, pageSide, 1, 1, COMPRESSION_CCITTFAX3, 1, true, kb8, 0},
        {"Group 3 2D, text 1-bit", pageSide, pageSide, 1, 1, COMPRESSION_CCITTFAX3, 1, true, kb8,
         GROUP3OPT_2DENCODING},
        {"Group 4, text 1-bit", pageSide, pageSide, 1, 1, COMPRESSION_CCITTFAX4, 1, true, kb8, 0},
        {"Group 4, text 1-bit, 1-row", pageSide, pageSide, 1, 1, COMPRESSION_CCITTFAX4, 1, true, one, 0},
        {"Group 4, text 1-bit, whole", pageSide, pageSide, 1, 1, COMPRESSION_CCITTFAX4, 1, true, whole, 0},
    };
    std::printf("%-32s %14s %14s %14s %7s %10s %14s\n", "page", "vxtiff MB/s", "libtiff MB/s",
                "libtiff rm MB/s", "ratio", "peak KB", "paired");
    FILE* md = markdown ? std::fopen(markdown, "w") : nullptr;
    if (markdown && !md) {
        std::fprintf(stderr, "bench_load: cannot write %s\n", markdown);
        return 2;
    }
    if (md)
        std::fprintf(md, "| page | vxtiff MB/s | libtiff MB/s (mapped) | libtiff MB/s (\"rm\") | "
                         "ratio to libtiff's better | peak host KB | paired ratio |\n"
                         "|---|---:|---:|---:|---:|---:|---:|\n");
    uint64_t sink = 0;
    int index = 0;
    bool failed = false;
    for (const PageSpec& form : specs) {
        bool chosen = only.empty() && !copies;
        for (const char* text : only)
            chosen = chosen || std::strstr(form.name, text);
        chosen = chosen || (copies && (form.compression == COMPRESSION_NONE ||
                                       form.compression == COMPRESSION_PACKBITS));
        if (!chosen)
            continue;
        std::string path = dir + "/vxtiff-bench-" + std::to_string((long)getpid()) + "-" +
                           std::to_string(index++) + ".tif";
        if (!writePage(form, path)) {
            std::printf("%-32s libtiff cannot write this page\n", form.name);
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
            std::printf("%-32s decodes differently from libtiff\n", form.name);
            releasePageLoad(&page.load);
            std::remove(path.c_str());
            failed = true;
            continue;
        }
        /* Interleaved: a burst of load on the shared machine hits all three. */
        std::vector<double> ours, mapped, unmapped;
        LibtiffPage theirPage;
        libtiffLoad(path, "rm", &theirPage, &sink); /* its page made before the timing */
        page.fresh = theirPage.fresh = freshPage;
        int64_t ourBytes = 0, peak = 0;
        bool theirsOk = true;
        std::vector<double> paired;
        if (side > 0)
            ourBytes = filterLoad(&page, &peak, &sink); /* the bytes the rates are of */
        for (int k = 0; k < repeat; k++) {
            double took[3] = {0, 0, 0};
            for (int step = 0; step < 3; step++) {
                const int which = (k + step) % 3;
                if (side >= 0 && which != side)
                    continue;
                double t0 = seconds();
                if (which == 0)
                    ourBytes = filterLoad(&page, &peak, &sink);
                else
                    theirsOk = libtiffLoad(path, which == 1 ? "r" : "rm", &theirPage, &sink) > 0 &&
                               theirsOk;
                took[which] = seconds() - t0;
            }
            ours.push_back(took[0]);
            mapped.push_back(took[1]);
            unmapped.push_back(took[2]);
            if (took[0] > 0)
                paired.push_back(std::min(took[1], took[2]) / took[0]);
        }
        releasePageLoad(&page.load);
        std::remove(path.c_str());
        if (ourBytes == 0 || !theirsOk) {
            std::printf("%-32s %14s %14s\n", form.name, ourBytes ? "ok" : "FAILED",
                        theirsOk ? "ok" : "FAILED");
            failed = failed || ourBytes == 0;
            continue;
        }
        /* Every rate is of the same page bytes, so ratios are of times. */
        Spread us = rates(ours, ourBytes), map = rates(mapped, ourBytes),
               rm = rates(unmapped, ourBytes);
        double ratio = side >= 0 ? 0 : us.median / std::max(map.median, rm.median);
        Spread pair = side >= 0 ? Spread{0, 0} : ratioSpread(paired);
        char a[32], b[32], c[32];
        std::snprintf(a, sizeof a, "%.0f ±%.0f%%", us.median, us.spread);
        std::snprintf(b, sizeof b, "%.0f ±%.0f%%", map.median, map.spread);
        std::snprintf(c, sizeof c, "%.0f ±%.0f%%", rm.median, rm.spread);
        char d[32];
        std::snprintf(d, sizeof d, "%.2fx ±%.0f%%", pair.median, pair.spread);
        std::printf("%-32s %14s %14s %14s %6.2fx %10.1f %14s\n", form.name, a, b, c, ratio,
                    peak / 1024.0, d);
        if (md)
            std::fprintf(md, "| %s | %s | %s | %s | %.2fx | %.1f | %s |\n", form.name, a, b, c,
                         ratio, peak / 1024.0, d);
        std::fflush(stdout);
    }
    if (md)
        std::fprintf(md, "\n%d repeats, %d×%d pages, medians ± half the range.\n", repeat,
                     pageSide, pageSide);
    if (md)
        std::fclose(md);
    std::printf("(checksum %llu)\n", (unsigned long long)(sink & 0xFFFF));
    return failed ? 1 : 0;
}
