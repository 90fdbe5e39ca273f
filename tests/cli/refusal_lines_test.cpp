/* Every refusal is one line that says what it means for the user and the
 * FLT_ code's name, alike in info and load. */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/filter_info.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/vxtiff_run.h"

namespace
{

/* A 4x2 page of 32-bit floating-point grey, written by libtiff. */
void writeFloatPage(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Without this field libtiff's default is unsigned integer, and the page would be plain 32-bit
    // grey rather than floating point.
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    // Eight floats make the 4 x 2 pixels, written as the single strip that RowsPerStrip 2 allows
    // for.
    float pixels[8] = {0.f, 0.25f, 0.5f, 1.f, 1.f, 0.5f, 0.25f, 0.f};
    TIFFWriteEncodedStrip(tif, 0, pixels, sizeof pixels);
    TIFFClose(tif);
}

// Each file is tried three ways: filterInfo directly for the code, then info and load for their
// error text, which must be identical.
TEST(RefusalLines, WhatARefusalMeansAndItsCode)
{
    struct Case {
        const char* name;
        std::string file;
        std::string what; /* the line is "vxtiff: FILE: what (code)" */
        FilterResult code;
        const char* codeName;
    };
    TempFile floatPage(".tif");
    writeFloatPage(floatPage.path);
    TempFile text(".tif");
    // Six bytes with a GIF signature, so neither TIFF byte-order mark is found.
    ASSERT_TRUE(text.write(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}));
    const Case cases[] = {
        {"not TIFF", text.path, "not a TIFF file", FLT_NOT_HANDLED, "FLT_NOT_HANDLED"},
        {"JPEG compression", corpusPath("quad-jpeg.tif"), "compression 7 is not supported",
         FLT_NOT_HANDLED, "FLT_NOT_HANDLED"},
        {"floating-point samples", floatPage.path, "floating-point samples are not supported",
         FLT_UNSUPPORTED_LAYOUT, "FLT_UNSUPPORTED_LAYOUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info;
        // Ties the code name printed in the line to the value the filter really returns.
        ASSERT_EQ(filterInfo(c.file, 1, 0, &info), c.code);
        // The JPEG case ends in "compression 7 is not supported (FLT_NOT_HANDLED)" and a newline.
        // Comparing the whole error text also rules out extra lines.
        const std::string line = "vxtiff: " + c.file + ": " + c.what + " (" + c.codeName + ")\n";
        TempFile png(".png");
        CommandRun info1 = runVxtiff("info '" + c.file + "'");
        CommandRun load = runVxtiff("load '" + c.file + "' '" + png.path + "'");
        EXPECT_EQ(info1.status, 1);
        EXPECT_EQ(load.status, 1);
        EXPECT_EQ(info1.err, line);
        EXPECT_EQ(load.err, line);
    }
}

TEST(RefusalLines, APagePastAnEarlyEndSaysWhyTheChainEndedInEveryCommand)
{
    TiffBuilder tiff('I');
    tiff.addPage().simplePage(4, 2);
    // Builder pages count from 0, so the second page's next link leads back to the first IFD. Two
    // pages are reachable before the loop is noticed.
    tiff.addPage().simplePage(5, 2).nextIfdToPage(0);
    TempFile file;
    ASSERT_TRUE(file.write(tiff.padEnd(128).build()));
    const std::string line = "vxtiff: " + file.path +
                             ": page 3 requested, the file has 2 pages (the chain ends early after "
                             "page 2: the next IFD link loops back to an earlier IFD) "
                             "(FLT_BAD_REQUEST)\n";
    TempFile png(".png");
    // Page 3 is one past the last reachable page. The message must give both the page count and
    // the reason the chain stopped, whichever command asks.
    for (const std::string& args : {"info --page 3 '" + file.path + "'",
                                    "load --page 3 '" + file.path + "' '" + png.path + "'"}) {
        CommandRun r = runVxtiff(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, line) << args;
    }
}

} // namespace
