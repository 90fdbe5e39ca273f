/* The PNG means what the page means: associated (premultiplied) alpha is
 * made straight, as PNG alpha is, and unassociated or unspecified alpha is
 * kept; 12- and 16-bit WhiteIsZero grey is inverted (0 is white), 24- and
 * 32-bit grey becomes 16-bit grey from its top bits in either byte order,
 * and RGB below 8 bits per sample is scaled to 8.
 * Pages are written by libtiff, the PNG read back with libpng, the
 * expected levels worked out here from the samples written. */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/png_read.h"
#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace
{

/* Every channel of every pixel, row by row, of rows of 8 or 16 bits. */
std::vector<uint32_t> samplesOf(const PngImage& png)
{
    std::vector<uint32_t> samples;
    for (int y = 0; y < png.height; y++)
        for (int x = 0; x < png.width; x++)
            for (int c = 0; c < png.channels; c++)
                samples.push_back(pngSample(png, x, y, c));
    return samples;
}

/* One strip of `width` x 1 pixels of `bits` per sample, written by libtiff
 * (mode "wl" little-endian, "wb" big-endian). */
struct Page {
    const char* mode;
    int bits, samples, photometric;
    int extraSample;              /* -1: no ExtraSamples */
    std::vector<uint32_t> values; /* samples, pixel by pixel */
};

bool writePage(const std::string& path, const Page& p)
{
    TIFF* tif = TIFFOpen(path.c_str(), p.mode);
    if (!tif)
        return false;
    const uint32_t width = (uint32_t)(p.values.size() / p.samples);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    if (p.extraSample >= 0) {
        uint16_t extra = (uint16_t)p.extraSample;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    /* Samples packed most significant bit first, as TIFF rows are. */
    std::vector<uint8_t> row(((size_t)p.values.size() * p.bits + 7) / 8, 0);
    for (size_t i = 0; i < p.values.size(); i++)
        for (int b = 0; b < p.bits; b++) {
            size_t bit = i * p.bits + b;
            if ((p.values[i] >> (p.bits - 1 - b)) & 1)
                row[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
        }
    if (p.bits == 16 || p.bits == 24 || p.bits == 32) {
        /* libtiff takes whole-byte samples low byte first (this host's order)
         * and swaps them itself for a big-endian file */
        const int bytes = p.bits / 8;
        for (size_t i = 0; i < p.values.size(); i++)
            for (int b = 0; b < bytes; b++)
                row[i * bytes + b] = (uint8_t)(p.values[i] >> (8 * b));
    }
    bool ok = TIFFWriteEncodedStrip(tif, 0, row.data(), (tmsize_t)row.size()) >= 0;
    TIFFClose(tif);
    return ok;
}

uint32_t straight(uint32_t colour, uint32_t alpha)
{
    if (alpha == 0)
        return 0;
    long v = std::lround(colour * 255.0 / alpha);
    return (uint32_t)(v > 255 ? 255 : v);
}

struct Case {
    const char* name;
    Page page;
    std::vector<uint32_t> png; /* expected PNG samples */
    int depth;
};

void checkCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile tif(".tif"), png(".png");
        ASSERT_TRUE(writePage(tif.path, c.page));
        const CommandRun load = runVxtiff("load '" + tif.path + "' '" + png.path + "'");
        ASSERT_EQ(load.status, 0) << load.err;
        PngImage got;
        ASSERT_TRUE(readPng(png.path, &got));
        EXPECT_EQ(got.bitDepth, c.depth);
        EXPECT_EQ(samplesOf(got), c.png);
    }
}

TEST(PngMeaning, AssociatedAlphaIsMadeStraight)
{
    /* RGBA pixels: opaque, half, quarter, transparent. */
    const std::vector<uint32_t> stored = {200, 100, 50, 255, 64, 32, 128, 128,
                                          60,  10,  0,  64,  0,  0,  0,   0};
    std::vector<uint32_t> made;
    for (size_t i = 0; i < stored.size(); i += 4) {
        for (int c = 0; c < 3; c++)
            made.push_back(straight(stored[i + c], stored[i + 3]));
        made.push_back(stored[i + 3]);
    }
    checkCases({
        {"associated", {"wl", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, stored}, made, 8},
        {"associated, big-endian",
         {"wb", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, stored},
         made,
         8},
        {"unassociated", {"wl", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, stored}, stored, 8},
        {"unspecified", {"wl", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNSPECIFIED, stored}, stored, 8},
    });
}

TEST(PngMeaning, DeepWhiteIsZeroGreyIsInverted)
{
    const std::vector<uint32_t> v16 = {0, 1, 0x1234, 0xFFFF}, v12 = {0, 1, 0x123, 0xFFF};
    std::vector<uint32_t> black16 = v16, white16, white12, black12;
    for (uint32_t v : v16)
        white16.push_back(0xFFFF - v);
    for (uint32_t v : v12) {
        uint32_t level = v << 4 | v >> 8;
        black12.push_back(level);
        white12.push_back(0xFFFF - level);
    }
    checkCases({
        {"16-bit BlackIsZero", {"wl", 16, 1, PHOTOMETRIC_MINISBLACK, -1, v16}, black16, 16},
        {"16-bit WhiteIsZero", {"wl", 16, 1, PHOTOMETRIC_MINISWHITE, -1, v16}, white16, 16},
        {"16-bit WhiteIsZero, big-endian",
         {"wb", 16, 1, PHOTOMETRIC_MINISWHITE, -1, v16},
         white16,
         16},
        {"12-bit BlackIsZero", {"wl", 12, 1, PHOTOMETRIC_MINISBLACK, -1, v12}, black12, 16},
        {"12-bit WhiteIsZero", {"wl", 12, 1, PHOTOMETRIC_MINISWHITE, -1, v12}, white12, 16},
    });
}

TEST(PngMeaning, DeepGreyIsGreyFromItsTopBits)
{
    const std::vector<uint32_t> v24 = {0, 0x123456, 0xABCDEF, 0xFFFFFF, 0x0000FF};
    const std::vector<uint32_t> v32 = {0, 0x12345678, 0xABCDEF01, 0xFFFFFFFF, 0x0000FFFF};
    std::vector<uint32_t> top24, top32;
    for (uint32_t v : v24)
        top24.push_back(v >> 8);
    for (uint32_t v : v32)
        top32.push_back(v >> 16);
    checkCases({
        {"24-bit", {"wl", 24, 1, PHOTOMETRIC_MINISBLACK, -1, v24}, top24, 16},
        {"24-bit, big-endian", {"wb", 24, 1, PHOTOMETRIC_MINISBLACK, -1, v24}, top24, 16},
        {"32-bit", {"wl", 32, 1, PHOTOMETRIC_MINISBLACK, -1, v32}, top32, 16},
        {"32-bit, big-endian", {"wb", 32, 1, PHOTOMETRIC_MINISBLACK, -1, v32}, top32, 16},
    });
}

/* RGB of 1 or 2 bits per sample has no colour table: its packed samples are
 * scaled to 8 bits, not taken for indices into an empty palette (a black
 * page). */
TEST(PngMeaning, PackedRgbBelowEightBitsIsScaled)
{
    const std::vector<uint32_t> v2 = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 3, 3, 3};
    const std::vector<uint32_t> v1 = {0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0};
    std::vector<uint32_t> scaled2, scaled1;
    for (uint32_t v : v2)
        scaled2.push_back(v * 85);
    for (uint32_t v : v1)
        scaled1.push_back(v * 255);
    checkCases({
        {"2-2-2", {"wl", 2, 3, PHOTOMETRIC_RGB, -1, v2}, scaled2, 8},
        {"2-2-2, big-endian", {"wb", 2, 3, PHOTOMETRIC_RGB, -1, v2}, scaled2, 8},
        {"1-1-1", {"wl", 1, 3, PHOTOMETRIC_RGB, -1, v1}, scaled1, 8},
    });
}

} // namespace
