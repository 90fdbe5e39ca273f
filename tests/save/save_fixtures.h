/* Saving from a host bitmap the way a host does, and reading the result
 * back through libtiff (the independent reader) and through fltLoad. */
#ifndef VXTIFF_TESTS_SAVE_SAVE_FIXTURES_H
#define VXTIFF_TESTS_SAVE_SAVE_FIXTURES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "vxhost.h"
#include "vxtiff.h"

/* What a pixel is compared as. */
enum PixelKind {
    KIND_COLOR,  /* r | g << 8 | b << 16 | a << 24 */
    KIND_GREY16, /* the 16-bit value */
    KIND_RGB555, /* the 15 bits of a 5-5-5 pixel */
};

/* A host bitmap with storage (and a palette at 8 bits or less). */
struct SourceBitmap {
    SourceBitmap(int width, int height, int bitsPerPixel, int colorOrder, uint32_t seed);
    ~SourceBitmap();
    BitmapDesc desc{};
    PixelKind kind = KIND_COLOR;
    std::vector<uint32_t> pixels; /* expected values, top-down, by kind */
};

struct SaveCall {
    int formatCode = FMT_TIFF;
    int bitsPerPixel = 0; /* 0: the bitmap's */
    uint32_t saveFlags = 0;
    uint32_t optionFlags = 0;
    int pageNumber = 1; /* above 1 appends, as save flag 0x04 does */
    CommentTable* comments = nullptr;
    TagRecord* tags = nullptr;
    BitmapDesc* stamp = nullptr; /* the second bitmap of an EXIF save */
    int failRow = -1; /* getRow answers failValue at this row */
    int32_t failValue = -77;
};

/* fltSave of the bitmap into path; the request's format code after the
 * call in *storedCode when given. */
FilterResult saveBitmap(const std::string& path, SourceBitmap& source, const SaveCall& call,
                        int* storedCode = nullptr);

/* A page decoded by libtiff as the kind's values (YCbCr and every colour
 * page through its RGB reading; CMYK by R = 255 - C - K). */
struct ReadBack {
    bool ok = false;
    std::string error;
    int width = 0, height = 0, pages = 0, photometric = -1, compression = -1;
    int extraSample = -1; /* the ExtraSamples value (what the alpha means), -1: none */
    std::vector<uint32_t> pixels;
};
ReadBack libtiffReadPage(const std::string& path, int page, PixelKind kind);
ReadBack filterReadPage(const std::string& path, int page, PixelKind kind);

/* The pixels a 4:2:2 YCbCr page holds: each horizontal pair's chroma
 * averaged. */
std::vector<uint32_t> chromaAveraged(const std::vector<uint32_t>& pixels, int width, int height);

/* Empty when equal within tolerance per 8-bit channel, else the first
 * difference. */
std::string comparePixels(const std::vector<uint32_t>& expected,
                          const std::vector<uint32_t>& actual, int width, PixelKind kind,
                          int tolerance);

/* What `tiffinfo -D` (every page and its data) and `tiffdump` print on
 * stderr for the file: empty when both read it without a complaint. */
std::string tiffToolComplaints(const std::string& path);

/* A two-page file of 8-bit grey pages written by libtiff, "II" or "MM". */
bool writeLibtiffPages(const std::string& path, bool bigEndian, int pages, int compression);

#endif
