/* Pages whose working bitmaps (the bitmap a page is turned in, the bitmap
 * planar pages are gathered in) cannot fit under the host's memory limit
 * fail at once with FLT_NO_MEMORY, before a row is decoded; pages whose
 * bitmaps fit, or that need none, load under the same limit. */
#include <gtest/gtest.h>

#include "tests/load/driver_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace {

/* 3000 x 3000 grey: 9 MB a bitmap, a few KB of LZW. */
const uint32_t kSide = 3000;
const uint64_t kRoom = (uint64_t)16 << 20;

struct WorkingMemoryCase {
    const char* name;
    uint16_t orientation;
    uint16_t samplesPerPixel;        /* 3: planar RGB */
    uint32_t optionFlags;
    FilterResult expected;
};

/* Turning by a quarter needs the page twice (18 MB); mirroring once
 * (9 MB); three planes of 9 MB are 27 MB; a kept orientation needs no
 * bitmap at all. */
const WorkingMemoryCase kCases[] = {
    {"QuarterTurnPastTheLimit", 8, 1, 0, FLT_NO_MEMORY},
    {"QuarterTurnKeptNeedsNoBitmap", 8, 1, LOAD_KEEP_ORIENTATION, FLT_OK},
    {"MirrorFitsUnderTheLimit", 3, 1, 0, FLT_OK},
    {"PlanarPlanesPastTheLimit", 1, 3, 0, FLT_NO_MEMORY},
};

class WorkingMemory : public ::testing::TestWithParam<WorkingMemoryCase> {
protected:
    void TearDown() override { hostSetMemoryLimit(0); }
};

TEST_P(WorkingMemory, FailsBeforeDecodingOrLoads)
{
    const WorkingMemoryCase& c = GetParam();
    TempFile file(".tif");
    PageSpec page;
    page.width = page.height = kSide;
    page.compression = 5;
    page.orientation = c.orientation;
    page.samplesPerPixel = c.samplesPerPixel;
    if (c.samplesPerPixel == 3) {
        page.photometric = 2;
        page.planar = 2;
    }
    page.rowsPerStrip = 256;
    page.data.assign((size_t)kSide * kSide * c.samplesPerPixel, 0);
    ASSERT_TRUE(writeTiffPages(file.path, {page}));

    HostSnapshot before = takeHostSnapshot();
    hostSetMemoryLimit((uint64_t)before.stats.liveBytes + kRoom);
    RunOptions options;
    options.optionFlags = c.optionFlags;
    LoadRun run = runLoad(file.path, options);
    hostSetMemoryLimit(0);

    EXPECT_EQ(run.result, c.expected);
    if (c.expected == FLT_NO_MEMORY)
        EXPECT_TRUE(run.batches.empty()) << "rows were decoded before the refusal";
    else
        EXPECT_FALSE(run.batches.empty());
    EXPECT_TRUE(hostUnchangedSince(before));
}

INSTANTIATE_TEST_SUITE_P(Limit, WorkingMemory, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WorkingMemoryCase>& info) {
                             return std::string(info.param.name);
                         });

/* A large PackBits page reads its strips in a large block; a host that
 * cannot give that block gets the load through the small one, the same
 * rows.  16 MB of grey decoded: the large block is 256 KB, past the room
 * left here, the small one (64 KB) within it. */
TEST(WorkingMemoryPackBits, ALargePageLoadsThroughTheSmallBlockWhenTheLargeDoesNotFit)
{
    TempFile file(".tif");
    PageSpec page;
    page.width = page.height = 4096;
    page.compression = 32773;
    page.rowsPerStrip = 64;
    page.data = patternBytes((size_t)4096 * 4096, 29, true);
    ASSERT_TRUE(writeTiffPages(file.path, {page}));
    const std::vector<uint8_t> expected = libtiffDecode(file.path);

    HostSnapshot before = takeHostSnapshot();
    hostSetMemoryLimit((uint64_t)before.stats.liveBytes + 192 * 1024);
    LoadRun run = runLoad(file.path);
    hostSetMemoryLimit(0);

    EXPECT_EQ(run.result, FLT_OK);
    EXPECT_TRUE(run.image == expected);
    EXPECT_TRUE(hostUnchangedSince(before));
}

} // namespace
