/* Reading back the PNGs vxtiff writes, with libpng: the header fields, the
 * palette and pHYs as stored, and the rows as stored or expanded. */
#ifndef VXTIFF_TESTS_SUPPORT_PNG_READ_H
#define VXTIFF_TESTS_SUPPORT_PNG_READ_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct PngRgb {
    uint8_t red, green, blue;
};

struct PngImage {
    int width = 0, height = 0;
    int colourType = 0; /* PNG_COLOR_TYPE_*, as stored */
    /* Of `rows`: as stored, or after expansion when asked for. */
    int bitDepth = 0, channels = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> rows; /* `height` rows of `rowBytes`, 16-bit samples big-endian */
    std::vector<PngRgb> palette;
    bool hasPhys = false;
    uint32_t xPerUnit = 0, yPerUnit = 0;
    int physUnit = 0; /* PNG_RESOLUTION_* */

    const uint8_t* row(int y) const { return rows.data() + (size_t)y * rowBytes; }
};

/* Reads the whole file (through IEND, so the stream's checksums are
 * checked); `expand` has libpng expand palettes, grey below 8 bits and tRNS
 * (png_set_expand).  False when libpng refuses the file. */
bool readPng(const std::string& path, PngImage* out, bool expand = false);

/* Sample `channel` of pixel (x, y) of rows of 8 or 16 bits per sample. */
uint32_t pngSample(const PngImage& png, int x, int y, int channel);

#endif
