/* The load command's PNG settings: every level, filter, thread count and
 * clip gives the same pixels, worked out here from the samples libtiff
 * wrote (a set bit is white in 1-bit PNG grey and 255 white in 8-bit grey,
 * whatever the page's photometric; 4-bit palette indices stay indices), read back by libpng as
 * packed rows; a failing write gives one line and exit status 1. */
#include <gtest/gtest.h>
#include <png.h>
#include <setjmp.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_file.h"

namespace {

const std::string kVxtiff = std::string(VX_BINARY_DIR) + "/vxtiff";

int runStatus(const std::string& args, std::string* err = nullptr) {
    TempFile errFile(".txt");
    std::string cmd = "'" + kVxtiff + "' " + args + " 2>'" + errFile.path + "'";
    int raw = std::system(cmd.c_str());
    if (err) {
        std::vector<uint8_t> bytes = readFileBytes(errFile.path);
        err->assign(bytes.begin(), bytes.end());
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

/* The PNG's rows as stored (sub-byte samples still packed). */
bool readPngRows(const std::string& path, int* width, int* height, int* depth,
                 std::vector<std::vector<uint8_t>>* rows) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    *width = (int)png_get_image_width(png, info);
    *height = (int)png_get_image_height(png, info);
    *depth = png_get_bit_depth(png, info);
    rows->assign((size_t)*height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
    for (auto& row : *rows) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr); /* reaches the stream's adler32 and IEND */
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

/* Samples packed most significant bit first, as in TIFF and PNG rows. */
std::vector<uint8_t> pack(const std::vector<uint32_t>& values, int bits) {
    std::vector<uint8_t> out((values.size() * bits + 7) / 8, 0);
    for (size_t i = 0; i < values.size(); i++)
        for (int b = 0; b < bits; b++)
            if ((values[i] >> (bits - 1 - b)) & 1)
                out[(i * bits + b) / 8] |= (uint8_t)(0x80 >> ((i * bits + b) % 8));
    return out;
}

struct Page {
    const char* name;
    int width, height, bits, samples, photometric, compression;
};

uint32_t sampleAt(const Page& p, int x, int y, int c) {
    uint32_t v = (uint32_t)(x * 7 + y * 13 + c * 5 + (x * y) % 11);
    if (p.bits == 1) return ((x / 3 + y / 2) % 3 == 0) ^ (x % 5 == 0);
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
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    if (p.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> r(16), g(16), b(16);
        for (int i = 0; i < 16; i++) {
            r[i] = (uint16_t)(i * 4000);
            g[i] = (uint16_t)(65535 - i * 3000);
            b[i] = (uint16_t)((i % 4) * 20000);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    bool ok = true;
    for (int y = 0; y < p.height && ok; y++) {
        std::vector<uint32_t> values;
        for (int x = 0; x < p.width; x++)
            for (int c = 0; c < p.samples; c++) values.push_back(sampleAt(p, x, y, c));
        std::vector<uint8_t> row = pack(values, p.bits);
        ok = TIFFWriteScanline(tif, row.data(), (uint32_t)y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

/* The PNG row the rectangle's row y should be: 1-bit grey with 1 for
 * white, palette indices, or the samples. */
std::vector<uint8_t> expectedRow(const Page& p, int x0, int width, int y) {
    std::vector<uint32_t> values;
    for (int x = x0; x < x0 + width; x++)
        for (int c = 0; c < p.samples; c++) {
            uint32_t v = sampleAt(p, x, y, c);
            if (p.photometric == PHOTOMETRIC_MINISWHITE) v ^= (1u << p.bits) - 1;
            values.push_back(v);
        }
    return pack(values, p.bits);
}

const Page kPages[] = {
    {"Group 4 fax, 0 is white", 37, 40, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4},
    {"bilevel, 0 is black", 45, 33, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
    {"4-bit palette", 13, 9, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE},
    {"8-bit grey, 0 is black", 21, 17, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
    {"8-bit grey, 0 is white", 21, 17, 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW},
    {"RGB in several compressed blocks", 150, 1000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW},
};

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
            ASSERT_EQ(runStatus(std::string("load ") + run.options + " '" + tif.path + "' '" +
                                png.path + "'"),
                      0);
            int x0 = run.w ? run.x : 0, y0 = run.w ? run.y : 0;
            int w = run.w ? std::min(run.w, page.width - run.x) : page.width;
            int h = run.w ? std::min(run.h, page.height - run.y) : page.height;
            int width = 0, height = 0, depth = 0;
            std::vector<std::vector<uint8_t>> rows;
            ASSERT_TRUE(readPngRows(png.path, &width, &height, &depth, &rows));
            ASSERT_EQ(width, w);
            ASSERT_EQ(height, h);
            ASSERT_EQ(depth, page.bits);
            for (int y = 0; y < h; y++)
                ASSERT_EQ(rows[(size_t)y], expectedRow(page, x0, w, y0 + y)) << "row " << y;
        }
    }
}

TEST(LoadPngOptions, BadSettingsAreUsageErrors) {
    TempFile tif(".tif"), png(".png");
    ASSERT_TRUE(writePage(tif.path, kPages[1]));
    for (const char* option : {"--png-level=10", "--png-level=-1", "--png-level=x",
                               "--png-filter=best", "--threads=0", "--threads=257"}) {
        std::string err;
        EXPECT_EQ(runStatus(std::string("load ") + option + " '" + tif.path + "' '" + png.path +
                                "'",
                            &err),
                  2)
            << option;
        EXPECT_NE(err.find(std::string(option).substr(0, std::string(option).find('='))),
                  std::string::npos)
            << err;
    }
}

TEST(LoadPngOptions, FailingWriteIsOneLineAndExitOne) {
    TempFile tif(".tif");
    ASSERT_TRUE(writePage(tif.path, kPages[5]));
    for (const char* threads : {"--threads=1", "--threads=4"}) {
        std::string err;
        EXPECT_EQ(runStatus(std::string("load ") + threads + " '" + tif.path + "' - >/dev/full",
                            &err),
                  1)
            << threads;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

} // namespace
