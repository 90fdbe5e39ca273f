/* Orientations, with and without LOAD_KEEP_ORIENTATION, and the clip
 * rectangle. */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/load/driver_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace {

// Writes small grey pages with libtiff, loads them through runLoad, and checks the view layout,
// pixels and batches that arrive for the eight orientations and for clip rectangles. The expected
// rows are computed here from the stored pixels, by displayed when the loader is to apply the
// orientation and by storedRow when LOAD_KEEP_ORIENTATION leaves it to the viewer. The orientation
// page is 7 x 5, not square, so exchanged axes show in the size as well as in the pixels. The
// orientation tests also compare host snapshots around each load.
const int kW = 7, kH = 5;

/* The displayed image of a stored W x H grey image for each orientation
 * (TIFF 6.0: where stored row 0 and column 0 appear). */
std::vector<uint8_t> displayed(const std::vector<uint8_t>& s, int orientation, int* width, int* height)
{
    // Orientations 5 to 8 exchange the axes, so the displayed image is 5 wide and 7 high.
    bool swap = orientation >= 5;
    *width = swap ? kH : kW;
    *height = swap ? kW : kH;
    std::vector<uint8_t> d((size_t)kW * kH);
    for (int r = 0; r < kH; r++)
        for (int c = 0; c < kW; c++) {
            int x = 0, y = 0;
            // Maps stored row r, column c to its displayed place. The first stored pixel lands at
            // x = 4, y = 0 (top right) for orientation 6 and at x = 0, y = 6 (bottom left) for 8.
            switch (orientation) {
            case 1: x = c; y = r; break;
            case 2: x = kW - 1 - c; y = r; break;
            case 3: x = kW - 1 - c; y = kH - 1 - r; break;
            case 4: x = c; y = kH - 1 - r; break;
            case 5: x = r; y = c; break;
            case 6: x = kH - 1 - r; y = c; break;
            case 7: x = kH - 1 - r; y = kW - 1 - c; break;
            case 8: x = r; y = kW - 1 - c; break;
            }
            // The stride is the displayed width. For orientation 6, r = 1 and c = 2 give x = 3, y
            // = 2, so d[13] takes s[9].
            d[(size_t)y * *width + x] = s[(size_t)r * kW + c];
        }
    return d;
}

// Reversing bytes mirrors the row only because each pixel is exactly one byte.
std::vector<uint8_t> storedRow(const std::vector<uint8_t>& s, int r, bool mirrored)
{
    std::vector<uint8_t> row(s.begin() + r * kW, s.begin() + (r + 1) * kW);
    if (mirrored)
        std::reverse(row.begin(), row.end());
    return row;
}

// The default of 2 rows per strip cuts the five rows into strips of 2, 2 and 1, so a short last
// strip is covered. The file belongs to the caller and has to outlive the load.
std::string writeOriented(TempFile& file, int orientation, const std::vector<uint8_t>& data,
                          uint32_t rowsPerStrip = 2)
{
    PageSpec page;
    page.width = kW;
    page.height = kH;
    page.orientation = (uint16_t)orientation;
    page.rowsPerStrip = rowsPerStrip;
    page.data = data;
    EXPECT_TRUE(writeTiffPages(file.path, {page}));
    return file.path;
}

/* Without LOAD_KEEP_ORIENTATION the host receives the displayed image:
 * rows of the bottom-up layout for orientations 3 and 4 (VIEW_BOTTOM_LEFT),
 * else top-down. */
TEST(DriverOrientation, WithoutKeepTheDisplayedImageArrives)
{
    std::vector<uint8_t> stored = patternBytes((size_t)kW * kH, 31);
    for (int orientation = 1; orientation <= 8; orientation++) {
        SCOPED_TRACE(orientation);
        TempFile file;
        writeOriented(file, orientation, stored);
        // Taken once the file is written, so the comparison at the end of the loop covers just the
        // query and the load.
        HostSnapshot before = takeHostSnapshot();
        LoadRun run = runLoad(file.path);
        ASSERT_EQ(run.result, 1);
        int width = 0, height = 0;
        std::vector<uint8_t> want = displayed(stored, orientation, &width, &height);
        ASSERT_EQ(run.target.width, width);
        ASSERT_EQ(run.target.height, height);
        // Orientation 3 puts stored row 0 at displayed row 4. Rows can thus stay in file order
        // under a bottom-up layout, with only the pixels inside each row mirrored.
        bool bottomUp = orientation == 3 || orientation == 4;
        EXPECT_EQ(run.target.viewLayout, bottomUp ? VIEW_BOTTOM_LEFT : VIEW_TOP_LEFT);
        for (int y = 0; y < height; y++) {
            // In the bottom-up layout run row 0 is compared with displayed row 4.
            int displayRow = bottomUp ? height - 1 - y : y;
            EXPECT_EQ(runRow(run, y, width),
                      std::vector<uint8_t>(want.begin() + displayRow * width,
                                           want.begin() + (displayRow + 1) * width))
                << "row " << y;
        }
        if (orientation >= 5) {
            /* Rotated afterwards: one batch per row, in order. */
            ASSERT_EQ(run.batches.size(), (size_t)height);
            for (int i = 0; i < height; i++) {
                EXPECT_EQ(run.batches[i].firstRow, i);
                EXPECT_EQ(run.batches[i].rowCount, 1);
            }
            // Seven rows make seven batches, so the first and the last are different ones and each
            // carries just its own marker.
            EXPECT_EQ(run.batches.front().flags, ROWS_BASE | ROWS_FIRST);
            EXPECT_EQ(run.batches.back().flags, ROWS_BASE | ROWS_LAST);
        }
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

/* With LOAD_KEEP_ORIENTATION the stored layout arrives with its view code:
 * mirrored rows for 2 and 3, reversed row order for 5 and 7. */
TEST(DriverOrientation, WithKeepTheStoredLayoutArrivesWithItsViewLayout)
{
    // `mirrored` means the pixels of each row arrive reversed; `reversed` means the rows arrive in
    // the opposite order to the file.
    struct Case {
        int orientation;
        int viewLayout;
        bool mirrored;
        bool reversed;
    };
    // Two orientations share each view code, so one of the two has to be rearranged to fit it.
    // Flipping the rows of 5 (x = r, y = c) gives x = 4 - r, y = c, which is orientation 6; in the
    // same way 7 becomes 8, while mirroring turns 2 into 1 and 3 into 4.
    const Case cases[] = {
        {1, VIEW_TOP_LEFT, false, false},    {2, VIEW_TOP_LEFT, true, false},
        {3, VIEW_BOTTOM_LEFT, true, false},  {4, VIEW_BOTTOM_LEFT, false, false},
        {5, VIEW_RIGHT_TOP, false, true},    {6, VIEW_RIGHT_TOP, false, false},
        {7, VIEW_LEFT_BOTTOM, false, true},  {8, VIEW_LEFT_BOTTOM, false, false},
    };
    std::vector<uint8_t> stored = patternBytes((size_t)kW * kH, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        TempFile file;
        // One row per strip spreads the five rows over five strips, which gives the batch order
        // check below something to compare.
        writeOriented(file, c.orientation, stored, 1);
        HostSnapshot before = takeHostSnapshot();
        RunOptions options;
        options.optionFlags = LOAD_KEEP_ORIENTATION;
        LoadRun run = runLoad(file.path, options);
        ASSERT_EQ(run.result, 1);
        // The stored size is kept even for 5 to 8, where the displayed size would be 5 x 7.
        ASSERT_EQ(run.target.width, kW);
        ASSERT_EQ(run.target.height, kH);
        EXPECT_EQ(run.target.viewLayout, c.viewLayout);
        for (int y = 0; y < kH; y++)
            EXPECT_EQ(runRow(run, y, kW), storedRow(stored, c.reversed ? kH - 1 - y : y, c.mirrored))
                << "row " << y;
        /* Straight through: batches in file order; flipped: reverse order. */
        ASSERT_FALSE(run.batches.empty());
        // The comparisons are strict, so a batch that repeats a start row fails too.
        for (size_t i = 1; i < run.batches.size(); i++) {
            if (c.reversed)
                EXPECT_LT(run.batches[i].firstRow, run.batches[i - 1].firstRow);
            else
                EXPECT_GT(run.batches[i].firstRow, run.batches[i - 1].firstRow);
        }
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

TEST(DriverClip, StripedPageDeliversExactlyTheClippedRows)
{
    PageSpec page;
    page.width = 9;
    page.height = 100;
    // With 8 rows per strip the clip of rows 10 to 19 starts inside strip 8-15 and ends inside
    // strip 16-23, so both have to be trimmed.
    page.rowsPerStrip = 8;
    page.data = patternBytes(9 * 100, 33);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}));
    RunOptions options;
    options.clip = true;
    options.clipLeft = 0;
    options.clipTop = 10;
    options.clipWidth = 9;
    options.clipHeight = 10;
    LoadRun run = runLoad(file.path, options);
    ASSERT_EQ(run.result, 1);
    // Built from the batches and not from the image, where an undelivered row would merely read as
    // zeros.
    std::vector<bool> seen(100, false);
    for (const Batch& b : run.batches)
        for (int r = b.firstRow; r < b.firstRow + b.rowCount; r++)
            seen[r] = true;
    for (int y = 0; y < 100; y++) {
        // Checks both directions: rows of the clip must arrive, and rows outside it must not.
        EXPECT_EQ(seen[y], y >= 10 && y < 20) << "row " << y;
        if (y >= 10 && y < 20) {
            EXPECT_EQ(runRow(run, y, 9), std::vector<uint8_t>(page.data.begin() + y * 9,
                                                              page.data.begin() + (y + 1) * 9));
        }
    }
}

TEST(DriverClip, OrientationThreeClipsTheMirroredRows)
{
    PageSpec page;
    page.width = 6;
    page.height = 100;
    page.rowsPerStrip = 16;
    page.orientation = 3;
    page.data = patternBytes(6 * 100, 34);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}));
    RunOptions options;
    options.optionFlags = LOAD_KEEP_ORIENTATION;
    options.clip = true;
    // The clip counts displayed rows from the top. Orientation 3 shows displayed row y as stored
    // row 99 - y, so displayed 10 to 29 are stored rows 89 down to 70.
    options.clipTop = 10;
    options.clipHeight = 20;
    options.clipWidth = 6;
    LoadRun run = runLoad(file.path, options);
    ASSERT_EQ(run.result, 1);
    std::vector<bool> seen(100, false);
    for (const Batch& b : run.batches)
        for (int r = b.firstRow; r < b.firstRow + b.rowCount; r++)
            seen[r] = true;
    for (int y = 0; y < 100; y++) {
        EXPECT_EQ(seen[y], y >= 70 && y < 90) << "row " << y;
        if (seen[y]) {
            std::vector<uint8_t> want(page.data.begin() + y * 6, page.data.begin() + (y + 1) * 6);
            // Orientation 3 also reverses left and right, so each delivered row is the mirrored
            // stored row.
            std::reverse(want.begin(), want.end());
            EXPECT_EQ(runRow(run, y, 6), want) << "row " << y;
        }
    }
}

TEST(DriverClip, ClipIsIgnoredOnCompressedPages)
{
    // LZW and PackBits.
    for (uint16_t compression : {5, 32773}) {
        SCOPED_TRACE(compression);
        PageSpec page;
        page.width = 6;
        page.height = 40;
        page.rowsPerStrip = 8;
        page.compression = compression;
        page.data = patternBytes(6 * 40, 35, true);
        TempFile file;
        ASSERT_TRUE(writeTiffPages(file.path, {page}));
        RunOptions options;
        options.clip = true;
        options.clipTop = 10;
        options.clipHeight = 5;
        options.clipWidth = 6;
        LoadRun run = runLoad(file.path, options);
        ASSERT_EQ(run.result, 1);
        int rows = 0;
        for (const Batch& b : run.batches)
            rows += b.rowCount;
        // All 40 rows are counted although the clip asks for 5. Together with the pixel check
        // below, this rules out a row sent twice in place of another.
        EXPECT_EQ(rows, 40);
        for (int y = 0; y < 40; y++)
            EXPECT_EQ(runRow(run, y, 6), std::vector<uint8_t>(page.data.begin() + y * 6,
                                                              page.data.begin() + (y + 1) * 6));
    }
}

TEST(DriverClip, TiledPageDeliversTheTileRowsThatMeetTheClip)
{
    PageSpec page;
    page.width = 40;
    page.height = 64;
    // Width 40 needs three tiles across, the last with only 8 used columns.
    page.tileWidth = 16;
    page.tileLength = 16;
    page.data = patternBytes(40 * 64, 36);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}));
    RunOptions options;
    options.clip = true;
    options.clipTop = 20;
    options.clipHeight = 8;
    options.clipWidth = 40;
    LoadRun run = runLoad(file.path, options);
    ASSERT_EQ(run.result, 1);
    // Clip rows 20 to 27 lie wholly in the second row of tiles, so a single batch covers stored
    // rows 16 to 31.
    ASSERT_EQ(run.batches.size(), 1u);
    EXPECT_EQ(run.batches[0].firstRow, 16);
    EXPECT_EQ(run.batches[0].rowCount, 16);
    for (int y = 16; y < 32; y++) {
        std::vector<uint8_t> want(page.data.begin() + y * 40, page.data.begin() + (y + 1) * 40);
        // Batches keep the full tile height, but rows 16 to 19 and 28 to 31 lie outside the clip
        // and arrive as zeros.
        if (y < 20 || y >= 28)
            want.assign(40, 0);
        EXPECT_EQ(runRow(run, y, 40), want) << "row " << y;
    }
}

}  // namespace
