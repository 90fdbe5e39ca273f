/* The libtiff oracle for page descriptions: what libtiff says a page holds,
 * read through its C API (TIFFOpen, TIFFSetDirectory, TIFFGetField,
 * TIFFNumberOfDirectories).  libtiff's warnings and errors are silenced. */
#ifndef VXTIFF_TESTS_SUPPORT_LIBTIFF_INFO_H
#define VXTIFF_TESTS_SUPPORT_LIBTIFF_INFO_H

#include <stdint.h>

#include <string>

struct LibtiffPage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 0;
    uint16_t samplesPerPixel = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    uint16_t orientation = 1;
    uint16_t planarConfig = 1;
    uint16_t extraSamples = 0;     /* count of ExtraSamples values */
    uint16_t sampleFormat = 1;
    bool hasColorMap = false;
    bool tiled = false;
    uint32_t t4Options = 0;
    bool hasExif = false;
};

/* Page `page` (1-based) of `path`; false when libtiff cannot open the file
 * or read that directory. */
bool libtiffReadPage(const std::string& path, int page, LibtiffPage* out);
/* Number of directories in the main chain; 0 when libtiff cannot open it. */
int libtiffPageCount(const std::string& path);

#endif
