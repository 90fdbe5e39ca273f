/* Fixtures of the fax encoder tests: bilevel pages held in memory, a save
 * request whose callbacks serve their rows the way a host does, and the
 * libtiff side of the oracle (wrapping a coded strip in a TIFF and decoding
 * it, or coding the same page with libtiff's own encoder). */
#ifndef VXTIFF_TESTS_FAX_ENCODE_FIXTURES_H
#define VXTIFF_TESTS_FAX_ENCODE_FIXTURES_H

#include <stdint.h>
#include <string.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "tests/support/temp_file.h"
#include "vxfax.h"
#include "vxhost.h"
#include "vxtiff.h"

/* Kept apart from the decoder tests' helpers in the same binary. */
namespace encode_fixtures {

/* A 1-bit page, rows top-down, packed most significant bit first, 1 = black
 * (the WhiteIsZero form libtiff decodes to). */
struct BilevelPage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bits;

    int32_t stride() const { return (width + 7) / 8; }
    uint8_t* row(int32_t y) { return bits.data() + (size_t)y * stride(); }
    const uint8_t* row(int32_t y) const { return bits.data() + (size_t)y * stride(); }
    void set(int32_t x, int32_t y) { row(y)[x >> 3] |= (uint8_t)(0x80 >> (x & 7)); }
    bool get(int32_t x, int32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
};

inline BilevelPage blankPage(int32_t width, int32_t height) {
    BilevelPage page;
    page.width = width;
    page.height = height;
    page.bits.assign((size_t)page.stride() * height, 0);
    return page;
}

inline uint32_t nextRandom(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

/* Lines of text: white, with words of glyph-like blocks on a 40-row pitch. */
inline BilevelPage textPage(int32_t width, int32_t height, uint32_t seed) {
    BilevelPage page = blankPage(width, height);
    for (int32_t y = 0; y < height; y++) {
        int32_t line = y % 40;
        if (line < 8 || line >= 30) continue;
        uint32_t lineSeed = (uint32_t)(y / 40) * 2654435761u + seed;
        for (int32_t x = width / 24; x < width - width / 24;) {
            int32_t glyph = 6 + (int32_t)(nextRandom(&lineSeed) % 10);
            int32_t gap = 2 + (int32_t)(nextRandom(&lineSeed) % 4);
            bool word = nextRandom(&lineSeed) % 8 != 0;
            uint32_t shape = nextRandom(&lineSeed);
            for (int32_t k = 0; k < glyph && x + k < width; k++)
                if (word && ((shape >> ((k + line) % 24)) & 1)) page.set(x + k, y);
            x += glyph + gap;
        }
    }
    return page;
}

/* Each pixel black with probability `percent` / 100. */
inline BilevelPage noisePage(int32_t width, int32_t height, uint32_t seed, uint32_t percent) {
    BilevelPage page = blankPage(width, height);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            if (nextRandom(&seed) % 100 < percent) page.set(x, y);
    return page;
}

inline BilevelPage solidPage(int32_t width, int32_t height) {
    BilevelPage page = blankPage(width, height);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) page.set(x, y);
    return page;
}

/* The page's rows with the bits past the width cleared, as libtiff gives them. */
inline std::vector<uint8_t> cleanRows(const BilevelPage& page) {
    std::vector<uint8_t> rows = page.bits;
    if (page.width % 8 != 0) {
        uint8_t keep = (uint8_t)(0xFF << (8 - page.width % 8));
        for (int32_t y = 0; y < page.height; y++)
            rows[(size_t)y * page.stride() + page.stride() - 1] &= keep;
    }
    return rows;
}

/* ---- the host side of a save ---- */

/* What the test host's callbacks serve and what they saw.  userData of the
 * save points at it. */
struct SaveHost {
    const BilevelPage* page = nullptr;
    BitmapDesc bitmap{};           /* the bitmap being saved */
    BitmapDesc working{};          /* handed out by beginRows */
    uint8_t conversion[8 + 1024]{};
    bool blackIsZero = false;      /* colour table: index 0 black, 1 white */
    int32_t beginResult = 1;
    int32_t failRow = -1;          /* getRow call (0-based) that fails */
    int32_t failResult = 0;
    int32_t beginCalls = 0, endCalls = 0, getRowCalls = 0;
    std::vector<int32_t> rowsAsked;
};

/* endRows receives no user data: the host being saved is found here. */
inline SaveHost*& activeSaveHost() {
    static SaveHost* host = nullptr;
    return host;
}

inline int32_t VX_CALL hostBeginRows(BitmapDesc* bitmap, BitmapDesc** workingBitmap,
                                     int32_t bitsPerPixel, uint32_t* saveFlags,
                                     uint8_t** rowBuffer, int32_t oneRowAtATime, void* userData,
                                     int32_t userValue, void** conversionRecord) {
    SaveHost* host = (SaveHost*)userData;
    host->beginCalls++;
    if (bitsPerPixel != 1 || oneRowAtATime != 1) return FLT_BAD_REQUEST;
    if (host->beginResult < 1) return host->beginResult;
    *workingBitmap = &host->working;
    *conversionRecord = host->conversion;
    *rowBuffer = (uint8_t*)hostAlloc((uint32_t)host->working.bytesPerLine);
    return *rowBuffer ? host->beginResult : FLT_NO_MEMORY;
}

inline int32_t VX_CALL hostEndRows(BitmapDesc* bitmap, BitmapDesc** workingBitmap,
                                   uint32_t* saveFlags, uint8_t** rowBuffer,
                                   void** conversionRecord) {
    if (activeSaveHost()) activeSaveHost()->endCalls++;
    if (*rowBuffer) hostFree(*rowBuffer);
    *rowBuffer = nullptr;
    return 1;
}

/* Serves stored row `rowIndex` in the bitmap's own order (bottom-up
 * bitmaps hold the page's last row first), at the working stride, with the
 * bits past the width and the row padding set to junk; for a
 * black-is-zero colour table the bits are inverted. */
inline int32_t VX_CALL hostGetRow(BitmapDesc* bitmap, BitmapDesc* workingBitmap,
                                  uint8_t* rowBuffer, int32_t rowIndex, int32_t oneRow,
                                  uint32_t saveFlags, void* userData, int32_t userValue,
                                  void* conversionRecord) {
    SaveHost* host = (SaveHost*)userData;
    if (host->getRowCalls++ == host->failRow) return host->failResult;
    host->rowsAsked.push_back(rowIndex);
    const BilevelPage& page = *host->page;
    if (rowIndex < 0 || rowIndex >= page.height) return FLT_BAD_REQUEST;
    bool bottomUp = bitmap->viewLayout == VIEW_BOTTOM_LEFT;
    int32_t y = bottomUp ? page.height - 1 - rowIndex : rowIndex;
    memset(rowBuffer, 0xA5, (size_t)workingBitmap->bytesPerLine);
    const uint8_t* source = page.row(y);
    for (int32_t i = 0; i < page.stride(); i++)
        rowBuffer[i] = host->blackIsZero ? (uint8_t)~source[i] : source[i];
    if (page.width % 8 != 0) {
        uint8_t junk = (uint8_t)(0xFF >> (page.width % 8));
        rowBuffer[page.stride() - 1] ^= junk & 0x5A;
    }
    return 1;
}

/* The host's set-up for saving `page`. */
inline void prepareSaveHost(SaveHost* host, const BilevelPage* page, int32_t yResolution,
                            int32_t viewLayout, bool blackIsZero) {
    host->page = page;
    activeSaveHost() = host;
    hostInitBitmap(&host->bitmap, page->width, page->height, 1);
    host->bitmap.viewLayout = viewLayout;
    host->bitmap.xResolution = 204;
    host->bitmap.yResolution = yResolution;
    host->working = host->bitmap;
    host->blackIsZero = blackIsZero;
    /* Colour table at offset 8: blue, green, red, unused. */
    uint8_t first = blackIsZero ? 0 : 255;
    memset(host->conversion + 8, first, 3);
    memset(host->conversion + 12, (uint8_t)(255 - first), 3);
}

inline SaveRequest makeSaveRequest(SaveHost* host) {
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.bitmap = &host->bitmap;
    request.bitsPerPixel = 1;
    request.userData = host;
    request.beginRows = hostBeginRows;
    request.endRows = hostEndRows;
    request.getRow = hostGetRow;
    return request;
}

/* Runs faxEncodePage into a new file at `path` after `lead` bytes of 0xEE
 * (the page goes at the file's current position). */
inline int32_t encodeToFile(SaveHost* host, const std::string& path, int32_t mode,
                            int32_t bitOrder, int32_t* byteCount, int32_t lead = 0,
                            int32_t options = 0) {
    int32_t file = hostOpen(path.c_str(),
                            HOST_OPEN_READWRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE |
                                HOST_OPEN_BINARY,
                            HOST_PERM_READ | HOST_PERM_WRITE);
    if (file < 0) return FLT_CREATE_FAILED;
    std::vector<uint8_t> filler((size_t)lead, 0xEE);
    if (lead > 0 && hostWrite(file, filler.data(), lead) != lead) {
        hostClose(file);
        return FLT_WRITE_FAILED;
    }
    SaveRequest request = makeSaveRequest(host);
    int32_t result = faxEncodePage(&request, file, &host->bitmap, 1, mode, 0, host, 0, byteCount,
                                   bitOrder, options, 0);
    hostClose(file);
    return result;
}

/* ---- our decoder ---- */

struct DecodedPage {
    int32_t width = 0;
    std::vector<uint8_t> rows;  /* packed at (width + 7) / 8 */
};

inline int32_t VX_CALL keepDecodedRows(void* context, BitmapDesc* bitmap, uint8_t* rows,
                                       uint32_t flags, int32_t firstRow, int32_t rowCount,
                                       void* userData) {
    DecodedPage* page = (DecodedPage*)userData;
    size_t stride = (size_t)(page->width + 7) / 8;
    if (flags & ROWS_RUNS) return -9999;
    if (firstRow < 0 || (size_t)(firstRow + rowCount) * stride > page->rows.size()) return -9998;
    for (int32_t r = 0; r < rowCount; r++)
        memcpy(page->rows.data() + (size_t)(firstRow + r) * stride,
               rows + (size_t)r * bitmap->bytesPerLine, stride);
    return 1;
}

/* Decodes the strip at `offset` of the file with faxDecodePage, as a
 * WhiteIsZero page (1 bits black). */
inline int32_t faxcodecDecodeStrip(const std::string& path, int32_t offset, int32_t byteCount,
                                   int32_t width, int32_t height, int32_t mode, int32_t bitOrder,
                                   std::vector<uint8_t>* rows) {
    DecodedPage page;
    page.width = width;
    page.rows.assign((size_t)(width + 7) / 8 * height, 0);
    BitmapDesc bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    hostInitBitmap(&bitmap, width, height, 1);
    FaxDecodeOptions options = {mode, width, height, 1, 204, 196, 0,
                                FAX_VIEW_TOP_LEFT | (bitOrder ? FAX_LSB_FIRST : 0u)};
    int32_t offsets[2] = {offset, 0};
    int32_t counts[2] = {byteCount, 0};
    FaxStripTable strips = {width, height, offsets, counts};
    int32_t file = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0) return FLT_OPEN_FAILED;
    LoadRequest request;
    memset(&request, 0, sizeof request);
    int32_t result = faxDecodePage(&request, file, &options, &strips, nullptr, &bitmap,
                                   keepDecodedRows, 1, &page);
    hostClose(file);
    *rows = page.rows;
    return result;
}

/* ---- libtiff ---- */

inline void silenceLibtiff() {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

inline uint16_t compressionOfMode(int32_t mode) {
    return mode == FAX_G4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
}

inline void setFaxTags(TIFF* tif, int32_t width, int32_t height, int32_t mode, int32_t bitOrder,
                       bool eolAligned = false) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, bitOrder ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compressionOfMode(mode));
    if (mode != FAX_G4)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS,
                     (mode == FAX_G3_2D ? GROUP3OPT_2DENCODING : 0u) |
                         (eolAligned ? GROUP3OPT_FILLBITS : 0u));
}

/* Wraps a coded strip in a one-page TIFF and decodes it with libtiff.
 * False when libtiff refuses the strip or decodes fewer bytes than the page. */
inline bool libtiffDecodeStrip(const std::vector<uint8_t>& strip, int32_t width, int32_t height,
                               int32_t mode, int32_t bitOrder, std::vector<uint8_t>* rows,
                               bool eolAligned = false) {
    silenceLibtiff();
    TempFile tiff(".tif");
    TIFF* out = TIFFOpen(tiff.path.c_str(), "w");
    if (!out) return false;
    setFaxTags(out, width, height, mode, bitOrder, eolAligned);
    tmsize_t wrote = TIFFWriteRawStrip(out, 0, (void*)strip.data(), (tmsize_t)strip.size());
    TIFFClose(out);
    if (wrote != (tmsize_t)strip.size()) return false;
    TIFF* in = TIFFOpen(tiff.path.c_str(), "r");
    if (!in) return false;
    tmsize_t size = (tmsize_t)((width + 7) / 8) * height;
    rows->assign((size_t)size, 0);
    tmsize_t got = TIFFReadEncodedStrip(in, 0, rows->data(), size);
    TIFFClose(in);
    return got == size;
}

/* Page 1 of a bilevel TIFF as libtiff decodes it, 1 = black whatever its
 * photometric; false when libtiff cannot read it. */
inline bool libtiffReadBilevel(const std::string& path, BilevelPage* page) {
    silenceLibtiff();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    bool ok = bits == 1 && width > 0 && height > 0;
    if (ok) *page = blankPage((int32_t)width, (int32_t)height);
    for (uint32_t y = 0; ok && y < height; y++) {
        ok = TIFFReadScanline(tif, page->row((int32_t)y), y, 0) >= 0;
        if (photometric == PHOTOMETRIC_MINISBLACK)
            for (int32_t i = 0; i < page->stride(); i++) page->row((int32_t)y)[i] ^= 0xFF;
    }
    TIFFClose(tif);
    return ok;
}

/* Bytes of libtiff's own coding of the page (0 on failure). */
inline uint64_t libtiffCodedSize(const BilevelPage& page, int32_t mode) {
    silenceLibtiff();
    TempFile tiff(".tif");
    TIFF* out = TIFFOpen(tiff.path.c_str(), "w");
    if (!out) return 0;
    setFaxTags(out, page.width, page.height, mode, 0);
    std::vector<uint8_t> rows = cleanRows(page);
    tmsize_t wrote = TIFFWriteEncodedStrip(out, 0, rows.data(), (tmsize_t)rows.size());
    TIFFClose(out);
    if (wrote < 0) return 0;
    TIFF* in = TIFFOpen(tiff.path.c_str(), "r");
    if (!in) return 0;
    uint64_t* counts = nullptr;
    uint64_t size = TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts ? counts[0] : 0;
    TIFFClose(in);
    return size;
}

}  // namespace encode_fixtures

#endif
