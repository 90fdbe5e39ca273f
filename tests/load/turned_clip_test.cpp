/* A clip of a page the load turns or mirrors gathers only the stored rows
 * the clip shows: under a memory limit that the whole page's working
 * bitmaps pass, the clip loads, and the rows delivered are the clip's rows
 * of the upright page (libtiff's decode, turned here), each with its own
 * row index. */
#include <gtest/gtest.h>

#include "tests/load/driver_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace {

const uint32_t kWidth = 3001, kHeight = 2203; /* stored: 6.6 MB a bitmap */
const uint64_t kRoom = (uint64_t)4 << 20;

/* Upright pixel (x, y) of a stored 8-bit page by its Orientation. */
uint8_t uprightPixel(const std::vector<uint8_t>& stored, int orientation, int x, int y)
{
    const int w = (int)kWidth, h = (int)kHeight;
    int row = y, column = x;
    switch (orientation) {
    case 2: column = w - 1 - x; break;
    case 3: row = h - 1 - y; column = w - 1 - x; break;
    case 4: row = h - 1 - y; break;
    case 5: row = x; column = y; break;
    case 6: row = h - 1 - x; column = y; break;
    case 7: row = h - 1 - x; column = w - 1 - y; break;
    case 8: row = x; column = w - 1 - y; break;
    default: break;
    }
    return stored[(size_t)row * kWidth + (size_t)column];
}

struct TurnedClipCase {
    const char* name;
    int orientation;
    bool tiled;
    int left, top, width, height; /* on the upright page */
};

const TurnedClipCase kCases[] = {
    {"MirroredInside", 2, false, 1001, 1500, 97, 80},
    {"HalfTurnInside", 3, false, 13, 7, 200, 41},
    {"BottomUpInside", 4, false, 2900, 2100, 50, 50},
    {"TransposedInside", 5, false, 1234, 2100, 100, 80},
    {"QuarterClockwiseInside", 6, false, 1234, 2100, 101, 79},
    {"QuarterClockwiseTopLeft", 6, false, 0, 0, 9, 1},
    {"QuarterClockwisePastTheEdges", 6, false, 2150, 2950, 500, 500},
    {"TransverseInside", 7, false, 1237, 3, 64, 64},
    {"TransverseRightEdge", 7, false, 2195, 1000, 8, 10},
    {"QuarterCounterClockwiseInside", 8, false, 5, 2999, 33, 2},
    {"QuarterCounterClockwisePastTheEdges", 8, false, 2200, 2990, 40, 40},
    {"TiledQuarterClockwise", 6, true, 300, 700, 120, 90},
    {"TiledQuarterCounterClockwise", 8, true, 1601, 17, 35, 300},
};

class TurnedClip : public ::testing::TestWithParam<TurnedClipCase> {
protected:
    void TearDown() override { hostSetMemoryLimit(0); }
};

TEST_P(TurnedClip, GathersOnlyTheClipsRows)
{
    const TurnedClipCase& c = GetParam();
    TempFile file(".tif");
    PageSpec page;
    page.width = kWidth;
    page.height = kHeight;
    page.orientation = (uint16_t)c.orientation;
    if (c.tiled) {
        page.tileWidth = page.tileLength = 256;
    } else {
        page.rowsPerStrip = 64;
    }
    page.data = patternBytes((size_t)kWidth * kHeight, 91 + c.orientation);
    ASSERT_TRUE(writeTiffPages(file.path, {page}));
    const std::vector<uint8_t> stored = libtiffDecode(file.path);
    ASSERT_EQ(stored.size(), (size_t)kWidth * kHeight);
    const bool quarter = c.orientation >= 5;
    const int uprightWidth = quarter ? (int)kHeight : (int)kWidth;
    const int uprightHeight = quarter ? (int)kWidth : (int)kHeight;

    HostSnapshot before = takeHostSnapshot();
    hostSetMemoryLimit((uint64_t)before.stats.liveBytes + kRoom);
    RunOptions options;
    /* The whole page does not fit (orientation 4 needs no working bitmap). */
    if (c.orientation != 4) {
        LoadRun whole = runLoad(file.path, options);
        EXPECT_EQ(whole.result, FLT_NO_MEMORY);
    }
    options.clip = true;
    options.clipLeft = c.left;
    options.clipTop = c.top;
    options.clipWidth = c.width;
    options.clipHeight = c.height;
    LoadRun run = runLoad(file.path, options);
    hostSetMemoryLimit(0);
    ASSERT_EQ(run.result, FLT_OK);
    ASSERT_EQ(run.target.width, uprightWidth);
    ASSERT_EQ(run.target.height, uprightHeight);

    /* Bottom-up layouts deliver the stored rows: the host turns them. */
    const bool bottomUp = run.target.viewLayout == VIEW_BOTTOM_LEFT;
    const int right = std::min(c.left + c.width, uprightWidth);
    const int bottom = std::min(c.top + c.height, uprightHeight);
    std::vector<int> delivered((size_t)uprightHeight, 0);
    for (const Batch& b : run.batches) {
        for (int r = b.firstRow; r < b.firstRow + b.rowCount; r++) {
            ASSERT_TRUE(r >= 0 && r < uprightHeight) << "row " << r;
            delivered[(size_t)(bottomUp ? uprightHeight - 1 - r : r)]++;
        }
    }
    for (int y = 0; y < uprightHeight; y++) {
        const bool inClip = y >= c.top && y < bottom;
        ASSERT_EQ(delivered[(size_t)y], inClip ? 1 : 0) << "upright row " << y;
        if (!inClip)
            continue;
        const std::vector<uint8_t> row =
            runRow(run, bottomUp ? uprightHeight - 1 - y : y, (size_t)uprightWidth);
        for (int x = c.left; x < right; x++)
            ASSERT_EQ(row[(size_t)x], uprightPixel(stored, c.orientation, x, y))
                << "upright pixel " << x << "," << y;
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

INSTANTIATE_TEST_SUITE_P(Orientations, TurnedClip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TurnedClipCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
