/* vxtiff save IN OUT.tif: every compression and colour option of a sample
 * page read back by libtiff; impossible combinations refused with no
 * output and an appended-to file untouched. */
#include <glob.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>

#include "tests/save/save_fixtures.h"
#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace
{

const std::string kSample = std::string(VX_SOURCE_DIR) + "/samples/rgb-lzw.tif";
const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

size_t filesStartingWith(const std::string& prefix)
{
    glob_t g;
    size_t n = 0;
    if (glob((prefix + "*").c_str(), 0, nullptr, &g) == 0)
        n = g.gl_pathc;
    globfree(&g);
    return n;
}

TEST(SaveCommand, EveryCompressionAndColourFormReadsBackInLibtiff)
{
    const ReadBack input = libtiffReadPage(kSample, 1, KIND_COLOR);
    ASSERT_TRUE(input.ok);
    const struct {
        const char* options;
        int compression;
        int photometric;
        int tolerance; /* -1: bilevel, pixels not compared */
    } kCases[] = {
        {"", COMPRESSION_NONE, PHOTOMETRIC_RGB, 0},
        {"--compression packbits", COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, 0},
        {"--compression lzw", COMPRESSION_LZW, PHOTOMETRIC_RGB, 0},
        {"--compression lzw --cmyk", COMPRESSION_LZW, PHOTOMETRIC_SEPARATED, 0},
        {"--compression packbits --ycbcr", COMPRESSION_PACKBITS, PHOTOMETRIC_YCBCR, 3},
        {"--compression mh", COMPRESSION_CCITTRLE, PHOTOMETRIC_MINISWHITE, -1},
        {"--compression g3 --fill-lsb", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, -1},
        {"--compression g3-2d", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, -1},
        {"--compression g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.options);
        TempFile out;
        const CommandRun run = runVxtiff("save '" + kSample + "' '" + out.path + "' " + c.options +
                                         " --comment Software=vxtiff --tag 40000:short=7,8");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(filesStartingWith(out.path + "."), 0u) << "no temporary file is left";
        const ReadBack page = libtiffReadPage(out.path, 1, KIND_COLOR);
        ASSERT_TRUE(page.ok) << page.error;
        EXPECT_EQ(page.compression, c.compression);
        EXPECT_EQ(page.photometric, c.photometric);
        if (c.tolerance >= 0) {
            const std::vector<uint32_t> expected =
                c.photometric == PHOTOMETRIC_YCBCR
                    ? chromaAveraged(input.pixels, input.width, input.height)
                    : input.pixels;
            EXPECT_EQ(comparePixels(expected, page.pixels, input.width, KIND_COLOR, c.tolerance),
                      "");
        }
        TIFF* tif = TIFFOpen(out.path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        char* software = nullptr;
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &software), 1);
        EXPECT_STREQ(software ? software : "", "vxtiff");
        TIFFClose(tif);
    }
}

TEST(SaveCommand, AppendAddsThePageAsked)
{
    TempFile out;
    ASSERT_TRUE(writeFileBytes(out.path, readFileBytes(kSample)));
    const CommandRun run =
        runVxtiff("save '" + kTwoPages + "' '" + out.path + "' --page 2 --append");
    ASSERT_EQ(run.status, 0) << run.err;
    const ReadBack added = libtiffReadPage(out.path, 2, KIND_COLOR);
    const ReadBack source = libtiffReadPage(kTwoPages, 2, KIND_COLOR);
    ASSERT_TRUE(added.ok && source.ok);
    EXPECT_EQ(added.pages, 2);
    EXPECT_EQ(comparePixels(source.pixels, added.pixels, source.width, KIND_COLOR, 0), "");
}

/* A TIFF page's text fields are kept; --comment replaces the one it names. */
TEST(SaveCommand, TextFieldsOfATiffPageAreKept)
{
    TempFile in(".tif"), out(".tif");
    ASSERT_TRUE(writeFileBytes(in.path, readFileBytes(kSample)));
    ASSERT_EQ(0, std::system(("tiffset -s 315 'A. Photographer' '" + in.path + "' && tiffset -s 270 "
                              "'the harbour at dawn' '" + in.path + "'")
                                 .c_str()));
    const CommandRun run = runVxtiff("save '" + in.path + "' '" + out.path +
                                     "' --compression packbits --comment artist=Someone");
    ASSERT_EQ(run.status, 0) << run.err;
    TIFF* tif = TIFFOpen(out.path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const char* artist = nullptr;
    const char* description = nullptr;
    EXPECT_EQ(1, TIFFGetField(tif, TIFFTAG_ARTIST, &artist));
    EXPECT_EQ(1, TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description));
    EXPECT_STREQ("Someone", artist);
    EXPECT_STREQ("the harbour at dawn", description);
    TIFFClose(tif);
}

TEST(SaveCommand, ImpossibleCombinationsWriteNothing)
{
    const struct {
        const char* options;
        int status;
        const char* named;
    } kCases[] = {
        {"--cmyk --ycbcr", 1, "--cmyk and --ycbcr"},
        {"--compression g4 --cmyk", 1, "bilevel"},
        {"--fill-lsb", 1, "--fill-lsb"},
        {"--compression zip", 2, "unknown compression"},
        {"--tag 305:ascii=x", 2, "private tag"},
        {"--comment Nobody=x", 2, "--comment"},
    };
    for (bool append : {false, true}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.options) + (append ? " --append" : ""));
            TempFile out;
            std::vector<uint8_t> before;
            if (append) {
                before = readFileBytes(kTwoPages);
                ASSERT_TRUE(writeFileBytes(out.path, before));
            }
            const CommandRun run = runVxtiff("save '" + kSample + "' '" + out.path + "' " +
                                             c.options + (append ? " --append" : ""));
            EXPECT_EQ(run.status, c.status);
            EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
            if (append) {
                EXPECT_EQ(readFileBytes(out.path), before);
            } else {
                EXPECT_NE(access(out.path.c_str(), F_OK), 0);
            }
            EXPECT_EQ(filesStartingWith(out.path + "."), 0u);
        }
    }
}

} // namespace

namespace
{

/* Every corpus page the filter loads, in every form `vxtiff save` makes of
 * it: saved, or refused in one line naming why; libtiff reads every file
 * saved. */
TEST(SaveCommand, EveryLoadableCorpusPageSavesInEveryForm)
{
    const char* kForms[] = {"",
                            "--compression lzw",
                            "--compression packbits",
                            "--compression lzw --cmyk",
                            "--compression packbits --ycbcr",
                            "--compression mh",
                            "--compression g3",
                            "--compression g3-2d",
                            "--compression g4",
                            "--exif",
                            "--exif --ycbcr"};
    glob_t g;
    ASSERT_EQ(glob((std::string(VX_CORPUS_DIR) + "/*.tif").c_str(), 0, nullptr, &g), 0);
    int saved = 0;
    for (size_t i = 0; i < g.gl_pathc; i++) {
        const std::string input = g.gl_pathv[i];
        for (const char* form : kForms) {
            SCOPED_TRACE(input + " " + form);
            TempFile out;
            const CommandRun run = runVxtiff("save '" + input + "' '" + out.path + "' " + form);
            if (run.status != 0) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
                continue;
            }
            saved++;
            TIFFSetErrorHandler(nullptr);
            TIFF* tif = TIFFOpen(out.path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            uint32_t w = 0, h = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
            std::vector<uint32_t> rgba((size_t)w * h);
            EXPECT_EQ(TIFFReadRGBAImage(tif, w, h, rgba.data(), 0), 1);
            TIFFClose(tif);
        }
    }
    globfree(&g);
    EXPECT_GT(saved, 100);
}

} // namespace
