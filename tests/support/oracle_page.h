/* The load oracle: libtiff decodes a page, and a small test-side reference
 * turns libtiff's samples into the rows a host bitmap receives from fltLoad
 * (depth, packing, colour conversion, signed clamp, orientation).  The other
 * half, filterLoadPage, runs fltLoad the way a host does and collects what
 * the row callback delivers, so that tests can compare the two pixel by
 * pixel. */
#ifndef VXTIFF_TESTS_SUPPORT_ORACLE_PAGE_H
#define VXTIFF_TESTS_SUPPORT_ORACLE_PAGE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "vxhost.h"
#include "vxtiff.h"

/* One decoded page in the layout the filter delivers it.  Pixels are held
 * one value per pixel in target row order: for depths up to 16 the sample
 * value (12-bit and 16-bit as numbers), for 24 and 32 bits the delivered
 * bytes R | G << 8 | B << 16 (| A << 24). */
struct OracleImage {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int viewLayout = VIEW_TOP_LEFT;
    std::vector<uint32_t> pixels;
    int colorCount = 0;                  /* palette entries given (<= 256) */
    std::vector<PaletteEntry> palette;   /* colorCount entries, depths <= 8 */
    int tolerance = 0;                   /* per channel, for converted colour */
    /* YCbCr: the filter derives green from red and blue after clamping
     * them, libtiff from the unclamped values; where red or blue saturate
     * green may differ by up to this much. */
    int saturatedGreenTolerance = 0;
};

/* Decodes page `page` (1-based; past the last page the last one is taken,
 * as the filter does) of `path` with libtiff and builds the image fltLoad
 * should deliver with `optionFlags` (LOAD_KEEP_ORIENTATION,
 * LOAD_KEEP_SIGNED).  False with a reason for layouts the reference does
 * not model. */
bool oracleLoad(const std::string& path, int page, uint32_t optionFlags, OracleImage* out,
                std::string* why);

/* What a host-like fltLoad run produced. */
struct FilterImage {
    FilterResult result = 0;             /* fltLoad's, or fltInfo's when infoRefused */
    bool infoRefused = false;
    BitmapDesc target{};                 /* the target after the load */
    int infoBitsPerPixel = 0;
    std::vector<uint8_t> rows;           /* height * bytesPerLine, delivered rows */
    std::vector<uint8_t> delivered;      /* 1 per row that some batch delivered */
    std::vector<PaletteEntry> palette;   /* copied from the palette handle */
    int paletteCount = 0;
    int batches = 0;
    int lastFlagsRows = 0;               /* batches flagged ROWS_LAST */
    bool orderIncreasing = true;         /* every batch started past the previous */
};

struct LoadOptions {
    int page = 1;
    uint32_t optionFlags = 0;
    bool clip = false;
    int clipLeft = 0, clipTop = 0, clipWidth = 0, clipHeight = 0;
    int stopAfterBatches = 0;            /* >0: the callback answers stopValue then */
    int32_t stopValue = 0;
};

/* fltInfo then fltLoad on `path`, the target prepared as a host prepares
 * it (hostInitBitmap at the page's depth, colorCount 256 for <= 8 bits).
 * The palette handle is freed before returning. */
FilterImage filterLoadPage(const std::string& path, const LoadOptions& options);

/* Row packing of the filter's delivered layout. */
void packOracleRow(const uint32_t* pixels, int width, int bitsPerPixel, uint8_t* row);
void unpackDeliveredRow(const uint8_t* row, int width, int bitsPerPixel, uint32_t* pixels);

/* Empty when the rows `firstRow` .. `limitRow` - 1 of the filter's image
 * equal the oracle's (within its tolerance), else a description of the
 * first difference. */
std::string compareWithOracle(const OracleImage& expected, const FilterImage& actual,
                              int firstRow = 0, int limitRow = -1);

/* The grey ramp the filter builds for a depth and photometric. */
std::vector<PaletteEntry> oracleGreyRamp(int bitsPerPixel, int photometric);

#endif
