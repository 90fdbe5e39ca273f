/* Grey ramps, ColorMaps (read from files written by libtiff and by hand) and
 * the ink table. */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "convert/palette.h"
#include "tests/convert/convert_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace {

// colorCount is the ramp length, 2 to the power of bits but at most 256, so 16 bits also gives
// 256.
struct RampCase {
    const char* name;
    int32_t bits;
    int32_t photometric;
    int32_t colorCount;
    std::vector<uint8_t> grey;   /* the whole ramp, or empty for the identity */
};

class GreyRamp : public ::testing::TestWithParam<RampCase> {};

// buildGreyRamp takes depth and photometric from the page, stores the count there and fills that
// many entries. The page's other fields are zero, as the ramp needs nothing else.
TEST_P(GreyRamp, FillsTheRampAndTheCount)
{
    const RampCase& c = GetParam();
    auto page = zeroedPage();
    page->bitsPerPixel = c.bits;
    page->photometric = c.photometric;
    PaletteEntry palette[PALETTE_ENTRIES] = {};
    buildGreyRamp(page.get(), palette);
    ASSERT_EQ(page->colorCount, c.colorCount);
    for (int32_t i = 0; i < c.colorCount; i++) {
        uint8_t expected = c.grey.empty() ? (uint8_t)i : c.grey[i];
        // Only photometric 1 rises from black; any other value gives the reversed ramp, so entry 0
        // is 255 and entry 255 is 0.
        if (c.grey.empty() && c.photometric != 1) expected = (uint8_t)(255 - i);
        SCOPED_TRACE(i);
        EXPECT_EQ(palette[i].red, expected);
        EXPECT_EQ(palette[i].green, expected);
        EXPECT_EQ(palette[i].blue, expected);
        EXPECT_EQ(palette[i].reserved, 0);
    }
    // The table began as zeros, so a colour here means the ramp wrote past its count.
    for (int32_t i = c.colorCount; i < PALETTE_ENTRIES; i++) {
        EXPECT_EQ(palette[i].red | palette[i].green | palette[i].blue, 0) << "entry " << i;
    }
}

// Entry i is i * 255 / (count - 1), rounded to nearest: with three bits entry 2 is 510 / 7 =
// 72.86, so 73. With 0 bits the count is 1 and that divisor would be 0; the expected ramp is a
// single black entry.
INSTANTIATE_TEST_SUITE_P(
    Depths, GreyRamp,
    ::testing::Values(
        RampCase{"bilevel_white_is_zero", 1, 0, 2, {255, 0}},
        RampCase{"bilevel_black_is_zero", 1, 1, 2, {0, 255}},
        RampCase{"bilevel_rgb_photometric", 1, 2, 2, {255, 0}},
        RampCase{"two_bit_black_is_zero", 2, 1, 4, {0, 85, 170, 255}},
        RampCase{"two_bit_white_is_zero", 2, 0, 4, {255, 170, 85, 0}},
        RampCase{"four_bit_black_is_zero", 4, 1, 16,
                 {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
        RampCase{"four_bit_white_is_zero", 4, 0, 16,
                 {255, 238, 221, 204, 187, 170, 153, 136, 119, 102, 85, 68, 51, 34, 17, 0}},
        RampCase{"three_bit_rounds_halves_up", 3, 1, 8, {0, 36, 73, 109, 146, 182, 219, 255}},
        RampCase{"eight_bit_black_is_zero", 8, 1, 256, {}},
        RampCase{"eight_bit_white_is_zero", 8, 0, 256, {}},
        RampCase{"sixteen_bit_grey", 16, 1, 256, {}},
        RampCase{"zero_bits_single_entry", 0, 1, 1, {0}}),
    [](const ::testing::TestParamInfo<RampCase>& info) { return std::string(info.param.name); });

TEST(InkPalette, SixteenInkCombinations)
{
    PaletteEntry palette[PALETTE_ENTRIES];
    // A filling other than 0 shows that the black and reserved bytes are really written, and that
    // entry 16 is not.
    memset(palette, 0xAB, sizeof(palette));
    buildInkPalette(palette);
    // The index is a set of inks: 8 takes away red, 4 green, 2 blue, and 1 gives black whatever
    // else is set. So 12 leaves only blue, and 14 leaves nothing.
    struct Expected { int index; uint8_t red, green, blue; } cases[] = {
        {0, 255, 255, 255}, {8, 0, 255, 255}, {4, 255, 0, 255}, {2, 255, 255, 0},
        {1, 0, 0, 0}, {15, 0, 0, 0}, {12, 0, 0, 255}, {14, 0, 0, 0}, {9, 0, 0, 0},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(palette[e.index].red, e.red);
        EXPECT_EQ(palette[e.index].green, e.green);
        EXPECT_EQ(palette[e.index].blue, e.blue);
    }
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(palette[i].reserved, 0);
        if (i & 1) {
            EXPECT_EQ(palette[i].red | palette[i].green | palette[i].blue, 0);
        }
    }
    EXPECT_EQ(palette[16].red, 0xAB) << "entries past 15 are left alone";
}

/* ---- ColorMaps ---- */

/* A one-row palette page written by libtiff in the given byte order. */
bool writeLibtiffPalettePage(const std::string& path, bool bigEndian, int bits,
                             std::vector<uint16_t> red, std::vector<uint16_t> green,
                             std::vector<uint16_t> blue)
{
    // The letters b and l in the mode make libtiff write big-endian or little-endian files
    // whatever the host's own order.
    TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // libtiff copies 1 << bits values from each array, so BITSPERSAMPLE has to be set before this
    // call and the arrays must be at least that long.
    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    std::vector<uint8_t> row(8, 0);
    bool ok = TIFFWriteScanline(tif, row.data(), 0, 0) == 1;
    TIFFClose(tif);
    return ok;
}

/* The palette a reader of the file must produce, from libtiff's own
 * reading of the ColorMap: high bytes when any value exceeds 255. */
bool libtiffExpectedPalette(const std::string& path, std::vector<PaletteEntry>* expected)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint16_t bits = 0;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    // The three arrays belong to the TIFF handle, so their values are copied into `expected`
    // before TIFFClose.
    bool ok = TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1;
    if (ok) {
        const int n = 1 << bits;
        bool wide = false;
        // The width is decided once for the whole map: with reds 0, 255, 10, 256 the last value
        // makes the map wide, and 255 then becomes 255 >> 8 = 0.
        for (int i = 0; i < n; i++) wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
        expected->assign(n, PaletteEntry{});
        for (int i = 0; i < n; i++) {
            (*expected)[i].red = (uint8_t)(wide ? red[i] >> 8 : red[i]);
            (*expected)[i].green = (uint8_t)(wide ? green[i] >> 8 : green[i]);
            (*expected)[i].blue = (uint8_t)(wide ? blue[i] >> 8 : blue[i]);
        }
    }
    TIFFClose(tif);
    return ok;
}

/* Fills a page descriptor as the directory reader does for a ColorMap. */
bool describeColorMap(const std::vector<uint8_t>& file, TiffPage* page, int32_t bits)
{
    uint32_t count = 0, field = 0;
    if (!findFirstIfdTag(file, 320, &count, &field)) return false;
    // The smallest map, for 1 bit, has six 16-bit values, 12 bytes; that does not fit the
    // four-byte field, so the field is an offset into the file.
    page->colorMapOffset = field;
    page->colorMapCount = (int32_t)count;
    page->colorCount = (int32_t)(count / 3);
    page->photometric = 3;
    page->bitsPerPixel = bits;
    page->fileLength = (int32_t)file.size();
    return true;
}

// Runs both steps in the order they need: readColorMapValues takes the values from the file into
// the page, then buildColorMapPalette turns them into entries, with the file already closed. The
// second step runs only if the first gave FLT_OK. -1000 marks a file that could not be opened.
FilterResult readColorMapOfFile(const std::string& path, TiffPage* page, PaletteEntry* palette,
                                bool bigEndian)
{
    int32_t file = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0) return -1000;
    FilterResult result = readColorMapValues(file, bigEndian ? 'M' : 'I', page);
    hostClose(file);
    return result == FLT_OK ? buildColorMapPalette(page, palette) : result;
}

std::vector<uint16_t> ramp(int n, uint32_t scale, uint32_t offset)
{
    std::vector<uint16_t> values(n);
    // Values wrap at 16 bits, so a scale of 65535 - 256 acts as -257: from offset 255 the series
    // goes 255, 65534, 65277.
    for (int i = 0; i < n; i++) values[i] = (uint16_t)((i * scale + offset) & 0xFFFF);
    return values;
}

// red, green and blue each need 1 << bits values, the number libtiff reads from them.
struct ColorMapCase {
    const char* name;
    bool bigEndian;
    int bits;
    std::vector<uint16_t> red, green, blue;
};

class ColorMapFromLibtiff : public ::testing::TestWithParam<ColorMapCase> {};

TEST_P(ColorMapFromLibtiff, MatchesLibtiffsColorMap)
{
    const ColorMapCase& c = GetParam();
    TempFile tiff;
    ASSERT_TRUE(writeLibtiffPalettePage(tiff.path, c.bigEndian, c.bits, c.red, c.green, c.blue));
    std::vector<PaletteEntry> expected;
    ASSERT_TRUE(libtiffExpectedPalette(tiff.path, &expected));
    auto page = zeroedPage();
    ASSERT_TRUE(describeColorMap(readFileBytes(tiff.path), page.get(), c.bits));

    // Taken before the file is opened and compared after both steps, so the handle and whatever
    // the two calls acquire must be given back by then.
    HostSnapshot before = takeHostSnapshot();
    PaletteEntry palette[PALETTE_ENTRIES] = {};
    ASSERT_EQ(readColorMapOfFile(tiff.path, page.get(), palette, c.bigEndian), FLT_OK);
    EXPECT_TRUE(hostUnchangedSince(before));
    ASSERT_EQ(page->colorCount, 1 << c.bits);
    for (int i = 0; i < page->colorCount; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(palette[i].red, expected[i].red);
        EXPECT_EQ(palette[i].green, expected[i].green);
        EXPECT_EQ(palette[i].blue, expected[i].blue);
        EXPECT_EQ(palette[i].reserved, 0);
    }
}

// Steps of 257 put i in the high byte, as 257 * i is i * 256 + i. The 4-bit maps stay at or below
// 255 and are used as they are; so is le_1bit_dark_map_taken_as_8bit, whose 200 would turn into 0
// if shifted.
INSTANTIATE_TEST_SUITE_P(
    ByteOrdersAndWidths, ColorMapFromLibtiff,
    ::testing::Values(
        ColorMapCase{"le_8bit_sixteen_bit_values", false, 8, ramp(256, 257, 0), ramp(256, 131, 7),
                     ramp(256, 65535 - 256, 255)},
        ColorMapCase{"be_8bit_sixteen_bit_values", true, 8, ramp(256, 257, 0), ramp(256, 131, 7),
                     ramp(256, 65535 - 256, 255)},
        ColorMapCase{"le_4bit_eight_bit_values", false, 4, ramp(16, 17, 0), ramp(16, 3, 1),
                     ramp(16, 1, 200)},
        ColorMapCase{"be_4bit_eight_bit_values", true, 4, ramp(16, 17, 0), ramp(16, 3, 1),
                     ramp(16, 1, 200)},
        /* One value of 256 makes the whole map 16-bit valued. */
        ColorMapCase{"be_2bit_one_value_256", true, 2, {0, 255, 10, 256}, {1, 2, 3, 4},
                     {255, 254, 253, 252}},
        ColorMapCase{"le_1bit_dark_map_taken_as_8bit", false, 1, {0, 200}, {0, 100}, {0, 50}}),
    [](const ::testing::TestParamInfo<ColorMapCase>& info) { return std::string(info.param.name); });

TEST(ColorMap, CorpusJelloMatchesLibtiff)
{
    const std::string path = std::string(VX_CORPUS_DIR) + "/jello.tif";
    std::vector<PaletteEntry> expected;
    ASSERT_TRUE(libtiffExpectedPalette(path, &expected));
    auto page = zeroedPage();
    const std::vector<uint8_t> bytes = readFileBytes(path);
    ASSERT_TRUE(describeColorMap(bytes, page.get(), 8));
    PaletteEntry palette[PALETTE_ENTRIES] = {};
    HostSnapshot before = takeHostSnapshot();
    // The file's first byte gives its byte order: 'M' for big-endian, 'I' for little-endian.
    ASSERT_EQ(readColorMapOfFile(path, page.get(), palette, bytes[0] == 'M'), FLT_OK);
    EXPECT_TRUE(hostUnchangedSince(before));
    ASSERT_EQ(page->colorCount, 256);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(palette[i].red, expected[i].red) << i;
        EXPECT_EQ(palette[i].green, expected[i].green) << i;
        EXPECT_EQ(palette[i].blue, expected[i].blue) << i;
    }
}

/* A hand-made file: `prefix` junk bytes, then the ColorMap values in the
 * given byte order. */
std::vector<uint8_t> colorMapBytes(bool bigEndian, const std::vector<uint16_t>& values,
                                   size_t prefix = 16)
{
    // The map begins at `prefix`, so a page describing such a file needs the same number in
    // colorMapOffset, 16 by default.
    std::vector<uint8_t> bytes(prefix, 0x5A);
    for (uint16_t v : values) {
        const uint8_t hi = (uint8_t)(v >> 8), lo = (uint8_t)v;
        bytes.push_back(bigEndian ? hi : lo);
        bytes.push_back(bigEndian ? lo : hi);
    }
    return bytes;
}

TEST(ColorMap, ShortMapIsPaddedWithBlackUpToTheDepth)
{
    /* An 8-bit page whose ColorMap holds only 4 colours. */
    const std::vector<uint16_t> values = {0xFF00, 0x1000, 0x2000, 0x3000,    /* red */
                                          0x0100, 0x8000, 0x9000, 0xA000,    /* green */
                                          0x0200, 0x4000, 0x5000, 0xFFFF};   /* blue */
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        TempFile file(".bin");
        ASSERT_TRUE(file.write(colorMapBytes(big, values)));
        auto page = zeroedPage();
        // 12 values are 3 * 4 colours and take 24 bytes, so the map ends exactly at the recorded
        // file length.
        page->colorMapOffset = 16;
        page->colorMapCount = 12;
        page->colorCount = 4;
        page->photometric = 3;
        page->bitsPerPixel = 8;
        page->fileLength = 16 + 24;
        PaletteEntry palette[PALETTE_ENTRIES];
        memset(palette, 0, sizeof(palette));
        palette[200].red = 77;   /* stale colour where the map has none */
        HostSnapshot before = takeHostSnapshot();
        ASSERT_EQ(readColorMapOfFile(file.path, page.get(), palette, big), FLT_OK);
        EXPECT_TRUE(hostUnchangedSince(before));
        // The count grows from the map's 4 to the 256 that 8 bits can index, so each pixel value
        // has an entry.
        EXPECT_EQ(page->colorCount, 256);
        const uint8_t red[] = {0xFF, 0x10, 0x20, 0x30}, green[] = {0x01, 0x80, 0x90, 0xA0},
                      blue[] = {0x02, 0x40, 0x50, 0xFF};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(palette[i].red, red[i]) << i;
            EXPECT_EQ(palette[i].green, green[i]) << i;
            EXPECT_EQ(palette[i].blue, blue[i]) << i;
        }
        // Includes entry 200, where the stale red of 77 has to be cleared.
        for (int i = 4; i < 256; i++)
            EXPECT_EQ(palette[i].red | palette[i].green | palette[i].blue, 0) << i;
    }
}

TEST(ColorMap, MoreThan256ColoursKeepsTheFirst256)
{
    /* A 16-bit palette: 65536 colours, of which the table holds 256; green
     * and blue still start at N and 2N. */
    const int n = 65536;
    std::vector<uint16_t> values(3 * n);
    for (int i = 0; i < n; i++) {
        // The shift keeps only the low byte of i, in the high byte of the value, so colour i of
        // the first 256 has red i and green 255 - i.
        values[i] = (uint16_t)(i << 8);
        values[n + i] = (uint16_t)(0xFF00 - (i << 8));
        values[2 * n + i] = 0x7F00;
    }
    TempFile file(".bin");
    ASSERT_TRUE(file.write(colorMapBytes(false, values)));
    auto page = zeroedPage();
    page->colorMapOffset = 16;
    page->colorMapCount = 3 * n;
    page->colorCount = n;
    page->photometric = 3;
    page->bitsPerPixel = 16;
    page->fileLength = 16 + 6 * n;
    PaletteEntry palette[PALETTE_ENTRIES] = {};
    HostSnapshot before = takeHostSnapshot();
    ASSERT_EQ(readColorMapOfFile(file.path, page.get(), palette, false), FLT_OK);
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_EQ(page->colorCount, 256);
    // If the planes were located with the capped count, green would start at value 256 and read
    // reds, giving i in place of 255 - i.
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(palette[i].red, (uint8_t)i);
        EXPECT_EQ(palette[i].green, (uint8_t)(255 - i));
        EXPECT_EQ(palette[i].blue, 0x7F);
    }
}

TEST(ColorMap, CielabMapIsConvertedToRgb)
{
    /* Two colours: white (L 255, a 0, b 0) and mid grey (L 128). */
    const std::vector<uint16_t> values = {255, 128, 0, 0, 0, 0};
    TempFile file(".bin");
    ASSERT_TRUE(file.write(colorMapBytes(false, values)));
    auto page = zeroedPage();
    page->colorMapOffset = 16;
    page->colorMapCount = 6;
    page->colorCount = 2;
    // 8 is CIELab: the map's red, green and blue planes then hold L, a and b, and the result must
    // be converted. L 128 becomes 47 in each channel.
    page->photometric = 8;
    page->bitsPerPixel = 1;
    page->fileLength = 16 + 12;
    PaletteEntry palette[PALETTE_ENTRIES] = {};
    ASSERT_EQ(readColorMapOfFile(file.path, page.get(), palette, false), FLT_OK);
    EXPECT_EQ(palette[0].red, 254);
    EXPECT_EQ(palette[0].green, 255);
    EXPECT_EQ(palette[0].blue, 254);
    EXPECT_EQ(palette[1].red, 47);
    EXPECT_EQ(palette[1].green, 47);
    EXPECT_EQ(palette[1].blue, 47);
}

// offset and fileLength move the map out of bounds; the three fault fields go to hostInjectFault,
// which is skipped when faultKind is -1.
struct ColorMapFailure {
    const char* name;
    uint32_t offset;        /* colorMapOffset */
    int32_t fileLength;     /* as the page records it; 0: the real length */
    int faultKind;          /* -1: none */
    int faultCall;
    int shortBy;
    FilterResult expected;
};

class ColorMapFailures : public ::testing::TestWithParam<ColorMapFailure> {};

TEST_P(ColorMapFailures, ReportsTheCodeAndLeavesThePaletteAlone)
{
    const ColorMapFailure& c = GetParam();
    std::vector<uint16_t> values(3 * 16, 0x1234);
    TempFile file(".bin");
    const std::vector<uint8_t> bytes = colorMapBytes(false, values);
    ASSERT_TRUE(file.write(bytes));
    auto page = zeroedPage();
    page->colorMapOffset = c.offset;
    page->colorMapCount = 48;
    page->colorCount = 16;
    page->photometric = 3;
    page->bitsPerPixel = 4;
    page->fileLength = c.fileLength ? c.fileLength : (int32_t)bytes.size();

    ScopedFaultReset faults;
    int32_t handle = hostOpen(file.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    ASSERT_GE(handle, 0);
    // Taken with the file open and before a fault is set, so the open handle counts on both sides
    // and the fault meets readColorMapValues, not the setup.
    HostSnapshot before = takeHostSnapshot();
    PaletteEntry palette[PALETTE_ENTRIES] = {};
    if (c.faultKind >= 0) hostInjectFault(c.faultKind, c.faultCall, c.shortBy);
    EXPECT_EQ(readColorMapValues(handle, 'I', page.get()), c.expected);
    // Cleared before the snapshot comparison and hostClose, so that a leftover fault cannot affect
    // them.
    hostClearFaults();
    EXPECT_TRUE(hostUnchangedSince(before));
    hostClose(handle);
    for (int i = 0; i < PALETTE_ENTRIES; i++)
        ASSERT_EQ(palette[i].red | palette[i].green | palette[i].blue | palette[i].reserved, 0) << i;
    EXPECT_EQ(page->colorCount, 16);
}

// The file has 16 + 96 = 112 bytes, and offset 20 needs 116. 0xFFFFFFF0 + 96 wraps to 80 in 32
// bits and would seem to lie inside the file, so the range check must not rely on a 32-bit sum.
// map_past_recorded_length fails on the page's 100 although the real file holds the whole map.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorMapFailures,
    ::testing::Values(
        ColorMapFailure{"map_past_end_of_file", 20, 0, -1, 0, 0, FLT_READ_FAILED},
        ColorMapFailure{"offset_far_beyond_file", 0xFFFFFFF0u, 0, -1, 0, 0, FLT_READ_FAILED},
        ColorMapFailure{"short_read", 16, 0, HOST_FAULT_READ, 1, 10, FLT_READ_FAILED},
        ColorMapFailure{"failed_read", 16, 0, HOST_FAULT_READ, 1, 0, FLT_READ_FAILED},
        ColorMapFailure{"failed_seek", 16, 0, HOST_FAULT_SEEK, 1, 0, FLT_SEEK_FAILED},
        ColorMapFailure{"no_memory", 16, 0, HOST_FAULT_ALLOC, 1, 0, FLT_NO_MEMORY},
        /* The page claims a shorter file than the map needs. */
        ColorMapFailure{"map_past_recorded_length", 16, 100, -1, 0, 0, FLT_READ_FAILED}),
    [](const ::testing::TestParamInfo<ColorMapFailure>& info) { return std::string(info.param.name); });

}  // namespace
