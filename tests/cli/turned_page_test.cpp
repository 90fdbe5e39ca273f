/* Turned and bottom-up pages (Orientation 2 to 8) as `vxtiff load` writes
 * them: through the filter's working bitmaps when they fit the memory
 * limit, through a temporary file when they do not, and clipped; every
 * route writes the same PNG. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/png_read.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/vxtiff_run.h"

namespace
{

/* Low enough that no page below fits the filter's working bitmaps, high
 * enough for the temporary file's bands. */
const char kForceFile[] = "--max-memory 256K";

enum Kind { BILEVEL, GREY, RGB, PALETTE };

const char* kindName(Kind kind)
{
    switch (kind) {
    case BILEVEL: return "bilevel";
    case GREY: return "grey";
    case RGB: return "rgb";
    default: return "palette";
    }
}

/* Rows as PackBits literal runs: a page the filter cannot clip. */
std::vector<uint8_t> packBitsLiterals(const std::vector<uint8_t>& data, uint32_t rowBytes)
{
    std::vector<uint8_t> coded;
    for (size_t row = 0; row < data.size(); row += rowBytes) {
        for (uint32_t i = 0; i < rowBytes; i += 128) {
            const uint32_t n = rowBytes - i < 128 ? rowBytes - i : 128;
            coded.push_back((uint8_t)(n - 1));
            coded.insert(coded.end(), data.begin() + (long)(row + i), data.begin() + (long)(row + i + n));
        }
    }
    return coded;
}

/* A page of noise (so that any misplaced pixel shows) with the Orientation
 * given, uncompressed or as PackBits. */
std::vector<uint8_t> noisePage(Kind kind, uint32_t orientation, uint32_t width, uint32_t height,
                               bool packBits = false)
{
    const uint32_t bits = kind == BILEVEL ? 1 : kind == PALETTE ? 4 : kind == RGB ? 24 : 8;
    const uint32_t rowBytes = (width * bits + 7) / 8;
    std::vector<uint8_t> data((size_t)rowBytes * height);
    uint32_t seed = 12345 + orientation * 77 + (uint32_t)kind;
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = (uint8_t)(seed >> 16);
    }
    TiffBuilder tiff('I');
    tiff.addPage().longs(256, {width}).longs(257, {height});
    if (kind == RGB)
        tiff.shorts(258, {8, 8, 8}).shorts(277, {3}).shorts(262, {2});
    else
        tiff.shorts(258, {bits}).shorts(262, {kind == PALETTE ? 3u : 1u});
    if (kind == PALETTE) {
        std::vector<uint32_t> map;
        for (uint32_t i = 0; i < 48; i++)
            map.push_back((i * 40503u) & 0xFFFF);
        tiff.shorts(320, map);
    }
    if (packBits)
        tiff.shorts(259, {32773});
    tiff.shorts(274, {orientation}).longs(278, {height}).strip(packBits ? packBitsLiterals(data, rowBytes)
                                                                      : data);
    return tiff.build();
}

/* A PNG decoded to 8- or 16-bit samples (palettes and low depths expanded). */
struct Picture {
    int width = 0, height = 0;
    size_t pixelBytes = 0;
    std::vector<uint8_t> bytes;
};

bool readPicture(const std::string& path, Picture* out)
{
    PngImage png;
    if (!readPng(path, &png, /*expand=*/true))
        return false;
    out->width = png.width;
    out->height = png.height;
    out->pixelBytes = png.rowBytes / (size_t)png.width;
    out->bytes = std::move(png.rows);
    return true;
}

/* The rectangle of `whole` a clip shows, cut as the command cuts it at the
 * right and bottom edges. */
Picture cropOf(const Picture& whole, int x, int y, int w, int h)
{
    Picture part;
    part.width = x + w > whole.width ? whole.width - x : w;
    part.height = y + h > whole.height ? whole.height - y : h;
    part.pixelBytes = whole.pixelBytes;
    const size_t wholeRow = (size_t)whole.width * whole.pixelBytes;
    const size_t partRow = (size_t)part.width * part.pixelBytes;
    for (int r = 0; r < part.height; r++) {
        const uint8_t* from = whole.bytes.data() + (size_t)(y + r) * wholeRow + (size_t)x * whole.pixelBytes;
        part.bytes.insert(part.bytes.end(), from, from + partRow);
    }
    return part;
}

TEST(TurnedPage, TheTemporaryFileWritesTheSamePngAsMemory)
{
    const Kind kinds[] = {BILEVEL, GREY, RGB, PALETTE};
    for (Kind kind : kinds) {
        for (uint32_t orientation = 1; orientation <= 8; orientation++) {
            const std::string name =
                std::string(kindName(kind)) + " orientation " + std::to_string(orientation);
            TempFile page(".tif");
            ASSERT_TRUE(page.write(noisePage(kind, orientation, 1601, 1203))) << name;
            TempFile inMemory(".png"), throughFile(".png");
            CommandRun a =
                runVxtiff("load " + shellQuoted(page.path) + " " + shellQuoted(inMemory.path));
            ASSERT_EQ(a.status, 0) << name << ": " << a.err;
            CommandRun b = runVxtiff(std::string("load ") + kForceFile + " " +
                                     shellQuoted(page.path) + " " + shellQuoted(throughFile.path));
            ASSERT_EQ(b.status, 0) << name << ": " << b.err;
            std::vector<uint8_t> expected = readFileBytes(inMemory.path);
            EXPECT_FALSE(expected.empty()) << name;
            EXPECT_TRUE(readFileBytes(throughFile.path) == expected) << name;
        }
    }
}

/* A clip of a turned page is the clip of the whole page: gathered by the
 * filter (uncompressed pages), and cropped from the page turned through
 * the temporary file (a PackBits page, which the filter does not clip,
 * under kForceFile).  Negative corners count from the right and bottom
 * edges of the upright page. */
TEST(TurnedPage, AClipIsTheRectangleOfTheWholePage)
{
    const struct {
        const char* name;
        int x, y, w, h;
    } clips[] = {
        {"inside", 37, 21, 50, 40},
        {"top left corner, one pixel", 0, 0, 1, 1},
        {"right and bottom edges", -77, -37, 77, 37},
        {"past the right and bottom edges", -20, -10, 500, 500},
        {"full width band", 0, 33, 100000, 17},
        {"full height band", 41, 0, 3, 100000},
    };
    /* Pages whose working bitmaps pass kForceFile. */
    const struct {
        Kind kind;
        uint32_t width, height;
    } pages[] = {{BILEVEL, 1203, 907}, {RGB, 427, 331}};
    for (const auto& p : pages) {
        for (uint32_t orientation = 1; orientation <= 8; orientation++) {
            TempFile page(".tif"), packed(".tif"), whole(".png"), part(".png");
            ASSERT_TRUE(page.write(noisePage(p.kind, orientation, p.width, p.height)));
            ASSERT_TRUE(packed.write(noisePage(p.kind, orientation, p.width, p.height, true)));
            ASSERT_EQ(
                runVxtiff("load " + shellQuoted(page.path) + " " + shellQuoted(whole.path)).status,
                0);
            Picture wholePicture;
            ASSERT_TRUE(readPicture(whole.path, &wholePicture));
            for (const auto& c : clips) {
                const int x = c.x < 0 ? wholePicture.width + c.x : c.x;
                const int y = c.y < 0 ? wholePicture.height + c.y : c.y;
                const Picture expected = cropOf(wholePicture, x, y, c.w, c.h);
                const std::string clip = "--clip " + std::to_string(x) + "," + std::to_string(y) +
                                         "," + std::to_string(c.w) + "," + std::to_string(c.h);
                for (const bool throughFile : {false, true}) {
                    const std::string name = std::string(kindName(p.kind)) + " orientation " +
                                             std::to_string(orientation) + " " + c.name +
                                             (throughFile ? " through the file" : "");
                    CommandRun r =
                        runVxtiff("load " + clip + " " +
                                  (throughFile ? kForceFile + (" " + shellQuoted(packed.path))
                                               : shellQuoted(page.path)) +
                                  " " + shellQuoted(part.path));
                    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
                    Picture got;
                    ASSERT_TRUE(readPicture(part.path, &got)) << name;
                    EXPECT_EQ(got.width, expected.width) << name;
                    EXPECT_EQ(got.height, expected.height) << name;
                    EXPECT_TRUE(got.bytes == expected.bytes) << name;
                }
            }
        }
    }
}

/* A temporary file that cannot be written (the file size limit stands in
 * for a full disk) fails the load with the reason, and no PNG appears. */
TEST(TurnedPage, AFileThatCannotBeWrittenFailsTheLoad)
{
    TempFile page(".tif");
    ASSERT_TRUE(page.write(noisePage(RGB, 6, 1601, 1203)));
    TempFile png(".png");
    const std::string out = png.path + ".d";
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const std::string outFile = out + "/out.png";
    /* SIGXFSZ ignored: the write fails with EFBIG instead of ending the
     * process; 2000 blocks hold the PNG's start, not the page. */
    VxtiffRunOptions limited;
    limited.prefix = "trap \"\" XFSZ; ulimit -f 2000; ";
    CommandRun r = runVxtiff(std::string("load ") + kForceFile + " " + shellQuoted(page.path) +
                                 " " + shellQuoted(outFile),
                             limited);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "vxtiff: " + page.path +
                         ": cannot gather the page in a temporary file to turn it (File too large)\n");
    struct stat st;
    EXPECT_NE(stat(outFile.c_str(), &st), 0);
    EXPECT_EQ(rmdir(out.c_str()), 0) << "something was left in the output's folder";
}

} // namespace
