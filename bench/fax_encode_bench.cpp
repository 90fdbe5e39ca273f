/* Fax encoding throughput: the same bilevel pages coded by faxEncodePage
 * (rows pulled through save callbacks that copy them from memory, output
 * written to a file through the host) and by libtiff (TIFFWriteEncodedStrip
 * of the whole page into a file), in the same run, for Group 3 1D, Group 3
 * 2D and Group 4.  Prints input megapixels per second for both, their ratio
 * and the coded sizes.
 *
 *   bench_fax_encode [--quick] [--repeat N] [--dir DIR] [--corpus DIR]
 *
 * The pages are two generated text pages (A4 at 300 dpi, a fax page at
 * 196 dpi) and the scanned fax pages fax2d.tif and g3test.tif of the
 * corpus when it is found.  Each measurement is the best of N runs
 * (default 7). */
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vxfax.h"
#include "vxhost.h"
#include "vxtiff.h"

namespace {

struct Page {
    const char* name;
    int32_t width, height, yResolution;
    std::vector<uint8_t> bits;  /* packed rows, 1 = black */
    int32_t stride() const { return (width + 7) / 8; }
};

uint32_t nextRandom(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

void setPixel(Page* page, int32_t x, int32_t y) {
    page->bits[(size_t)y * page->stride() + (x >> 3)] |= (uint8_t)(0x80 >> (x & 7));
}

/* Lines of text: words of glyph-like strokes at a pitch of `pitch` rows,
 * with margins; every fifth line is a short one. */
Page textPage(const char* name, int32_t width, int32_t height, int32_t yResolution,
              int32_t pitch) {
    Page page{name, width, height, yResolution, {}};
    page.bits.assign((size_t)page.stride() * height, 0);
    int32_t glyphHeight = pitch * 55 / 100;
    for (int32_t y = pitch * 3; y < height - pitch * 2; y++) {
        int32_t lineNumber = y / pitch, line = y % pitch;
        if (line >= glyphHeight) continue;
        uint32_t lineSeed = (uint32_t)lineNumber * 2654435761u;
        int32_t right = lineNumber % 5 == 4 ? width / 2 : width - width / 10;
        for (int32_t x = width / 10; x < right;) {
            int32_t glyph = pitch / 4 + (int32_t)(nextRandom(&lineSeed) % (uint32_t)(pitch / 4));
            int32_t gap = 1 + (int32_t)(nextRandom(&lineSeed) % 3);
            bool space = nextRandom(&lineSeed) % 6 == 0;
            uint32_t shape = nextRandom(&lineSeed);
            if (!space) {
                /* Vertical strokes and a bar or two: runs that shift a little
                 * from row to row, as glyph edges do. */
                int32_t stroke = 1 + glyph / 6;
                for (int32_t s = 0; s < 3; s++) {
                    if (!((shape >> s) & 1)) continue;
                    int32_t at = x + s * glyph / 3 + (line * ((shape >> 8) & 1)) / 6;
                    for (int32_t k = 0; k < stroke && at + k < right; k++) setPixel(&page, at + k, y);
                }
                if (line == (int32_t)((shape >> 4) % (uint32_t)glyphHeight) || line == 0)
                    for (int32_t k = 0; k < glyph && x + k < right; k++) setPixel(&page, x + k, y);
            }
            x += space ? glyph : glyph + gap;
        }
    }
    return page;
}

/* A bilevel page of a TIFF file as libtiff decodes it (1 = black); false
 * when it cannot be read. */
bool readPage(const std::string& path, const char* name, Page* page) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, photometric = PHOTOMETRIC_MINISWHITE;
    float yResolution = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yResolution);
    bool ok = bits == 1 && width > 0 && height > 0;
    if (ok) {
        *page = Page{name, (int32_t)width, (int32_t)height, (int32_t)yResolution, {}};
        page->bits.assign((size_t)page->stride() * height, 0);
    }
    for (uint32_t y = 0; ok && y < height; y++) {
        uint8_t* row = page->bits.data() + (size_t)y * page->stride();
        ok = TIFFReadScanline(tif, row, y, 0) >= 0;
        if (photometric == PHOTOMETRIC_MINISBLACK)
            for (int32_t i = 0; i < page->stride(); i++) row[i] ^= 0xFF;
    }
    TIFFClose(tif);
    return ok;
}

/* ---- our encoder through a save request ---- */

struct Serve {
    const Page* page;
    BitmapDesc bitmap;
    BitmapDesc working;
    uint8_t conversion[8 + 1024];
};

int32_t VX_CALL beginRows(BitmapDesc*, BitmapDesc** working, int32_t, uint32_t*, uint8_t** row,
                          int32_t, void* userData, int32_t, void** conversion) {
    Serve* serve = (Serve*)userData;
    *working = &serve->working;
    *conversion = serve->conversion;
    *row = nullptr;
    return 1;
}

int32_t VX_CALL endRows(BitmapDesc*, BitmapDesc**, uint32_t*, uint8_t**, void**) { return 1; }

int32_t VX_CALL getRow(BitmapDesc*, BitmapDesc*, uint8_t* row, int32_t index, int32_t, uint32_t,
                       void* userData, int32_t, void*) {
    const Page* page = ((Serve*)userData)->page;
    memcpy(row, page->bits.data() + (size_t)index * page->stride(), (size_t)page->stride());
    return 1;
}

/* Codes the page at the start of the open file `file`; the bytes coded,
 * or -1. */
int64_t encodeOurs(const Page& page, int32_t mode, int32_t file) {
    Serve serve;
    memset(&serve, 0, sizeof serve);
    serve.page = &page;
    hostInitBitmap(&serve.bitmap, page.width, page.height, 1);
    serve.bitmap.yResolution = page.yResolution;
    serve.working = serve.bitmap;
    memset(serve.conversion + 8, 255, 3);
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.bitmap = &serve.bitmap;
    request.bitsPerPixel = 1;
    request.beginRows = beginRows;
    request.endRows = endRows;
    request.getRow = getRow;
    if (hostSeek(file, 0, 0) != 0) return -1;
    int32_t byteCount = 0;
    int32_t result = faxEncodePage(&request, file, &serve.bitmap, 1, mode, 0, &serve, 0,
                                   &byteCount, 0, 0, 0);
    return result == 1 ? byteCount : -1;
}

/* ---- libtiff, writing a TIFF into memory ---- */

struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile* f = (MemoryFile*)handle;
    if (f->position >= f->bytes.size()) return 0;
    tmsize_t n = std::min<tmsize_t>(size, (tmsize_t)(f->bytes.size() - f->position));
    memcpy(buffer, f->bytes.data() + f->position, (size_t)n);
    f->position += (uint64_t)n;
    return n;
}

tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile* f = (MemoryFile*)handle;
    if (f->position + (uint64_t)size > f->bytes.size()) f->bytes.resize(f->position + (uint64_t)size);
    memcpy(f->bytes.data() + f->position, buffer, (size_t)size);
    f->position += (uint64_t)size;
    return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    MemoryFile* f = (MemoryFile*)handle;
    uint64_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->bytes.size() : 0;
    f->position = base + offset;
    return f->position;
}

int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return ((MemoryFile*)handle)->bytes.size(); }
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}

/* Codes the page into a TIFF in `memory`; the strip's bytes, or -1. */
int64_t encodeLibtiff(const Page& page, int32_t mode, MemoryFile* memory) {
    memory->bytes.clear();
    memory->position = 0;
    TIFF* tif = TIFFClientOpen("memory", "w", (thandle_t)memory, memoryRead, memoryWrite,
                               memorySeek, memoryClose, memorySize, memoryMap, memoryUnmap);
    if (!tif) return -1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)page.height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION,
                 mode == FAX_G4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    if (mode != FAX_G4)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, mode == FAX_G3_2D ? GROUP3OPT_2DENCODING : 0u);
    tmsize_t size = (tmsize_t)page.bits.size();
    /* libtiff may code in place: give it a copy, as a host would. */
    std::vector<uint8_t> rows(page.bits);
    tmsize_t wrote = TIFFWriteEncodedStrip(tif, 0, rows.data(), size);
    uint64_t* counts = nullptr;
    int64_t coded = wrote >= 0 && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts
                        ? (int64_t)counts[0]
                        : -1;
    TIFFClose(tif);
    return coded;
}

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

template <typename F>
double bestSeconds(int repeat, F run, int64_t* size) {
    double best = 1e30;
    for (int i = 0; i < repeat; i++) {
        double start = secondsNow();
        *size = run();
        double took = secondsNow() - start;
        if (took < best) best = took;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 7;
    std::string dir = "/tmp";
    std::string source = __FILE__;
    std::string corpus = source.substr(0, source.find_last_of('/') + 1) +
                         "../../shared/corpus/libtiffpic";
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--quick")) repeat = 2;
        else if (!strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
        else if (!strcmp(argv[i], "--corpus") && i + 1 < argc) corpus = argv[++i];
        else {
            fprintf(stderr,
                    "usage: bench_fax_encode [--quick] [--repeat N] [--dir DIR] [--corpus DIR]\n");
            return 2;
        }
    }
    if (repeat < 1) repeat = 1;
    TIFFSetWarningHandler(nullptr);

    std::vector<Page> pages;
    pages.push_back(textPage("text 2480x3508 (300 dpi)", 2480, 3508, 300, 50));
    pages.push_back(textPage("fax 1728x2200 (196 dpi)", 1728, 2200, 196, 32));
    for (const char* name : {"fax2d.tif", "g3test.tif"}) {
        Page page;
        if (readPage(corpus + "/" + name, name, &page))
            pages.push_back(page);
        else
            fprintf(stderr, "bench_fax_encode: %s/%s not read, left out\n", corpus.c_str(), name);
    }
    const int32_t modes[] = {FAX_G3_1D, FAX_G3_2D, FAX_G4};
    const char* modeNames[] = {"G3 1D", "G3 2D", "G4"};
    std::string ours = dir + "/bench_fax_encode_" + std::to_string((long)getpid()) + ".fax";
    int32_t file = hostOpen(ours.c_str(),
                            HOST_OPEN_READWRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE |
                                HOST_OPEN_BINARY,
                            HOST_PERM_READ | HOST_PERM_WRITE);
    if (file < 0) {
        fprintf(stderr, "bench_fax_encode: cannot create %s\n", ours.c_str());
        return 1;
    }
    MemoryFile memory;

    printf("%-26s %-6s %12s %12s %7s %10s %10s\n", "page", "mode", "ours Mpx/s",
           "libtiff Mpx/s", "ratio", "ours B", "libtiff B");
    int failures = 0;
    double worst = 1e30;
    for (const Page& page : pages) {
        double megapixels = (double)page.width * page.height / 1e6;
        for (int m = 0; m < 3; m++) {
            int64_t ourSize = 0, theirSize = 0;
            double ourTime =
                bestSeconds(repeat, [&] { return encodeOurs(page, modes[m], file); }, &ourSize);
            double theirTime = bestSeconds(
                repeat, [&] { return encodeLibtiff(page, modes[m], &memory); }, &theirSize);
            if (ourSize < 0 || theirSize < 0) failures++;
            double ratio = theirTime / ourTime;
            if (ratio < worst) worst = ratio;
            printf("%-26s %-6s %12.1f %12.1f %6.2fx %10lld %10lld\n", page.name, modeNames[m],
                   megapixels / ourTime, megapixels / theirTime, ratio, (long long)ourSize,
                   (long long)theirSize);
        }
    }
    printf("lowest ratio %.2fx\n", worst);
    hostClose(file);
    remove(ours.c_str());
    return failures ? 1 : 0;
}
