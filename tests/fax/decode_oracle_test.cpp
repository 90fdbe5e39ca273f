/* faxDecodePage decodes pages written by libtiff, tiffcp, ImageMagick and
 * fax2tiff to exactly the samples libtiff decodes from them, directly and
 * through fltLoad as a host loads them. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fax/fax_test_support.h"
#include "tests/support/host_accounting.h"
#include "tests/support/oracle_page.h"
#include "tests/support/temp_file.h"

namespace {

struct ImageCase {
    const char* name;
    ImageKind kind;
    int width;
    int height;
};

// Widths with and without a partial last byte: 1728 is 216 whole bytes, 517 is 64 bytes and 5
// bits, 5003 is 625 bytes and 3 bits, and one page is a single pixel. PagesWrittenByTools picks
// entries 0, 1 and 4 by index, so a new entry belongs at the end.
const ImageCase kImages[] = {
    {"text1728", IMAGE_TEXT, 1728, 230},
    {"noise517", IMAGE_NOISE, 517, 41},
    {"white1728", IMAGE_WHITE, 1728, 20},
    {"black1728", IMAGE_BLACK, 1728, 20},
    {"columns1001", IMAGE_COLUMNS, 1001, 30},
    {"bands5003", IMAGE_BANDS, 5003, 24},
    {"noise13", IMAGE_NOISE, 13, 50},
    {"text2480", IMAGE_TEXT, 2480, 90},
    {"onepixel", IMAGE_BLACK, 1, 1},
    {"slants1728", IMAGE_SLANTS, 1728, 64},
    {"slants29", IMAGE_SLANTS, 29, 40},
};

struct FormCase {
    const char* name;
    PageForm form;
};

// Sets the fields that vary between the forms here. Orientation and tile size keep what PageForm
// gives them, and tests that need others set them on the returned value.
PageForm form(int compression, uint32_t g3, int fill, int rowsPerStrip,
              int photometric = PHOTOMETRIC_MINISWHITE) {
    PageForm f;
    f.compression = compression;
    // Bits of TIFF's Group 3 options tag: 1 is two-dimensional coding and 4 is fill bits before
    // each EOL, so 5 asks for both. Group 4 forms pass 0.
    f.group3Options = g3;
    f.fillOrder = fill;
    f.rowsPerStrip = rowsPerStrip;
    f.photometric = photometric;
    return f;
}

// Strip heights of 7, 16 and 9 do not divide the 230 rows of text1728, so its last strip is short:
// 32 strips of 7 cover 224 rows and leave 6.
const FormCase kForms[] = {
    {"g3_1d", form(COMPRESSION_CCITTFAX3, 0, FILLORDER_MSB2LSB, 0)},
    {"g3_1d_fill_lsb", form(COMPRESSION_CCITTFAX3, 4, FILLORDER_LSB2MSB, 0)},
    {"g3_2d", form(COMPRESSION_CCITTFAX3, 1, FILLORDER_MSB2LSB, 0)},
    {"g3_2d_fill_strips7", form(COMPRESSION_CCITTFAX3, 5, FILLORDER_MSB2LSB, 7)},
    {"g3_2d_lsb_strips16", form(COMPRESSION_CCITTFAX3, 1, FILLORDER_LSB2MSB, 16)},
    {"g4", form(COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, 0)},
    {"g4_lsb_strips5", form(COMPRESSION_CCITTFAX4, 0, FILLORDER_LSB2MSB, 5)},
    {"g4_minisblack", form(COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, 9, PHOTOMETRIC_MINISBLACK)},
};

/* Decodes the TIFF at path with the codec and with libtiff; checks that
 * both agree and that the callback contract held. */
void expectDecodesAsLibtiff(const std::string& path) {
    BitImage want;
    // A failed ASSERT returns from this helper alone, so the calling test goes on with its next
    // case.
    ASSERT_TRUE(libtiffDecode(path, &want));
    FaxCall call;
    ASSERT_TRUE(faxCallForTiff(path, &call));
    // Taken after libtiff has decoded the page and the call has been built, so that only the
    // codec's own run lies between the snapshot and its check.
    HostSnapshot before = takeHostSnapshot();
    FaxRun run = runFaxDecode(path, call);
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_EQ(run.result, FLT_OK);
    EXPECT_EQ(run.contract, "");
    // Exactly one batch carries the last flag: none would leave the host waiting for the end of
    // the page, and two would end it twice.
    EXPECT_EQ(run.lastBatches, 1);
    EXPECT_EQ(firstDifference(want, run.image), "");
}

// Runs the 11 images through the 8 forms, 88 files in all, each written by libtiff and decoded by
// both sides.
TEST(FaxDecodeOracle, LibtiffWrittenPagesInEveryForm) {
    for (const ImageCase& ic : kImages) {
        const BitImage img = makeImage(ic.kind, ic.width, ic.height);
        for (const FormCase& fc : kForms) {
            SCOPED_TRACE(std::string(ic.name) + " " + fc.name);
            TempFile file;
            ASSERT_TRUE(writeLibtiffPage(file.path, img, fc.form));
            expectDecodesAsLibtiff(file.path);
            /* And the oracle agrees with the image itself. */
            BitImage back;
            // Agreement between the codec and libtiff alone would also hold for a page written
            // with the wrong picture. This second decode ties the file to img.
            ASSERT_TRUE(libtiffDecode(file.path, &back));
            EXPECT_EQ(firstDifference(img, back), "");
        }
    }
}

// Tiles of 256 x 64 on a 700 x 150 page make 3 columns and 3 rows. The last column has 188 pixels
// of image and the last row 22 lines, so the padding of edge tiles must be cut off.
TEST(FaxDecodeOracle, TiledPages) {
    const BitImage img = makeImage(IMAGE_TEXT, 700, 150);
    for (int compression : {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4}) {
        SCOPED_TRACE(compression);
        PageForm f = form(compression, compression == COMPRESSION_CCITTFAX3 ? 1u : 0u,
                          FILLORDER_MSB2LSB, 0);
        f.tileWidth = 256;
        f.tileLength = 64;
        TempFile file;
        ASSERT_TRUE(writeLibtiffPage(file.path, img, f));
        expectDecodesAsLibtiff(file.path);
    }
}

struct ToolCase {
    const char* name;
    // %pbm is replaced as well, for the convert commands, which read the PBM copy of the image
    // instead of the uncompressed TIFF.
    const char* command;  /* %in and %out are replaced */
};

const ToolCase kTools[] = {
    {"tiffcp_g3_1d", "tiffcp -c g3:1d %in %out"},
    {"tiffcp_g3_1d_fill", "tiffcp -c g3:1d:fill %in %out"},
    {"tiffcp_g3_2d", "tiffcp -c g3:2d %in %out"},
    {"tiffcp_g3_2d_fill_lsb", "tiffcp -c g3:2d:fill -f lsb2msb %in %out"},
    {"tiffcp_g4", "tiffcp -c g4 %in %out"},
    {"tiffcp_g4_lsb_strips", "tiffcp -c g4 -f lsb2msb -r 13 %in %out"},
    {"magick_group4", "convert %pbm -compress Group4 %out"},
    {"magick_fax", "convert %pbm -compress Fax %out"},
};

// Replaces each occurrence of key. The search restarts at the front after every replacement, so
// value must not contain key or the loop would not end. A key that does not occur leaves the
// string as it was, which lets the caller apply all three keys to every command.
std::string substitute(std::string s, const std::string& key, const std::string& value) {
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    return s;
}

TEST(FaxDecodeOracle, PagesWrittenByTools) {
    // These are text1728, noise517 and columns1001; with 8 commands each that makes 24 runs of
    // outside programs.
    const ImageCase images[] = {kImages[0], kImages[1], kImages[4]};
    for (const ImageCase& ic : images) {
        const BitImage img = makeImage(ic.kind, ic.width, ic.height);
        // Both inputs are written once per image and must outlive the inner loop, as every command
        // reads one of them.
        TempFile plain, pbm(".pbm");
        ASSERT_TRUE(writeLibtiffPage(plain.path, img, form(COMPRESSION_NONE, 0, 1, 0)));
        ASSERT_TRUE(writePbm(pbm.path, img));
        for (const ToolCase& tc : kTools) {
            SCOPED_TRACE(std::string(ic.name) + " " + tc.name);
            TempFile out;
            std::string command = substitute(tc.command, "%in", plain.path);
            command = substitute(command, "%pbm", pbm.path);
            command = substitute(command, "%out", out.path);
            // A missing or failing program fails the test here, with its command line shown, and
            // ends the whole test rather than skipping that tool.
            ASSERT_EQ(runCommand(command), 0) << command;
            expectDecodesAsLibtiff(out.path);
        }
    }
}

// The input is a raw fax file and not a generated image, so libtiff's decode of each output is the
// only reference.
TEST(FaxDecodeOracle, Fax2tiffFromRawGroup3) {
    const std::string raw = std::string(VX_CORPUS_DIR) + "/g3test.g3";
    const char* outputs[] = {"-5 -p", "-6 -a", "-8", "-6 -m -r 64"};
    for (const char* options : outputs) {
        SCOPED_TRACE(options);
        TempFile out;
        const std::string command = std::string("fax2tiff ") + options + " -o " + out.path + " " + raw;
        ASSERT_EQ(runCommand(command), 0) << command;
        expectDecodesAsLibtiff(out.path);
    }
}

/* Through fltLoad, as a host loads the page: the driver's view handling and
 * palette included. */
TEST(FaxDecodeOracle, LoadsThroughFltLoad) {
    // One picture is enough here, since it is the forms that vary; the pixel patterns are covered
    // by the direct decodes above.
    const BitImage img = makeImage(IMAGE_TEXT, 1728, 120);
    for (const FormCase& fc : kForms) {
        SCOPED_TRACE(fc.name);
        TempFile file;
        ASSERT_TRUE(writeLibtiffPage(file.path, img, fc.form));
        HostSnapshot before = takeHostSnapshot();
        LoadOptions options;
        FilterImage got = filterLoadPage(file.path, options);
        EXPECT_TRUE(hostUnchangedSince(before));
        ASSERT_EQ(got.result, FLT_OK);
        OracleImage want;
        std::string why;
        // The 0 stands where the orientation test passes its keep flag, to go with the default
        // LoadOptions used here.
        ASSERT_TRUE(oracleLoad(file.path, 1, 0, &want, &why)) << why;
        EXPECT_EQ(compareWithOracle(want, got), "");
        EXPECT_EQ(got.lastFlagsRows, 1);
    }
}

/* The driver's adapters (mirroring and flipping batches in place, storing
 * them in a rotation bitmap) and tiled pages, through fltLoad. */
TEST(FaxDecodeOracle, LoadsThroughFltLoadInEveryOrientationAndTiled) {
    // Unequal sides make swapped axes show, as orientations 5 to 8 turn 300 x 97 into 97 x 300.
    // Neither side fits the units: strips of 10 leave 7 rows, and tiles of 128 x 32 leave 44
    // columns and a single row.
    const BitImage img = makeImage(IMAGE_TEXT, 300, 97);
    for (int orientation = 1; orientation <= 8; orientation++) {
        for (bool tiled : {false, true}) {
            SCOPED_TRACE(std::to_string(orientation) + (tiled ? " tiled" : " strips"));
            PageForm f = form(COMPRESSION_CCITTFAX4, 0, FILLORDER_LSB2MSB, 10);
            f.orientation = orientation;
            if (tiled) {
                f.tileWidth = 128;
                f.tileLength = 32;
            }
            TempFile file;
            ASSERT_TRUE(writeLibtiffPage(file.path, img, f));
            // Each file is loaded twice, with the orientation applied and with it kept. The same
            // flag goes to the filter and to the oracle, otherwise they would be compared in
            // different views.
            for (uint32_t keep : {0u, (uint32_t)LOAD_KEEP_ORIENTATION}) {
                HostSnapshot before = takeHostSnapshot();
                LoadOptions options;
                options.optionFlags = keep;
                FilterImage got = filterLoadPage(file.path, options);
                EXPECT_TRUE(hostUnchangedSince(before));
                ASSERT_EQ(got.result, FLT_OK) << keep;
                OracleImage want;
                std::string why;
                ASSERT_TRUE(oracleLoad(file.path, 1, keep, &want, &why)) << why;
                EXPECT_EQ(compareWithOracle(want, got), "") << keep;
            }
        }
    }
}

// The callback answers the second batch with value, which must stop the page and come back
// unchanged, whether zero, negative or positive.
TEST(FaxDecodeOracle, CallbackStopsThePage) {
    const BitImage img = makeImage(IMAGE_TEXT, 1728, 200);
    TempFile file;
    ASSERT_TRUE(writeLibtiffPage(file.path, img, form(COMPRESSION_CCITTFAX4, 0, 1, 50)));
    FaxCall call;
    ASSERT_TRUE(faxCallForTiff(file.path, &call));
    for (int32_t value : {0, -77, 5}) {
        HostSnapshot before = takeHostSnapshot();
        FaxRun run = runFaxDecode(file.path, call, 2, value);
        EXPECT_TRUE(hostUnchangedSince(before));
        EXPECT_EQ(run.result, value);
        EXPECT_EQ(run.batches, 2);
        // The page was cut off, so no batch may claim to be its last. This needs a page long
        // enough that its second batch is not the final one.
        EXPECT_EQ(run.lastBatches, 0);
    }
}

}  // namespace
