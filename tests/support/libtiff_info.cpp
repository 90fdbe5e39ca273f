/*
 * Fills a plain record with what libtiff reports for one page, or counts a file's pages. Each call
 * opens the file afresh with libtiff's messages silenced and closes it before returning, so no
 * libtiff pointer leaves these functions.
 */
#include "tests/support/libtiff_info.h"

#include <tiffio.h>

static void quietHandler(const char*, const char*, va_list) {}

static TIFF* openQuietly(const std::string& path) {
    TIFFSetErrorHandler(quietHandler);
    TIFFSetWarningHandler(quietHandler);
    return TIFFOpen(path.c_str(), "r");
}

bool libtiffReadPage(const std::string& path, int page, LibtiffPage* out) {
    TIFF* tif = openQuietly(path);
    if (tif == nullptr) return false;
    // Pages are 1-based here and libtiff's directories 0-based, so page 1 selects directory 0.
    bool ok = TIFFSetDirectory(tif, (tdir_t)(page - 1)) == 1;
    if (ok) {
        *out = LibtiffPage{};
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out->width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out->height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &out->bitsPerSample);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &out->samplesPerPixel);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &out->compression);
        // This tag has no libtiff default, so when it is absent the field keeps the 0 from the
        // reset above.
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &out->photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &out->orientation);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &out->planarConfig);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &out->sampleFormat);
        uint16_t extraCount = 0;
        uint16_t* extraTypes = nullptr;
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes))
            out->extraSamples = extraCount;
        // libtiff needs three places to store its table pointers; just the tag's presence is kept,
        // since the tables go away with the handle.
        uint16_t *red, *green, *blue;
        out->hasColorMap = TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1;
        out->tiled = TIFFIsTiled(tif) != 0;
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &out->t4Options);
        uint64_t exifOffset = 0;
        out->hasExif = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) == 1;
    }
    TIFFClose(tif);
    return ok;
}

int libtiffPageCount(const std::string& path) {
    TIFF* tif = openQuietly(path);
    if (tif == nullptr) return 0;
    int count = (int)TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return count;
}
