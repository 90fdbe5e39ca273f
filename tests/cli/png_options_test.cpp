/* The load command's PNG settings: every level, filter, thread count and
 * clip gives the same pixels, worked out here from the samples libtiff
 * wrote (a set bit is white in 1-bit PNG grey and 255 white in 8-bit grey,
 * whatever the page's photometric; 4-bit palette indices stay indices), read back by libpng as
 * packed rows; a failing write gives one line and exit status 1. */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/png_read.h"
#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace {

/* Samples packed most significant bit first, as in TIFF and PNG rows. */
std::vector<uint8_t> pack(const std::vector<uint32_t>& values, int bits) {
    // The byte count is rounded up so a last partial byte is kept: 37 one-bit samples need (37 +
    // 7) / 8 = 5 bytes, and the 3 unused low bits stay 0 from the fill.
    std::vector<uint8_t> out((values.size() * bits + 7) / 8, 0);
    // Sample i starts at bit i * bits, counted from the top of byte 0. With 4-bit samples, sample
    // 1 fills bits 4 to 7, the low half of the first byte.
    for (size_t i = 0; i < values.size(); i++)
        for (int b = 0; b < bits; b++)
            if ((values[i] >> (bits - 1 - b)) & 1)
                out[(i * bits + b) / 8] |= (uint8_t)(0x80 >> ((i * bits + b) % 8));
    return out;
}

// The photometric and compression fields take libtiff's constants; the name only labels failures.
struct Page {
    const char* name;
    int width, height, bits, samples, photometric, compression;
};

// A pure function of position, so writePage and expectedRow get the same picture without sharing a
// buffer. Changing the formula changes both sides together.
uint32_t sampleAt(const Page& p, int x, int y, int c) {
    uint32_t v = (uint32_t)(x * 7 + y * 13 + c * 5 + (x * y) % 11);
    // Bilevel pages use their own pattern: at y = 0, x = 0 meets both conditions and gives 0,
    // while x = 1 meets only the first and gives 1.
    if (p.bits == 1) return ((x / 3 + y / 2) % 3 == 0) ^ (x % 5 == 0);
    // Keeps the value within the sample's range. For x = 2, y = 3, c = 1 the sum is 14 + 39 + 5 +
    // 6 = 64, which stays 64 in 8 bits and becomes 0 in 4.
    return v & ((1u << p.bits) - 1);
}

bool writePage(const std::string& path, const Page& p) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    // Sixteen rows per strip splits the taller pages: 1000 rows make 63 strips, the last holding 8
    // rows.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    if (p.photometric == PHOTOMETRIC_PALETTE) {
        // One entry for each 4-bit index. The largest products, 60000 in red and blue, still fit
        // 16 bits.
        std::vector<uint16_t> r(16), g(16), b(16);
        for (int i = 0; i < 16; i++) {
            r[i] = (uint16_t)(i * 4000);
            g[i] = (uint16_t)(65535 - i * 3000);
            b[i] = (uint16_t)((i % 4) * 20000);
        }
        // libtiff takes the length of the three arrays from BitsPerSample, so that field has to be
        // set before this call.
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    bool ok = true;
    // Rows go in ascending order because libtiff cannot write compressed scanlines at random; the
    // first failed row ends the loop.
    for (int y = 0; y < p.height && ok; y++) {
        std::vector<uint32_t> values;
        for (int x = 0; x < p.width; x++)
            for (int c = 0; c < p.samples; c++) values.push_back(sampleAt(p, x, y, c));
        std::vector<uint8_t> row = pack(values, p.bits);
        ok = TIFFWriteScanline(tif, row.data(), (uint32_t)y, 0) >= 0;
    }
    // Closing flushes the last strip and writes the directory, so it must come before the file is
    // read by the command.
    TIFFClose(tif);
    return ok;
}

/* The PNG row the rectangle's row y should be: 1-bit grey with 1 for
 * white, palette indices, or the samples. */
std::vector<uint8_t> expectedRow(const Page& p, int x0, int width, int y) {
    // The coordinates are the page's, but packing starts again at bit 0. A clip at x = 3 of a
    // bilevel page therefore begins in the top bit of the first byte.
    std::vector<uint32_t> values;
    for (int x = x0; x < x0 + width; x++)
        for (int c = 0; c < p.samples; c++) {
            uint32_t v = sampleAt(p, x, y, c);
            // Flips all bits of a WhiteIsZero sample: 64 in 8 bits becomes 191, and 0 in 1 bit
            // becomes 1.
            if (p.photometric == PHOTOMETRIC_MINISWHITE) v ^= (1u << p.bits) - 1;
            values.push_back(v);
        }
    return pack(values, p.bits);
}

// Tests below pick entries 1 and 5 by index, so the order matters. Widths 37, 45 and 13 leave a
// partly filled last byte in the packed rows.
const Page kPages[] = {
    {"Group 4 fax, 0 is white", 37, 40, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4},
    {"bilevel, 0 is black", 45, 33, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
    {"4-bit palette", 13, 9, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE},
    {"8-bit grey, 0 is black", 21, 17, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
    {"8-bit grey, 0 is white", 21, 17, 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW},
    {"RGB in several compressed blocks", 150, 1000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW},
};

// The first run passes no options and so checks the defaults against the same pixels.
const struct {
    const char* options;
    int x, y, w, h; /* the clip, w = 0 for none */
} kRuns[] = {
    {"", 0, 0, 0, 0},
    {"--threads=1", 0, 0, 0, 0},
    {"--threads=5 --png-level=9", 0, 0, 0, 0},
    {"--png-level=0 --png-filter=none", 0, 0, 0, 0},
    {"--png-filter=sub", 0, 0, 0, 0},
    {"--png-filter=up --threads=2", 0, 0, 0, 0},
    {"--png-filter=avg --png-level=1", 0, 0, 0, 0},
    {"--png-filter=paeth", 0, 0, 0, 0},
    {"--clip=3,2,7,5", 3, 2, 7, 5},
    {"--clip=9,1,100,6 --png-filter=paeth", 9, 1, 100, 6},
};

TEST(LoadPngOptions, EverySettingWritesThePagesPixels) {
    for (const Page& page : kPages) {
        TempFile tif(".tif");
        ASSERT_TRUE(writePage(tif.path, page)) << page.name;
        for (const auto& run : kRuns) {
            SCOPED_TRACE(std::string(page.name) + " with '" + run.options + "'");
            TempFile png(".png");
            ASSERT_EQ(runVxtiff(std::string("load ") + run.options + " '" + tif.path + "' '" +
                                png.path + "'")
                          .status,
                      0);
            int x0 = run.w ? run.x : 0, y0 = run.w ? run.y : 0;
            // A clip past the edge is cut to the page: 9,1,100,6 on the 13-pixel-wide palette page
            // leaves 4 columns and 6 rows.
            int w = run.w ? std::min(run.w, page.width - run.x) : page.width;
            int h = run.w ? std::min(run.h, page.height - run.y) : page.height;
            PngImage got; /* rows as stored, sub-byte samples still packed */
            ASSERT_TRUE(readPng(png.path, &got));
            ASSERT_EQ(got.width, w);
            ASSERT_EQ(got.height, h);
            // The depth must match before packed bytes can be compared; a palette page has to stay
            // at 4 bits.
            ASSERT_EQ(got.bitDepth, page.bits);
            // Here y counts PNG rows, and y0 + y is the page row it came from.
            for (int y = 0; y < h; y++)
                ASSERT_EQ(std::vector<uint8_t>(got.row(y), got.row(y) + got.rowBytes),
                          expectedRow(page, x0, w, y0 + y))
                    << "row " << y;
        }
    }
}

TEST(LoadPngOptions, BadSettingsAreUsageErrors) {
    TempFile tif(".tif"), png(".png");
    // The input is a readable page, so the refusal has to come from the option.
    ASSERT_TRUE(writePage(tif.path, kPages[1]));
    // Levels 10 and -1 lie just outside 0 and 9, which kRuns uses successfully.
    for (const char* option : {"--png-level=10", "--png-level=-1", "--png-level=x",
                               "--png-filter=best", "--threads=0", "--threads=257"}) {
        const CommandRun r =
            runVxtiff(std::string("load ") + option + " '" + tif.path + "' '" + png.path + "'");
        EXPECT_EQ(r.status, 2) << option;
        const std::string& err = r.err;
        // Cuts the option at its equals sign, so the message must contain "--png-level" but need
        // not repeat the value.
        EXPECT_NE(err.find(std::string(option).substr(0, std::string(option).find('='))),
                  std::string::npos)
            << err;
    }
}

TEST(LoadPngOptions, FailingWriteIsOneLineAndExitOne) {
    TempFile tif(".tif");
    // The largest page, 450000 bytes of samples, gives the writer several compressed blocks to
    // fail on.
    ASSERT_TRUE(writePage(tif.path, kPages[5]));
    // Linux's /dev/full refuses each write for lack of space. One and several threads must both
    // report that once.
    for (const char* threads : {"--threads=1", "--threads=4"}) {
        const CommandRun r =
            runVxtiff(std::string("load ") + threads + " '" + tif.path + "' - >/dev/full");
        EXPECT_EQ(r.status, 1) << threads;
        const std::string& err = r.err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

} // namespace
