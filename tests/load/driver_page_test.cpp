/* What fltLoad settles about a page before decoding: palettes, colour
 * order, signed samples, refused compressions. */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/load/driver_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"

namespace {

// Checks the target description, palette, pixels and result code that fltLoad gives for palette,
// CMYK, signed, grey and RGB pages, and for pages it has to refuse. Pages come from libtiff
// through writeTiffPages, or from TiffBuilder where the directory entries must be chosen one by
// one. Expected pixels are the source bytes or libtiff's own decode. Tests of refusals, read
// faults and long page chains also compare host snapshots, so a load has to give back what it took
// whether it succeeds or not. Some give the target shape themselves, which keeps the information
// query out of the run.
TEST(DriverPage, PalettePageWithoutColorMapIsLoadedAsGrey)
{
    /* libtiff refuses to write a palette page without a map: build it. */
    TiffBuilder tiff('I');
    std::vector<uint8_t> pixels = patternBytes(6 * 3, 11);
    tiff.addPage().shorts(256, {6}).shorts(257, {3}).shorts(258, {8}).shorts(262, {3}).strip(pixels);
    TempFile file;
    ASSERT_TRUE(file.write(tiff.build()));
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.target.colorCount, 256);
    ASSERT_EQ(run.paletteCount, 256);
    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.palette[i].red, i);
        EXPECT_EQ(run.palette[i].green, i);
        EXPECT_EQ(run.palette[i].blue, i);
    }
    for (int y = 0; y < 3; y++)
        EXPECT_EQ(runRow(run, y, 6), std::vector<uint8_t>(pixels.begin() + y * 6, pixels.begin() + y * 6 + 6));
}

TEST(DriverPage, PalettePageCarriesItsColorMap)
{
    PageSpec page;
    page.width = 9;
    page.height = 4;
    page.bitsPerSample = 4;
    page.photometric = 3;
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 16; i++)
            page.colorMap.push_back((uint16_t)(((i * 17 + c * 50) & 0xFF) * 257));
    page.data = patternBytes(specRowBytes(page) * page.height, 12);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}));
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    // runLoad offers 256 colours; the load lowers that to the 16 a 4-bit index can reach.
    EXPECT_EQ(run.target.colorCount, 16);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(run.palette[i].red, (i * 17) & 0xFF);
        EXPECT_EQ(run.palette[i].green, (i * 17 + 50) & 0xFF);
        EXPECT_EQ(run.palette[i].blue, (i * 17 + 100) & 0xFF);
    }
    std::vector<uint8_t> expected = libtiffDecode(file.path);
    // Nine 4-bit pixels take 36 bits, so each row is 5 bytes and the last half byte is padding.
    for (int y = 0; y < 4; y++)
        EXPECT_EQ(runRow(run, y, 5), std::vector<uint8_t>(expected.begin() + y * 5, expected.begin() + y * 5 + 5));
}

TEST(DriverPage, OneBitCmykIsASixteenColourPalettePage)
{
    PageSpec page;
    page.width = 10;
    page.height = 3;
    page.bitsPerSample = 1;
    page.samplesPerPixel = 4;
    page.photometric = 5;
    page.data = patternBytes(specRowBytes(page) * 3, 13);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}));
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    // The four ink bits of a pixel form one 4-bit index with cyan highest and black lowest, so
    // binary 0001 is black ink alone.
    EXPECT_EQ(run.target.bitsPerPixel, 4);
    EXPECT_EQ(run.target.colorCount, 16);
    EXPECT_EQ(run.target.colorOrder, PIXEL_BGR);
    /* Index 0 (no ink) is white, index 1 (black ink only) is black. */
    EXPECT_EQ(run.palette[0].red, 255);
    EXPECT_EQ(run.palette[1].red, 0);
    std::vector<uint8_t> expected = libtiffDecode(file.path);
    // Four 1-bit samples and one 4-bit index fill the same bits, so the rows equal libtiff's
    // decode byte for byte: 10 pixels make 5 bytes.
    for (int y = 0; y < 3; y++)
        EXPECT_EQ(runRow(run, y, 5), std::vector<uint8_t>(expected.begin() + y * 5, expected.begin() + y * 5 + 5));
}

TEST(DriverPage, UnreadableColorMapFailsAndLeavesThePaletteAlone)
{
    PageSpec page;
    page.width = 4;
    page.height = 2;
    page.photometric = 3;
    // 3 * 256 values for an 8-bit page; the largest, 767 * 85 = 65195, still fits 16 bits.
    for (int i = 0; i < 768; i++)
        page.colorMap.push_back((uint16_t)(i * 85));
    page.data = patternBytes(8, 14);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}));
    /* The map lies inside the file (the reader drops one that does not), so
     * make each read fail in turn: the ColorMap's read is one of them. */
    int colorMapFailures = 0;
    for (int k = 1; k <= 40; k++) {
        SCOPED_TRACE(k);
        ScopedFaultReset faults;
        HostSnapshot before = takeHostSnapshot();
        hostInjectFault(HOST_FAULT_READ, k, 0);
        RunOptions options;
        // With the whole shape given, runLoad skips the query, so k counts only the reads made by
        // fltLoad.
        options.width = 4;
        options.height = 2;
        options.bitsPerPixel = 8;
        LoadRun run = runLoad(file.path, options);
        hostClearFaults();
        // Holds for every k: whichever read fails, the load must leave the host as it found it.
        EXPECT_TRUE(hostUnchangedSince(before));
        // A failure before the first batch must leave no palette handle in the target.
        if (run.result == FLT_READ_FAILED && run.batches.empty()) {
            EXPECT_EQ(run.target.palette, 0u);
            colorMapFailures++;
        }
        // The load got through, so k is past its last read and larger values would add nothing.
        if (run.result == 1)
            break;
    }
    // Keeps the loop from passing without a single such failure having occurred.
    EXPECT_GE(colorMapFailures, 1);
}

TEST(DriverPage, UnsupportedCompressionIsRefusedWithEverythingReleased)
{
    // JPEG is 7; 8 and 32946 are the two codes for Deflate.
    for (uint32_t compression : {7u, 8u, 32946u, 99u}) {
        SCOPED_TRACE(compression);
        TiffBuilder tiff('I');
        tiff.addPage().shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(262, {1})
            .shorts(259, {compression}).strip(std::vector<uint8_t>(8, 1));
        TempFile file;
        ASSERT_TRUE(file.write(tiff.build()));
        HostSnapshot before = takeHostSnapshot();
        RunOptions options;
        // Giving the shape makes the refusal come from fltLoad itself; a refusing query would show
        // as -9999.
        options.width = 4;
        options.height = 2;
        options.bitsPerPixel = 8;
        LoadRun run = runLoad(file.path, options);
        EXPECT_EQ(run.result, FLT_BAD_COMPRESSION);
        EXPECT_TRUE(run.batches.empty());
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

// One combination of sample width, file byte order and load flags. gtest uses `name` in the test's
// name, so it may hold only letters, digits and underscores.
struct SignedCase {
    const char* name;
    uint16_t bits;
    char byteOrder;
    uint32_t optionFlags;
};

class DriverSigned : public ::testing::TestWithParam<SignedCase> {};

TEST_P(DriverSigned, SamplesAreClampedUnlessKept)
{
    const SignedCase& c = GetParam();
    PageSpec page;
    page.width = 6;
    page.height = 4;
    page.bitsPerSample = c.bits;
    // 2 marks the samples as two's complement integers.
    page.sampleFormat = 2;
    // Four rows with 3 per strip give strips of 3 and 1 rows.
    page.rowsPerStrip = 3;
    page.data = patternBytes(specRowBytes(page) * page.height, 21);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}, c.byteOrder));
    std::vector<uint8_t> expected = libtiffDecode(file.path);  /* host order (little-endian) */
    ASSERT_FALSE(expected.empty());
    HostSnapshot before = takeHostSnapshot();
    RunOptions options;
    options.optionFlags = c.optionFlags;
    LoadRun run = runLoad(file.path, options);
    ASSERT_EQ(run.result, 1);
    bool keep = (c.optionFlags & LOAD_KEEP_SIGNED) != 0;
    EXPECT_EQ((run.target.flags & BITMAP_SIGNED) != 0, keep);
    if (c.bits == 16) {
        EXPECT_EQ(run.target.colorOrder, PIXEL_GRAY);
        EXPECT_EQ(run.target.minValue, 0);
        // The range is the same whether negative samples are kept or clamped: the maximum is the
        // largest positive 16-bit value.
        EXPECT_EQ(run.target.maxValue, 0x7FFF);
        EXPECT_EQ(run.target.valueLowBit, 0);
        EXPECT_EQ(run.target.valueHighBit, 15);
        EXPECT_EQ(run.target.lowBit, 0);
        EXPECT_EQ(run.target.highBit, 15);
    }
    size_t rowBytes = specRowBytes(page);
    for (int y = 0; y < 4; y++) {
        std::vector<uint8_t> want(expected.begin() + y * rowBytes, expected.begin() + (y + 1) * rowBytes);
        if (!keep) {
            if (c.bits == 16) {
                // In little-endian order the second byte of a pair holds the sign bit. The bytes
                // FE FF (-2) become 00 00, while FF 7F (32767) stays.
                for (size_t i = 0; i + 1 < want.size(); i += 2)
                    if (want[i + 1] & 0x80)
                        want[i] = want[i + 1] = 0;
            } else {
                // Bytes 0x80 to 0xFF are negative and become 0; 0x7F stays.
                for (uint8_t& v : want)
                    if (v & 0x80)
                        v = 0;
            }
        }
        EXPECT_EQ(runRow(run, y, rowBytes), want) << "row " << y;
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

// Big-endian files appear only with 16 bits, because byte order makes no difference to 8-bit
// samples.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverSigned,
    ::testing::Values(SignedCase{"s16_le_clamped", 16, 'I', 0},
                      SignedCase{"s16_le_kept", 16, 'I', LOAD_KEEP_SIGNED},
                      SignedCase{"s16_be_clamped", 16, 'M', 0},
                      SignedCase{"s16_be_kept", 16, 'M', LOAD_KEEP_SIGNED},
                      SignedCase{"s8_clamped", 8, 'I', 0},
                      SignedCase{"s8_kept", 8, 'I', LOAD_KEEP_SIGNED}),
    [](const ::testing::TestParamInfo<SignedCase>& info) { return std::string(info.param.name); });

TEST(DriverPage, ResolutionAndColourOrderReachTheTarget)
{
    struct Case {
        uint16_t bits, samples, photometric;
        int colorOrder;
    };
    const Case cases[] = {
        {8, 1, 1, PIXEL_BGR}, {16, 1, 1, PIXEL_GRAY}, {8, 3, 2, PIXEL_RGB}, {8, 4, 2, PIXEL_RGB},
    };
    for (const Case& c : cases) {
        // Bits per pixel, which is 8, 16, 24 or 32 and so names each case uniquely.
        SCOPED_TRACE(c.samples * c.bits);
        TiffBuilder tiff('I');
        std::vector<uint32_t> bits(c.samples, c.bits);
        // Resolution unit 2 is the inch, so the values are expected unchanged. The two axes
        // differ, so an exchange would be noticed.
        tiff.addPage().shorts(256, {3}).shorts(257, {2}).shorts(258, bits).shorts(277, {c.samples})
            .shorts(262, {c.photometric}).rationals(282, {{300, 1}}).rationals(283, {{150, 1}})
            .shorts(296, {2});
        // RGB has three colour samples, so the fourth is declared as unassociated alpha.
        if (c.samples == 4)
            tiff.shorts(338, {2});
        // Two rows of three pixels; for 16-bit grey that is 3 * 2 * 1 * 16 / 8 = 12 bytes.
        tiff.strip(std::vector<uint8_t>(3 * 2 * c.samples * c.bits / 8, 7));
        TempFile file;
        ASSERT_TRUE(file.write(tiff.build()));
        LoadRun run = runLoad(file.path);
        ASSERT_EQ(run.result, 1);
        EXPECT_EQ(run.target.xResolution, 300);
        EXPECT_EQ(run.target.yResolution, 150);
        EXPECT_EQ(run.target.colorOrder, c.colorOrder);
    }
}

/* The pages before the one loaded are only stepped over: their strip
 * tables are neither read nor checked.  Each page on the way here names one
 * shared table of 4096 offsets (read per page, a long chain of such pages
 * would cost pages x table), the first of them a table past the end of the
 * file; the last page is loaded as the information query describes it. */
/* 8-bit grey delivered from pixels of 264 bits (four 64-bit extra samples):
 * 4096 x 1024 of them decode to 132 MiB for a 4 MiB page, from a strip
 * that could be a few bytes of LZW.  Refused before anything is read. */
TEST(DriverPage, PixelsStoredFarWiderThanDeliveredAreRefused)
{
    TiffBuilder tiff('I');
    tiff.addPage().longs(256, {4096}).longs(257, {1024}).shorts(258, {8, 64, 64, 64, 64})
        .shorts(277, {5}).shorts(262, {1}).shorts(338, {0, 0, 0, 0}).strip({0});
    TempFile file;
    ASSERT_TRUE(file.write(tiff.build()));
    HostSnapshot before = takeHostSnapshot();
    LoadRun run = runLoad(file.path);
    // Shows that the query accepted the page and the refusal came from the load: after a failed
    // query the target would still be zero.
    EXPECT_EQ(run.target.bitsPerPixel, 8);
    EXPECT_EQ(run.result, FLT_INVALID_FILE);
    EXPECT_TRUE(run.batches.empty());
    EXPECT_TRUE(hostUnchangedSince(before));
}

TEST(DriverPage, PagesOnTheWayAreSteppedOverWithoutTheirStripTables)
{
    const int pages = 100;
    const uint32_t tableEntries = 4096;
    const std::vector<uint8_t> last = patternBytes(3 * 3, 21);
    // Called twice: once with offset 0 to learn the file size, then with the real offset. The
    // offset fills a field of fixed width, so both files have the same size and layout.
    auto build = [&](uint32_t tableOffset) {
        TiffBuilder tiff('I');
        tiff.addPage().shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(262, {1})
            .strip(std::vector<uint8_t>(8, 1));
        // Makes the 98 pages between the first and the last. Only i = 1 points past the end of the
        // file, so reading or checking its table would fail the load.
        for (int i = 1; i < pages - 1; i++)
            tiff.addPage().shorts(256, {1}).shorts(257, {1}).shorts(258, {8}).shorts(262, {1})
                .rawEntry(273, kTiffLong, tableEntries, i == 1 ? 0xFFFFFF00u : tableOffset);
        tiff.addPage().shorts(256, {3}).shorts(257, {3}).shorts(258, {8}).shorts(262, {1}).strip(last);
        // Reserves 4096 * 4 = 16384 bytes at the end of the file for the shared table.
        tiff.padEnd(tableEntries * 4);
        return tiff.build();
    };
    std::vector<uint8_t> sized = build(0);
    TempFile file;
    // The table begins 16384 bytes before the end, which is where the padding starts.
    ASSERT_TRUE(file.write(build((uint32_t)(sized.size() - tableEntries * 4))));

    HostSnapshot before = takeHostSnapshot();
    hostResetPeak();
    RunOptions options;
    // Page numbers start at 1, so this is the last page and the other 99 have to be stepped over.
    options.page = pages;
    LoadRun run = runLoad(file.path, options);
    HostStats stats;
    hostGetStats(&stats);
    ASSERT_EQ(run.result, 1);
    ASSERT_EQ(run.target.height, 3);
    for (int y = 0; y < 3; y++)
        EXPECT_EQ(runRow(run, y, 3), std::vector<uint8_t>(last.begin() + y * 3, last.begin() + y * 3 + 3));
    /* One block per IFD stepped over (its entries), in the query and the
     * load, and a few for the page itself. */
    EXPECT_LT(stats.totalAllocs, 2 * pages + 32);
    EXPECT_TRUE(hostUnchangedSince(before));
}

}  // namespace
