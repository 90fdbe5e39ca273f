/* Fax decoding throughput: the same coded pages decoded by faxDecodePage
 * (file read through the host, rows delivered to a callback that copies
 * them into a page buffer) and by libtiff (TIFFOpen and TIFFReadEncodedStrip
 * of every strip into a page buffer), in the same run, for Group 3 1D,
 * Group 3 2D and Group 4.  The pages are coded by libtiff's own encoder.
 * Prints megapixels per second for both and their ratio, after checking
 * that both decoders agree.
 *
 *   bench_fax_decode [--quick] [--repeat N] [--dir DIR] [--only TEXT]
 *
 * --only runs the cases whose page or mode name contains TEXT (for
 * profiling one case).
 * Each measurement is the best of N runs (default 7). */
#include <tiffio.h>
#include <unistd.h>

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

// A page generated in memory, used both as the encoder's input and as the reference that the
// decoded rows are compared with.
struct Page {
    const char* name;
    int32_t width, height;
    std::vector<uint8_t> bits;  /* packed rows, 1 = black */
    // Rows are packed to whole bytes with no further padding: 1728 pixels give 216 bytes, 2480
    // give 310. The strip written by libtiff and the buffers of both decoders rely on this same
    // row size.
    int32_t stride() const { return (width + 7) / 8; }
};

// Linear congruential step modulo 2^32. The low 8 bits are dropped because the low bits of such a
// generator repeat after very short periods; callers get 24 bits. The seeds are fixed, so every
// run benchmarks identical pages.
uint32_t nextRandom(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

/* Lines of text at a pitch of `pitch` rows: glyphs of a few strokes,
 * words and margins, every fifth line short. */
Page textPage(const char* name, int32_t width, int32_t height, int32_t pitch) {
    Page page{name, width, height, {}};
    page.bits.assign((size_t)page.stride() * height, 0);
    uint32_t rnd = 12345;
    // A pitch of 50 gives glyphs 27 rows high and a pitch of 34 gives 18; the remaining rows of
    // the line stay white.
    const int32_t glyphHeight = pitch * 55 / 100;
    for (int32_t top = pitch * 3; top + pitch < height - pitch * 2; top += pitch) {
        // top is a multiple of pitch, so the quotient is the line number. Lines start at number 3,
        // which is full width; number 4 ends at half the width.
        const int32_t right = (top / pitch) % 5 == 4 ? width / 2 : width - width / 10;
        for (int32_t x = width / 10; x < right;) {
            // A pitch of 50 gives widths of 12 to 23. The pitch must be at least 4, or the modulus
            // here becomes zero.
            const int32_t glyph = pitch / 4 + (int32_t)(nextRandom(&rnd) % (uint32_t)(pitch / 4));
            // About one glyph in six is left blank and serves as the space between words.
            if (nextRandom(&rnd) % 6 == 0) {
                x += glyph;
                continue;
            }
            for (int s = 0; s < 4; s++) {
                const bool vertical = nextRandom(&rnd) & 1;
                const int32_t sx = x + (int32_t)(nextRandom(&rnd) % (uint32_t)glyph);
                const int32_t sy = top + (int32_t)(nextRandom(&rnd) % (uint32_t)glyphHeight);
                const int32_t length = 2 + (int32_t)(nextRandom(&rnd) % (uint32_t)glyphHeight);
                const int32_t thick = 1 + pitch / 20;
                for (int32_t i = 0; i < length; i++)
                    for (int32_t t = 0; t < thick; t++) {
                        const int32_t px = vertical ? sx + t : sx + i;
                        const int32_t py = vertical ? sy + i : sy + t;
                        // A stroke may start at the edge of its glyph and run up to glyphHeight +
                        // 1 pixels, so it is clipped to the line's right end and glyph rows. That
                        // also keeps the write inside the page. Overlapping strokes are harmless,
                        // since bits are only ORed in.
                        if (px < right && py < top + glyphHeight)
                            page.bits[(size_t)py * page.stride() + (px >> 3)] |=
                                (uint8_t)(0x80 >> (px & 7));
                    }
            }
            x += glyph + 1 + (int32_t)(nextRandom(&rnd) % 3);
        }
    }
    return page;
}

/* The load benchmark's text page: on lines of text, glyph blocks whose
 * pixels repeat a random pattern moved one column per row, so that strokes
 * slant and most codes are short vertical ones. */
Page slantedTextPage(const char* name, int32_t width, int32_t height) {
    Page page{name, width, height, {}};
    page.bits.assign((size_t)page.stride() * height, 0);
    for (int32_t y = 0; y < height; y++) {
        const int32_t line = y % 40;
        if (line < 8 || line >= 30) continue;
        uint32_t lineSeed = (uint32_t)(y / 40) * 2654435761u;
        for (int32_t x = 64; x < width - 64;) {
            const int32_t glyph = 6 + (int32_t)(nextRandom(&lineSeed) % 10);
            const int32_t gap = 2 + (int32_t)(nextRandom(&lineSeed) % 4);
            const bool word = nextRandom(&lineSeed) % 8 != 0;
            const uint32_t shape = nextRandom(&lineSeed);
            for (int32_t k = 0; k < glyph && x + k < width; k++) {
                const int32_t px = x + k;
                // shape holds 24 random bits, hence the modulus. Column 3 of row 8 tests bit 11,
                // and so does column 2 of row 9: the pattern moves one column left per row.
                if (word && ((shape >> ((k + line) % 24)) & 1))
                    page.bits[(size_t)y * page.stride() + (px >> 3)] |= (uint8_t)(0x80 >> (px & 7));
            }
            x += glyph + gap;
        }
    }
    return page;
}

// Names one coding for both sides: scheme goes to faxDecodePage, compression and group3Options to
// libtiff's encoder.
struct Mode {
    const char* name;
    int32_t scheme;
    int compression;
    uint32_t group3Options;
};

// Both Group 3 modes share one libtiff compression value, so only the option bit makes the second
// one two-dimensional.
const Mode kModes[] = {
    {"G3 1D", FAX_G3_1D, COMPRESSION_CCITTFAX3, 0},
    {"G3 2D", FAX_G3_2D, COMPRESSION_CCITTFAX3, 1},
    {"G4", FAX_G4, COMPRESSION_CCITTFAX4, 0},
};

bool writePage(const std::string& path, const Page& page, const Mode& mode, uint64_t* size) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, mode.compression);
    // The Group 3 options tag belongs to the codec, so libtiff accepts it only once the
    // compression has been set.
    if (mode.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, mode.group3Options);
    // One strip holds the whole page; stripOf and the strip table in ourDecode depend on that.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)page.height);
    bool ok = TIFFWriteEncodedStrip(tif, 0, (void*)page.bits.data(),
                                    (tmsize_t)page.bits.size()) >= 0;
    // Closing writes out the directory, so the size is measured afterwards. It is the size of the
    // whole TIFF file, not of the coded strip alone.
    TIFFClose(tif);
    FILE* f = fopen(path.c_str(), "rb");
    if (f) {
        fseek(f, 0, SEEK_END);
        *size = (uint64_t)ftell(f);
        fclose(f);
    }
    return ok;
}

/* The strip table of a one-strip page, read with libtiff. */
bool stripOf(const std::string& path, int32_t* offset, int32_t* count) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    // libtiff owns these arrays, so their first entries are copied out before the handle is
    // closed.
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    bool ok = TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
              TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    if (ok) {
        *offset = (int32_t)offsets[0];
        *count = (int32_t)counts[0];
    }
    TIFFClose(tif);
    return ok;
}

// Destination handed to copyRows as its user data. The vector must already have the size of the
// page, as the callback never grows it.
struct Sink {
    std::vector<uint8_t>* out;
    int32_t stride;
};

int32_t VX_CALL copyRows(void*, BitmapDesc* bitmap, uint8_t* rows, uint32_t, int32_t firstRow,
                         int32_t rowCount, void* userData) {
    Sink* sink = static_cast<Sink*>(userData);
    // The source advances by the bitmap's bytesPerLine and the destination by the packed stride,
    // which may differ. With firstRow 16, r 2 and a stride of 310, the row lands at byte 5580.
    for (int32_t r = 0; r < rowCount; r++)
        memcpy(sink->out->data() + (size_t)(firstRow + r) * sink->stride,
               rows + (size_t)r * bitmap->bytesPerLine, (size_t)sink->stride);
    return 1;
}

// Opening and closing the file fall inside the measured time, as they do in libtiffDecode. The
// strip's offset and count are found beforehand by stripOf.
int32_t ourDecode(const std::string& path, const Page& page, const Mode& mode, int32_t offset,
                  int32_t count, std::vector<uint8_t>* out) {
    BitmapDesc bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    hostInitBitmap(&bitmap, page.width, page.height, 1);
    FaxDecodeOptions options = {mode.scheme, page.width, page.height, 1, 204, 196, 0,
                                FAX_VIEW_TOP_LEFT};
    int32_t offsets[2] = {offset, 0}, counts[2] = {count, 0};
    FaxStripTable strips = {page.width, page.height, offsets, counts};
    Sink sink{out, page.stride()};
    int32_t file = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0) return FLT_OPEN_FAILED;
    // One request is reused by every call, so this function must not run on two threads at once.
    static LoadRequest request;
    int32_t result = faxDecodePage(&request, file, &options, &strips, nullptr, &bitmap, copyRows,
                                   1, &sink);
    hostClose(file);
    return result;
}

bool libtiffDecode(const std::string& path, std::vector<uint8_t>* out) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    bool ok = true;
    tmsize_t at = 0;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif) && ok; s++) {
        // Strips are placed one after another, each limited to the space left in the buffer.
        tmsize_t got = TIFFReadEncodedStrip(tif, s, out->data() + at, (tmsize_t)out->size() - at);
        ok = got >= 0;
        // A failed read adds -1 here, but the loop then ends and the position is not used again.
        at += got;
    }
    TIFFClose(tif);
    return ok;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 7;
    bool quick = false;
    std::string dir = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    const char* only = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--quick")) quick = true;
        else if (!strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
        else if (!strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
    }
    // Applied after parsing, so --quick overrides --repeat wherever it stands on the command line.
    if (quick) repeat = 2;
    TIFFSetWarningHandler(nullptr);

    std::vector<Page> pages;
    pages.push_back(textPage("text 2480x3508", 2480, 3508, 50));
    pages.push_back(textPage("fax 1728x2200", 1728, 2200, 34));
    pages.push_back(slantedTextPage("slant 4096x4096", 4096, 4096));

    printf("%-16s %-6s %9s %12s %12s %7s\n", "page", "mode", "bytes", "ours MP/s", "libtiff MP/s",
           "ratio");
    int failures = 0;
    for (const Page& page : pages) {
        for (const Mode& mode : kModes) {
            // Page and mode are joined by a space, so the text may span both: "4096 G4" picks a
            // single case, while "G3" picks both Group 3 modes of every page.
            if (only && !strstr((std::string(page.name) + " " + mode.name).c_str(), only))
                continue;
            // The process id keeps simultaneous runs from overwriting each other's file.
            const std::string path =
                dir + "/vx-fax-decode-bench-" + std::to_string(getpid()) + ".tif";
            uint64_t size = 0;
            int32_t offset = 0, count = 0;
            if (!writePage(path, page, mode, &size) || !stripOf(path, &offset, &count)) {
                fprintf(stderr, "cannot write %s\n", path.c_str());
                return 2;
            }
            // Allocated and zeroed before the timing, then refilled by every repeat, so neither
            // decoder is charged for making its page.
            std::vector<uint8_t> ours(page.bits.size()), theirs(page.bits.size());
            double best = 1e30, bestLibtiff = 1e30;
            for (int r = 0; r < repeat; r++) {
                auto t0 = std::chrono::steady_clock::now();
                int32_t result = ourDecode(path, page, mode, offset, count, &ours);
                // This one reading ends our interval and starts libtiff's.
                auto t1 = std::chrono::steady_clock::now();
                bool ok = libtiffDecode(path, &theirs);
                auto t2 = std::chrono::steady_clock::now();
                if (result != FLT_OK || !ok) {
                    fprintf(stderr, "%s %s: decode failed (%d)\n", page.name, mode.name, result);
                    failures++;
                    // Leaves only the repeats; the comparison below still runs and may count the
                    // same case again. The exit status only asks whether the count is zero.
                    break;
                }
                if (seconds(t1 - t0) < best) best = seconds(t1 - t0);
                if (seconds(t2 - t1) < bestLibtiff) bestLibtiff = seconds(t2 - t1);
            }
            // Comparing with the source page as well catches an error that both decoders share.
            // The buffers hold the last repeat's output. All page widths are multiples of 8, so no
            // padding bits can differ.
            if (ours != theirs || ours != page.bits) {
                fprintf(stderr, "%s %s: decoders disagree\n", page.name, mode.name);
                failures++;
            }
            // A 2480x3508 page is about 8.7 megapixels, so a best time of 0.01 s prints 870. If
            // libtiff needs 0.02 s the ratio is 2.00x; above 1 means faxDecodePage was faster.
            const double mp = (double)page.width * page.height / 1e6;
            printf("%-16s %-6s %9llu %12.1f %12.1f %6.2fx\n", page.name, mode.name,
                   (unsigned long long)size, mp / best, mp / bestLibtiff, bestLibtiff / best);
            unlink(path.c_str());
        }
    }
    return failures ? 1 : 0;
}
