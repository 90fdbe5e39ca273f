/* The decoding paths through fltLoad: uncompressed, Modified Huffman and
 * PackBits pages in strips and tiles, chunky and planar, compared with
 * libtiff's decode of the same file. */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

#include "tests/load/driver_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace {

/* libtiff's samples in the filter's delivered layout for the simple kinds:
 * chunky rows as they are, planar rows interleaved (8-bit samples). */
std::vector<uint8_t> expectedRow(const PageSpec& form, const std::vector<uint8_t>& decoded, int y)
{
    // For planar 2 this is the row of one plane, not of a whole pixel row: the planes lie one
    // after another in `decoded`, each `height` rows long.
    size_t rowBytes = specRowBytes(form);
    if (form.planar != 2)
        return std::vector<uint8_t>(decoded.begin() + y * rowBytes, decoded.begin() + (y + 1) * rowBytes);
    std::vector<uint8_t> row(form.width * form.samplesPerPixel);
    // Picks one byte per sample from each plane. With a 31 x 17 page, sample 1 of pixel 2 in row 1
    // comes from decoded[(17 + 1) * 31 + 2] = decoded[560] and goes to row[2 * 3 + 1] = row[7].
    for (uint32_t x = 0; x < form.width; x++)
        for (int p = 0; p < form.samplesPerPixel; p++)
            row[x * form.samplesPerPixel + p] = decoded[(p * form.height + y) * rowBytes + x];
    return row;
}

// One page to write and load. The values are positional in the table below, so a new field must be
// added to every row. tileWidth and tileLength of 0 mean strips, and rowsPerStrip of 0 in a strip
// page means a single strip; compression, photometric and planar are the TIFF tag values.
struct PathCase {
    const char* name;
    uint16_t compression;
    uint32_t width, height;
    uint16_t bits, samples, photometric, planar;
    uint32_t rowsPerStrip, tileWidth, tileLength;
    char byteOrder;
};

class DriverPath : public ::testing::TestWithParam<PathCase> {};

// Writes the page, decodes it once with libtiff and once with the filter, and compares them row by
// row. Only then does it look at how the rows were batched and whether the host's accounts are as
// before the load.
TEST_P(DriverPath, LoadsLibtiffsPixels)
{
    const PathCase& c = GetParam();
    PageSpec form;
    form.width = c.width;
    form.height = c.height;
    form.bitsPerSample = c.bits;
    form.samplesPerPixel = c.samples;
    form.photometric = c.photometric;
    form.planar = c.planar;
    form.compression = c.compression;
    form.rowsPerStrip = c.rowsPerStrip;
    form.tileWidth = c.tileWidth;
    form.tileLength = c.tileLength;
    // Separate planes each need their own full set of rows; in a chunky page specRowBytes already
    // covers all samples of a pixel.
    int planes = c.planar == 2 ? c.samples : 1;
    form.data = patternBytes(specRowBytes(form) * c.height * planes, c.width * 7 + c.height, true);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {form}, c.byteOrder));
    std::vector<uint8_t> decoded = libtiffDecode(file.path);
    ASSERT_FALSE(decoded.empty());
    // Taken after libtiff has finished, so that the comparison at the end covers the filter's load
    // alone.
    HostSnapshot before = takeHostSnapshot();
    hostResetPeak();
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    ASSERT_EQ(run.target.height, (int)c.height);
    for (uint32_t y = 0; y < c.height; y++) {
        std::vector<uint8_t> want = expectedRow(form, decoded, (int)y);
        // Just want.size() bytes are compared, so padding at the end of a stored row does not
        // count. The 45 pixel bilevel row is 6 bytes, and the 3 spare bits of its last byte are
        // compared too.
        ASSERT_EQ(runRow(run, (int)y, want.size()), want) << "row " << y;
    }
    /* Every row once, in increasing order, the last batch flagged. */
    int32_t next = 0;
    for (const Batch& b : run.batches) {
        // Planar pages are not held to gapless batches; for them the loop serves to find where the
        // last batch ends.
        if (c.planar != 2) {
            EXPECT_EQ(b.firstRow, next);
        }
        // A batch with firstRow 5 and rowCount 5 makes 10 the row the next one must start at.
        next = b.firstRow + b.rowCount;
    }
    EXPECT_EQ(next, (int32_t)c.height);
    EXPECT_NE(run.batches.back().flags & ROWS_LAST, 0u);
    EXPECT_TRUE(hostUnchangedSince(before));
}

// The sizes leave partial strips and tiles: 29 rows at 5 per strip give six strips, the last of 4
// rows, and 40 x 33 in 16 x 16 tiles gives 3 x 3 tiles with 8 columns used at the right and 1 row
// at the bottom. Names become part of the test names, so they must be unique and hold letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverPath,
    ::testing::Values(
        PathCase{"raw_grey8_strips", 1, 37, 29, 8, 1, 1, 1, 5, 0, 0, 'I'},
        PathCase{"raw_grey8_one_strip", 1, 37, 29, 8, 1, 1, 1, 0, 0, 0, 'M'},
        PathCase{"raw_bilevel", 1, 45, 20, 1, 1, 0, 1, 3, 0, 0, 'I'},
        PathCase{"raw_grey4", 1, 13, 9, 4, 1, 1, 1, 4, 0, 0, 'I'},
        PathCase{"raw_grey2", 1, 13, 9, 2, 1, 1, 1, 4, 0, 0, 'M'},
        PathCase{"raw_rgb24", 1, 31, 17, 8, 3, 2, 1, 4, 0, 0, 'I'},
        PathCase{"raw_rgb24_planar", 1, 31, 17, 8, 3, 2, 2, 4, 0, 0, 'M'},
        PathCase{"raw_rgb24_tiled", 1, 40, 33, 8, 3, 2, 1, 0, 16, 16, 'I'},
        PathCase{"raw_grey8_tile_wider_than_image", 1, 20, 12, 8, 1, 1, 1, 0, 64, 32, 'I'},
        PathCase{"raw_rgb_planar_tiled", 1, 40, 20, 8, 3, 2, 2, 0, 16, 16, 'I'},
        /* Strips of a row or a few, stored one after another, are read
         * together; wide rows are handed on from the read block. */
        PathCase{"raw_rgb24_one_row_strips", 1, 1400, 40, 8, 3, 2, 1, 1, 0, 0, 'I'},
        PathCase{"raw_rgb24_one_row_strips_padded_rows", 1, 1401, 40, 8, 3, 2, 1, 1, 0, 0, 'I'},
        PathCase{"raw_grey16_big_endian_one_row_strips", 1, 2100, 30, 16, 1, 1, 1, 1, 0, 0, 'M'},
        PathCase{"raw_grey8_wide_strips_of_three_rows", 1, 4100, 50, 8, 1, 1, 1, 3, 0, 0, 'I'},
        PathCase{"raw_bilevel_one_row_strips", 1, 45, 70, 1, 1, 0, 1, 1, 0, 0, 'M'},
        PathCase{"packbits_grey8_strips", 32773, 300, 41, 8, 1, 1, 1, 6, 0, 0, 'I'},
        PathCase{"packbits_grey8_one_strip", 32773, 300, 41, 8, 1, 1, 1, 0, 0, 0, 'M'},
        PathCase{"packbits_bilevel", 32773, 77, 30, 1, 1, 0, 1, 7, 0, 0, 'I'},
        PathCase{"packbits_rgb24", 32773, 50, 21, 8, 3, 2, 1, 5, 0, 0, 'I'},
        PathCase{"packbits_rgb24_planar", 32773, 50, 21, 8, 3, 2, 2, 5, 0, 0, 'I'},
        PathCase{"packbits_rgb24_planar_one_strip_each", 32773, 50, 21, 8, 3, 2, 2, 0, 0, 0, 'M'},
        PathCase{"packbits_grey8_tiled", 32773, 300, 70, 8, 1, 1, 1, 0, 32, 32, 'I'},
        PathCase{"packbits_rgb24_tiled", 32773, 40, 33, 8, 3, 2, 1, 0, 16, 16, 'M'},
        PathCase{"mh_one_strip", 2, 203, 60, 1, 1, 0, 1, 0, 0, 0, 'I'},
        PathCase{"mh_strips", 2, 203, 60, 1, 1, 0, 1, 8, 0, 0, 'M'}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

/* A bilevel page whose pattern has runs of every length. */
PageSpec mhPage(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint16_t fillOrder)
{
    PageSpec form;
    form.width = width;
    form.height = height;
    form.bitsPerSample = 1;
    form.photometric = 0;
    form.compression = 2;
    form.rowsPerStrip = rowsPerStrip;
    form.fillOrder = fillOrder;
    // The pattern depends on the page's size and not on strips or fill order, so pages of one size
    // made here hold the same pixels.
    form.data = patternBytes(specRowBytes(form) * height, width + height, true);
    return form;
}

// Pins the exact batching of this path, not just its pixels: a change that groups several rows
// into a batch fails here even if the image stays right.
TEST(DriverMh, OneStripOfHundredRowsIsDeliveredRowByRow)
{
    PageSpec form = mhPage(150, 100, 0, 0);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {form}));
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    // Must be an ASSERT, as the loop and the flag checks below index batches 0 to 99 directly.
    ASSERT_EQ(run.batches.size(), 100u);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(run.batches[i].firstRow, i);
        EXPECT_EQ(run.batches[i].rowCount, 1);
    }
    // Compared for equality, so an extra flag fails as well as a missing one; in particular the
    // first batch must not carry ROWS_LAST.
    EXPECT_EQ(run.batches[0].flags, ROWS_BASE | ROWS_FIRST);
    EXPECT_EQ(run.batches[99].flags, ROWS_BASE | ROWS_LAST);
    EXPECT_EQ(run.target.colorCount, 2);
    std::vector<uint8_t> decoded = libtiffDecode(file.path);
    // 150 pixels of one bit take 19 bytes, the last one partly used.
    for (int y = 0; y < 100; y++)
        ASSERT_EQ(runRow(run, y, 19), expectedRow(form, decoded, y)) << "row " << y;
}

TEST(DriverMh, FillOrderTwoDecodesToTheSameRows)
{
    // 0 gives one strip; 7 gives six strips for the 40 rows, the last of 5, so that decoding also
    // restarts at strip boundaries.
    for (uint32_t rowsPerStrip : {0u, 7u}) {
        SCOPED_TRACE(rowsPerStrip);
        PageSpec msb = mhPage(99, 40, rowsPerStrip, 1);
        PageSpec lsb = msb;
        lsb.fillOrder = 2;
        TempFile a, b;
        ASSERT_TRUE(writeTiffPages(a.path, {msb}));
        ASSERT_TRUE(writeTiffPages(b.path, {lsb}));
        ASSERT_NE(readFileBytes(a.path), readFileBytes(b.path));
        LoadRun first = runLoad(a.path);
        LoadRun second = runLoad(b.path);
        ASSERT_EQ(first.result, 1);
        ASSERT_EQ(second.result, 1);
        // With the two images equal, checking the rows of one of them against libtiff below
        // settles both. Each row of 99 pixels takes 13 bytes.
        EXPECT_EQ(first.image, second.image);
        std::vector<uint8_t> decoded = libtiffDecode(a.path);
        for (int y = 0; y < 40; y++)
            ASSERT_EQ(runRow(second, y, 13), expectedRow(msb, decoded, y)) << "row " << y;
    }
}

/* The file offset of tag `tag`'s values in the first IFD of a
 * little-endian file (the array of a StripOffsets entry). */
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // Reads four bytes, least significant first; `at + 3` must lie within `b`. The top byte is
    // widened before its shift because, as an int, 0x80 or more shifted by 24 would run into the
    // sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

// Rewrites the written file by hand so that its strips lie in the reverse of row order, then
// expects the rows unchanged. This holds only if the filter finds each strip through the offset
// table instead of reading on from the previous one.
TEST(DriverPackBits, StripsStoredOutOfOrderDecode)
{
    PageSpec form;
    form.width = 64;
    form.height = 30;
    form.rowsPerStrip = 4;
    form.compression = 32773;
    form.data = patternBytes(64 * 30, 41, true);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {form}));
    std::vector<uint8_t> bytes = readFileBytes(file.path);
    /* Append the strips again, last first, and point the table at them. */
    uint32_t ifd = le32(bytes, 4);
    uint16_t count = bytes[ifd] | (bytes[ifd + 1] << 8);
    uint32_t offsetsAt = 0, countsAt = 0, strips = 0;
    for (uint16_t i = 0; i < count; i++) {
        // The directory is a two-byte entry count followed by 12-byte entries: tag at 0, type at
        // 2, value count at 4, and the value or its file offset at 8.
        size_t e = ifd + 2 + 12 * i;
        uint16_t tag = bytes[e] | (bytes[e + 1] << 8);
        // 273 is StripOffsets and 279 below is StripByteCounts. Eight four-byte values do not fit
        // in the entry, so its last field is the offset of the array; the loop below steps through
        // both arrays in fours.
        if (tag == 273) {
            strips = le32(bytes, e + 4);
            offsetsAt = le32(bytes, e + 8);
        }
        if (tag == 279)
            countsAt = le32(bytes, e + 8);
    }
    // 30 rows at 4 per strip: seven full strips and one of 2 rows.
    ASSERT_EQ(strips, 8u);
    // Offsets and strip data are read from the untouched `bytes` while `moved` is changed, so no
    // strip is copied after being overwritten.
    std::vector<uint8_t> moved = bytes;
    // Strip 7 is appended first and strip 0 ends up last in the file. The byte counts stay valid
    // since the packed data is copied unchanged. The filler 0x80 is PackBits' no-operation code,
    // so an old copy would yield no pixels.
    for (int s = (int)strips - 1; s >= 0; s--) {
        uint32_t at = le32(bytes, offsetsAt + 4 * s), n = le32(bytes, countsAt + 4 * s);
        // The size before the insert is the offset the strip is about to get.
        uint32_t now = (uint32_t)moved.size();
        moved.insert(moved.end(), bytes.begin() + at, bytes.begin() + at + n);
        /* Overwrite the old copy so that only the new one can be read. */
        std::fill(moved.begin() + at, moved.begin() + at + n, 0x80);
        // Stores the new offset low byte first, as le32 reads it: 0x1234 becomes 34 12 00 00.
        for (int k = 0; k < 4; k++)
            moved[offsetsAt + 4 * s + k] = (uint8_t)(now >> (8 * k));
    }
    ASSERT_TRUE(writeFileBytes(file.path, moved));
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    for (int y = 0; y < 30; y++)
        ASSERT_EQ(runRow(run, y, 64), std::vector<uint8_t>(form.data.begin() + y * 64,
                                                           form.data.begin() + (y + 1) * 64))
            << "row " << y;
}

TEST(DriverPackBits, SixteenBitBigEndianSamplesArriveLittleEndian)
{
    // Only the 'M' file needs its samples swapped. PackBits works on bytes and not on samples, so
    // there the swap has to follow the unpacking.
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(order);
        for (uint16_t compression : {1, 32773}) {
            PageSpec form;
            form.width = 11;
            form.height = 6;
            form.bitsPerSample = 16;
            form.rowsPerStrip = 2;
            form.compression = compression;
            form.data = patternBytes(22 * 6, 42, true);
            TempFile file;
            ASSERT_TRUE(writeTiffPages(file.path, {form}, order));
            // Comparing this with the filter's little-endian rows therefore assumes a
            // little-endian host.
            std::vector<uint8_t> decoded = libtiffDecode(file.path);  /* host order */
            LoadRun run = runLoad(file.path);
            ASSERT_EQ(run.result, 1);
            EXPECT_EQ(run.target.colorOrder, PIXEL_GRAY);
            for (int y = 0; y < 6; y++)
                ASSERT_EQ(runRow(run, y, 22), expectedRow(form, decoded, y)) << "row " << y;
        }
    }
}

TEST(DriverPackBits, YcbcrTwoByTwoDeliversTwoRowsPerBatch)
{
    const uint32_t width = 10, height = 8;
    /* Data units of 2 x 2 luma, Cb, Cr. */
    std::vector<uint8_t> units;
    // Each unit is 6 bytes for 4 pixels, so the 5 x 4 units take 120 bytes where full RGB takes
    // 240. The values stay within a byte: the last unit has luma 160 to 169, Cb 140 and Cr 124.
    for (uint32_t uy = 0; uy < height / 2; uy++)
        for (uint32_t ux = 0; ux < width / 2; ux++) {
            for (int i = 0; i < 4; i++)
                units.push_back((uint8_t)(40 + 20 * uy + 15 * ux + 3 * i));
            // Cb changes only from left to right and Cr only from top to bottom, so swapped or
            // misplaced chroma shows up in the colours.
            units.push_back((uint8_t)(100 + 10 * ux));
            units.push_back((uint8_t)(160 - 12 * uy));
        }
    PageSpec form;
    form.width = width;
    form.height = height;
    form.bitsPerSample = 8;
    form.samplesPerPixel = 3;
    form.photometric = PHOTOMETRIC_YCBCR;
    form.compression = 32773;
    form.subsampleH = 2;
    form.subsampleV = 2;
    form.data = units;
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {form}));

    /* libtiff's own YCbCr to RGB. */
    TIFF* tif = TIFFOpen(file.path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint32_t> rgba(width * height);
    // Asks for the top row first, to match the order of the filter's rows; libtiff's plain RGBA
    // read starts at the bottom.
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0));
    TIFFClose(tif);

    HostSnapshot before = takeHostSnapshot();
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    ASSERT_EQ(run.target.bitsPerPixel, 24);
    // One row of units covers two pixel rows, so 8 rows arrive as 4 batches.
    ASSERT_EQ(run.batches.size(), height / 2);
    for (size_t i = 0; i < run.batches.size(); i++) {
        EXPECT_EQ(run.batches[i].firstRow, (int32_t)(2 * i));
        EXPECT_EQ(run.batches[i].rowCount, 2);
    }
    for (uint32_t y = 0; y < height; y++) {
        std::vector<uint8_t> row = runRow(run, (int)y, width * 3);
        for (uint32_t x = 0; x < width; x++) {
            uint32_t v = rgba[y * width + x];
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            // The delivered bytes are compared in the order red, green, blue. The margin of 2
            // allows for rounding, as the two conversions need not agree to the last step.
            EXPECT_NEAR(row[3 * x], (int)TIFFGetR(v), 2);
            EXPECT_NEAR(row[3 * x + 1], (int)TIFFGetG(v), 2);
            EXPECT_NEAR(row[3 * x + 2], (int)TIFFGetB(v), 2);
        }
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

// Bounds what the load adds to the host's memory. A strip here is 1024 * 3 * 16 = 49152 bytes
// unpacked and the limit is 314572, so several strips fit but a buffer for the whole image does
// not.
TEST(DriverPaths, StrippedLoadHoldsAStripAndABatchNotTheImage)
{
    for (uint16_t compression : {1, 5, 32773}) {
        SCOPED_TRACE(compression);
        PageSpec form;
        form.width = 1024;
        form.height = 1024;
        form.samplesPerPixel = 3;
        form.photometric = 2;
        form.rowsPerStrip = 16;
        form.compression = compression;
        form.data = patternBytes((size_t)1024 * 1024 * 3, 43, true);
        TempFile file;
        ASSERT_TRUE(writeTiffPages(file.path, {form}));
        // The peak is reset and the live bytes are read before the load, so their difference
        // afterwards is the growth the load caused, whatever was already allocated.
        hostResetPeak();
        HostStats start;
        hostGetStats(&start);
        LoadRun run = runLoad(file.path);
        ASSERT_EQ(run.result, 1);
        HostStats end;
        hostGetStats(&end);
        /* The image is 3 MiB; the load may hold well under a tenth of it. */
        EXPECT_LT(end.peakBytes - start.liveBytes, 3 * 1024 * 1024 / 10);
    }
}

}  // namespace
