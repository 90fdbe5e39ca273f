/* The row-callback contract of fltLoad: stopping, flags, batch order, target
 * depths and the page walk. */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/load/driver_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace {

// Describes a page of one 8-bit sample, or of one bit per pixel for compression 2, and fills it
// with a pattern that depends on the seed.
PageSpec greyPage(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint32_t seed,
                  uint16_t compression = 1)
{
    PageSpec s;
    s.width = width;
    s.height = height;
    s.rowsPerStrip = rowsPerStrip;
    s.compression = compression;
    if (compression == 2) {
        /* Modified Huffman pages are bilevel. */
        s.bitsPerSample = 1;
        s.photometric = 0;
    }
    // Comes last because specRowBytes works from the width and depth set above: 16 pixels take 16
    // bytes at 8 bits but 2 bytes at one bit.
    s.data = patternBytes(specRowBytes(s) * height, seed, true);
    return s;
}

// An answer of 0 must end the load after the batch that got it and come back as the result,
// distinct from the 1 of a complete load.
TEST(DriverCallback, StopOnFirstBatchReturnsZeroAndEndsTheLoad)
{
    // The TIFF codes for uncompressed, Modified Huffman, LZW and PackBits data, so that the stop
    // is tried on each decoding path.
    for (uint16_t compression : {1, 2, 5, 32773}) {
        SCOPED_TRACE(compression);
        TempFile file;
        ASSERT_TRUE(writeTiffPages(file.path, {greyPage(16, 40, 4, 1, compression)}));
        HostSnapshot before = takeHostSnapshot();
        RunOptions options;
        options.stopAtBatch = 0;
        options.stopValue = 0;
        LoadRun run = runLoad(file.path, options);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.batches.size(), 1u);
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

// A full run first shows how many batches the page gives; the second run then stops at the middle
// one. The position is thus taken from the load itself and not tied to a fixed batch size.
TEST(DriverCallback, NegativeAnswerOnAMiddleBatchIsReturnedWithoutLastBatch)
{
    for (uint16_t compression : {1, 2, 5, 32773}) {
        SCOPED_TRACE(compression);
        TempFile file;
        /* Strips of 4 rows, 40 rows: several batches. */
        ASSERT_TRUE(writeTiffPages(file.path, {greyPage(5000, 40, 4, 2, compression)}));
        HostSnapshot before = takeHostSnapshot();
        RunOptions options;
        LoadRun full = runLoad(file.path, options);
        ASSERT_EQ(full.result, 1);
        // With three batches or more the middle one is neither first nor last: 3 / 2 = 1, out of
        // indexes 0 to 2.
        ASSERT_GE(full.batches.size(), 3u);
        options.stopAtBatch = (int)full.batches.size() / 2;
        options.stopValue = -321;
        LoadRun run = runLoad(file.path, options);
        EXPECT_EQ(run.result, -321);
        // stopAtBatch is an index from 0 and the batch that gets the negative answer is recorded
        // too, hence the 1 added.
        EXPECT_EQ(run.batches.size(), (size_t)options.stopAtBatch + 1);
        for (const Batch& b : run.batches)
            EXPECT_EQ(b.flags & ROWS_LAST, 0u);
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

/* Every place rows can go (tiles, the plane bitmap, the rotation bitmap,
 * the flip adapter): a stop in the middle comes back unchanged and leaves
 * nothing behind. */
TEST(DriverCallback, StopIsReturnedUnchangedFromEveryOutput)
{
    // A tile of 0 keeps the page in strips; any other value is used as both tile width and tile
    // length.
    struct Case {
        const char* name;
        uint16_t compression, samples, planar, orientation;
        uint32_t tile;
        uint32_t optionFlags;
    };
    // The rotated page is loaded without LOAD_KEEP_ORIENTATION and the flipped and mirrored ones
    // with it, because the flag decides which output the rows take.
    const Case cases[] = {
        {"lzw_tiled", 5, 1, 1, 0, 16, 0},
        {"lzw_planar", 5, 3, 2, 0, 0, 0},
        {"packbits_rotated", 32773, 1, 1, 6, 0, 0},
        {"lzw_flipped", 5, 1, 1, 5, 0, LOAD_KEEP_ORIENTATION},
        {"mh_mirrored", 2, 1, 1, 2, 0, LOAD_KEEP_ORIENTATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pixel data made here fits a single-sample page only and is replaced below, once the
        // layout is final.
        PageSpec form = greyPage(48, 64, 4, 5, c.compression);
        form.samplesPerPixel = c.samples;
        form.planar = c.planar;
        form.orientation = c.orientation;
        if (c.samples == 3)
            form.photometric = 2;
        if (c.tile) {
            form.rowsPerStrip = 0;
            form.tileWidth = form.tileLength = c.tile;
        }
        // With planar 2 each sample has a plane of its own and specRowBytes covers one plane, so
        // the size is multiplied by the samples: 48 * 64 * 3 = 9216 bytes for lzw_planar.
        form.data = patternBytes(specRowBytes(form) * form.height * (c.planar == 2 ? c.samples : 1), 5, true);
        TempFile file;
        ASSERT_TRUE(writeTiffPages(file.path, {form}));
        HostSnapshot before = takeHostSnapshot();
        RunOptions options;
        options.optionFlags = c.optionFlags;
        // Uses the same optionFlags as the stopped run; otherwise the batch count could belong to
        // another output path.
        LoadRun full = runLoad(file.path, options);
        ASSERT_EQ(full.result, 1);
        ASSERT_GE(full.batches.size(), 3u);
        options.stopAtBatch = (int)full.batches.size() / 2;
        options.stopValue = -77;
        LoadRun run = runLoad(file.path, options);
        EXPECT_EQ(run.result, -77);
        EXPECT_EQ(run.batches.size(), (size_t)options.stopAtBatch + 1);
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

// Checks the batches as a sequence first, then compares the pixels they delivered with libtiff's
// decode of the same file.
TEST(DriverCallback, BatchesCoverTheImageInOrderWithFlags)
{
    TempFile file;
    // 50 rows in strips of 7 leave a last strip of one row (7 * 7 + 1), and a width of 33 is no
    // multiple of 4, so short strips and line padding are both in play.
    PageSpec page = greyPage(33, 50, 7, 3);
    ASSERT_TRUE(writeTiffPages(file.path, {page}));
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    ASSERT_TRUE(run.contextSeen);
    // The row the next batch must start at; a gap, an overlap or a batch out of order breaks the
    // equality.
    int32_t next = 0;
    for (size_t i = 0; i < run.batches.size(); i++) {
        const Batch& b = run.batches[i];
        EXPECT_EQ(b.firstRow, next);
        EXPECT_GE(b.rowCount, 1);
        EXPECT_EQ(b.flags & ROWS_BASE, ROWS_BASE);
        // Compared as two truth values, so the flag must be set on the batch at row 0 and clear on
        // the others. ROWS_LAST below works the same way.
        EXPECT_EQ((b.flags & ROWS_FIRST) != 0, b.firstRow == 0);
        EXPECT_EQ((b.flags & ROWS_LAST) != 0, b.firstRow + b.rowCount >= 50);
        next = b.firstRow + b.rowCount;
    }
    EXPECT_EQ(next, 50);
    std::vector<uint8_t> expected = libtiffDecode(file.path);
    // Guards the slicing below, which takes 33 bytes a row with no padding between rows.
    ASSERT_EQ(expected.size(), 33u * 50u);
    for (int y = 0; y < 50; y++)
        ASSERT_EQ(runRow(run, y, 33), std::vector<uint8_t>(expected.begin() + y * 33,
                                                           expected.begin() + (y + 1) * 33))
            << "row " << y;
}

TEST(DriverCallback, OneRowImageGetsOneBatchFlaggedFirstAndLast)
{
    for (uint16_t compression : {1, 2, 32773}) {
        SCOPED_TRACE(compression);
        TempFile file;
        PageSpec page = greyPage(20, 1, 0, 4, compression);
        if (compression == 2) {
            page.bitsPerSample = 1;
            page.photometric = 0;
            // Twenty pixels at one bit each fill (20 + 7) / 8 = 3 bytes, which is the whole
            // one-row page.
            page.data = patternBytes(3, 4);
        }
        ASSERT_TRUE(writeTiffPages(file.path, {page}));
        LoadRun run = runLoad(file.path);
        ASSERT_EQ(run.result, 1);
        ASSERT_EQ(run.batches.size(), 1u);
        // Compares the whole flag value, so a missing flag and an extra one both fail.
        EXPECT_EQ(run.batches[0].flags, 0x0Fu);
        EXPECT_EQ(run.batches[0].firstRow, 0);
        EXPECT_EQ(run.batches[0].rowCount, 1);
    }
}

// Stands in as the callback where the load must be refused before any row. ADD_FAILURE does not
// end the test, so it still has to return an answer.
int32_t VX_CALL neverCalled(void*, BitmapDesc*, uint8_t*, uint32_t, int32_t, int32_t, void*)
{
    ADD_FAILURE() << "callback called";
    return 1;
}

// The missing file name serves as a probe: a depth that passes runs into FLT_NO_FILE_NAME, and one
// that does not is reported first. The order of the two checks is therefore part of what is
// tested, and no file is needed.
TEST(DriverCallback, TargetDepthsOutsideTheAcceptedSetAreRefusedFirst)
{
    struct Case {
        int bits;
        FilterResult expected;
    };
    const Case cases[] = {
        {0, FLT_BAD_BITS_PER_PIXEL},  {9, FLT_BAD_BITS_PER_PIXEL},  {10, FLT_BAD_BITS_PER_PIXEL},
        {11, FLT_BAD_BITS_PER_PIXEL}, {13, FLT_BAD_BITS_PER_PIXEL}, {15, FLT_BAD_BITS_PER_PIXEL},
        {17, FLT_BAD_BITS_PER_PIXEL}, {23, FLT_BAD_BITS_PER_PIXEL}, {25, FLT_BAD_BITS_PER_PIXEL},
        {31, FLT_BAD_BITS_PER_PIXEL}, {33, FLT_BAD_BITS_PER_PIXEL}, {48, FLT_BAD_BITS_PER_PIXEL},
        {-1, FLT_BAD_BITS_PER_PIXEL},
        /* Accepted depths go on to the file name check. */
        {1, FLT_NO_FILE_NAME},  {4, FLT_NO_FILE_NAME},  {8, FLT_NO_FILE_NAME},
        {12, FLT_NO_FILE_NAME}, {16, FLT_NO_FILE_NAME}, {24, FLT_NO_FILE_NAME},
        {32, FLT_NO_FILE_NAME},
    };
    HostSnapshot before = takeHostSnapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BitmapDesc target;
        memset(&target, 0, sizeof target);
        target.width = 4;
        target.height = 4;
        target.bitsPerPixel = c.bits;
        // 16 bytes hold four pixels at 32 bits, the deepest accepted target, so the line length
        // suits the accepted depths.
        target.bytesPerLine = 16;
        static LoadRequest request;
        // The request is static and shared by the cases, so it is cleared each time to keep fields
        // from the previous call out.
        memset(&request, 0, sizeof request);
        request.fileName = nullptr;
        request.target = &target;
        request.callback = neverCalled;
        EXPECT_EQ(fltLoad(&request), c.expected);
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

TEST(DriverCallback, MissingFileIsAnOpenFailure)
{
    HostSnapshot before = takeHostSnapshot();
    RunOptions options;
    // Size and depth are set by hand, as there is no page to take them from.
    options.width = options.height = 4;
    options.bitsPerPixel = 8;
    LoadRun run = runLoad("/nonexistent/dir/none.tif", options);
    EXPECT_EQ(run.result, FLT_OPEN_FAILED);
    EXPECT_TRUE(hostUnchangedSince(before));
}

TEST(DriverCallback, PageBeyondTheLastLoadsTheLastPage)
{
    TempFile file;
    // Each page has its own width, so the width of the target tells which page was loaded.
    ASSERT_TRUE(writeTiffPages(file.path, {greyPage(10, 4, 0, 5), greyPage(12, 5, 0, 6),
                                           greyPage(14, 6, 0, 7)}));
    struct Case {
        int page;
        uint32_t width;
    };
    // Pages count from 1. Page 0 gives the first page just as 1 does, and 5 gives the third, the
    // last there is.
    for (Case c : {Case{0, 10}, Case{1, 10}, Case{2, 12}, Case{3, 14}, Case{5, 14}}) {
        SCOPED_TRACE(c.page);
        RunOptions options;
        options.page = c.page;
        LoadRun run = runLoad(file.path, options);
        ASSERT_EQ(run.result, 1);
        EXPECT_EQ(run.target.width, (int)c.width);
        // The same clamping is applied for libtiff, so that it decodes the page the load should
        // have chosen: 0 becomes 1 and 5 becomes 3.
        std::vector<uint8_t> expected = libtiffDecode(file.path, c.page < 1 ? 1 : c.page > 3 ? 3 : c.page);
        for (int y = 0; y < run.target.height; y++)
            ASSERT_EQ(runRow(run, y, c.width),
                      std::vector<uint8_t>(expected.begin() + y * c.width,
                                           expected.begin() + (y + 1) * c.width));
    }
}

}  // namespace
