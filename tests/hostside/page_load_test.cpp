/* The host-side page load: a page described, its target prepared and its
 * rows kept in the target's storage hold what libtiff decodes (through the
 * load oracle); a page past the chain's end is the last page reached; the
 * tag query asks type and count first and sizes the values' buffer from
 * them; nothing is left behind. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "hostside/tag_values.h"
#include "tests/support/filter_info.h"
#include "tests/support/oracle_page.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"

namespace
{

bool sameLiveCounts(const HostStats& a, const HostStats& b)
{
    return a.liveBlocks == b.liveBlocks && a.openHandles == b.openHandles &&
           a.liveBitmaps == b.liveBitmaps && a.livePalettes == b.livePalettes;
}

/* The stored rows as the oracle's comparison takes them. */
FilterImage storedImage(PageLoad* load)
{
    FilterImage image;
    image.target = load->target;
    const BitmapDesc& t = load->target;
    image.rows.resize((size_t)t.height * t.bytesPerLine);
    image.delivered.assign((size_t)t.height, 1);
    for (int32_t y = 0; y < t.height; y++)
        hostGetBitmapRow(&load->target, image.rows.data() + (size_t)y * t.bytesPerLine, y,
                         t.bytesPerLine);
    if (t.palette) {
        int32_t count = 0;
        const PaletteEntry* entries = hostPaletteEntries(t.palette, &count);
        if (entries)
            image.palette.assign(entries, entries + 256);
    }
    return image;
}

TEST(PageLoad, RowsKeptInTheTargetAreLibtiffsPixels)
{
    const struct {
        const char* file;
        uint32_t flags;
    } cases[] = {
        {"jim___ah.tif", 0},  /* bilevel */
        {"fax2d.tif", 0},     /* Group 3 fax, rows may come as runs */
        {"jello.tif", 0},     /* palette */
        {"quad-tile.tif", 0}, /* tiled RGB */
        {"depth/flower-minisblack-16.tif", 0},
        {"oxford.tif", 0}, /* planar */
        {"cramps.tif", LOAD_KEEP_ORIENTATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        HostStats before, after;
        hostGetStats(&before);
        static PageLoad load;
        const std::string path = corpusPath(c.file); /* the load keeps the name */
        ASSERT_EQ(describePage(&load, linkedFilter(), path.c_str(), 1, c.flags), FLT_OK);
        ASSERT_EQ(prepareTarget(&load, TARGET_WITH_STORAGE), FLT_OK);
        setRowReceiver(&load, storeRowsInTarget, &load);
        EXPECT_EQ(runLoad(&load), FLT_OK);
        EXPECT_EQ(load.tally.contractBroken, 0);
        EXPECT_EQ(load.tally.rows, load.target.height);
        EXPECT_EQ(load.tally.lastBatches, 1);
        OracleImage want;
        std::string why;
        ASSERT_TRUE(oracleLoad(path, 1, c.flags, &want, &why)) << why;
        EXPECT_EQ(compareWithOracle(want, storedImage(&load)), "");
        releasePageLoad(&load);
        hostGetStats(&after);
        EXPECT_TRUE(sameLiveCounts(before, after));
    }
}

TEST(PageLoad, StepsReportWhatStopsThem)
{
    static PageLoad load;
    TiffBuilder two('I');
    two.addPage().simplePage(4, 2);
    two.addPage().simplePage(6, 3);
    TempFile file;
    ASSERT_TRUE(file.write(two.build()));

    /* Past the last page: the last page reached, as a host sees it. */
    ASSERT_EQ(describePage(&load, linkedFilter(), file.path.c_str(), 5, 0), FLT_OK);
    EXPECT_EQ(load.info.pageNumber, 2);
    EXPECT_EQ(load.info.width, 6);
    releasePageLoad(&load);

    EXPECT_EQ(describePage(&load, linkedFilter(), (file.path + ".missing").c_str(), 1, 0),
              FLT_OPEN_FAILED);
    releasePageLoad(&load);

    TiffBuilder empty('I');
    empty.addPage().simplePage(4, 2).shorts(256, {0});
    TempFile noPixels;
    ASSERT_TRUE(noPixels.write(empty.build()));
    if (describePage(&load, linkedFilter(), noPixels.path.c_str(), 1, 0) == FLT_OK) {
        EXPECT_EQ(prepareTarget(&load, TARGET_WITH_STORAGE), FLT_INVALID_FILE);
    }
    releasePageLoad(&load);

    /* A target whose storage the host cannot give. */
    ASSERT_EQ(describePage(&load, linkedFilter(), file.path.c_str(), 1, 0), FLT_OK);
    hostInjectFault(HOST_FAULT_BITMAP, 1, 0);
    EXPECT_EQ(prepareTarget(&load, TARGET_WITH_STORAGE), FLT_NO_MEMORY);
    hostClearFaults();
    releasePageLoad(&load);
}

/* A host that loads the same page twice into one target (a reload) gets
 * the same rows and holds one palette, not two. */
TEST(PageLoad, ATargetLoadedAgainHoldsOnePalette)
{
    static PageLoad load;
    const std::string path = corpusPath("jello.tif");
    ASSERT_EQ(describePage(&load, linkedFilter(), path.c_str(), 1, 0), FLT_OK);
    ASSERT_EQ(prepareTarget(&load, TARGET_WITH_STORAGE), FLT_OK);
    setRowReceiver(&load, storeRowsInTarget, &load);
    HostStats first, second;
    ASSERT_EQ(runLoad(&load), FLT_OK);
    FilterImage once = storedImage(&load);
    hostGetStats(&first);
    ASSERT_EQ(runLoad(&load), FLT_OK);
    hostGetStats(&second);
    EXPECT_EQ(second.livePalettes, first.livePalettes);
    EXPECT_EQ(load.tally.rows, load.target.height);
    EXPECT_EQ(storedImage(&load).rows, once.rows);
    releasePageLoad(&load);
}

/* The storing callback keeps plain and run-length batches in the target's
 * rows, and refuses batches that break the callback's contract. */
TEST(PageLoad, StoredBatchesAndBrokenContracts)
{
    static PageLoad load;
    TiffBuilder bilevel('I');
    bilevel.addPage().simplePage(20, 3, 1, 1, 0);
    TempFile file;
    ASSERT_TRUE(file.write(bilevel.build()));
    ASSERT_EQ(describePage(&load, linkedFilter(), file.path.c_str(), 1, 0), FLT_OK);
    ASSERT_EQ(prepareTarget(&load, TARGET_WITH_STORAGE), FLT_OK);
    BitmapDesc* t = &load.target;
    ASSERT_EQ(t->bytesPerLine, 4);

    /* Row 0 plain; rows 1 and 2 as runs: 3 white, 5 black, 12 white; then all black. */
    uint8_t plain[4] = {0xA5, 0x0F, 0xF0, 0};
    EXPECT_EQ(storeRowsInTarget(&load, t, plain, ROWS_BASE | ROWS_FIRST, 0, 1, &load), 1);
    const uint8_t runs[] = {3, 0, 0, 0, 3, 0, 5, 0, 12, 0, 2, 0, 0, 0, 0, 0, 20, 0};
    EXPECT_EQ(
        storeRowsInTarget(&load, t, (uint8_t*)runs, ROWS_BASE | ROWS_RUNS | ROWS_LAST, 1, 2, &load),
        1);
    uint8_t row[4];
    const uint8_t want[3][3] = {{0xA5, 0x0F, 0xF0}, {0x1F, 0x00, 0x00}, {0xFF, 0xFF, 0xF0}};
    for (int32_t y = 0; y < 3; y++) {
        ASSERT_EQ(hostGetBitmapRow(t, row, y, 4), 4);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(row[i] & (i == 2 ? 0xF0 : 0xFF), want[y][i]) << y;
    }
    EXPECT_EQ(load.tally.batches, 2);
    EXPECT_EQ(load.tally.runRows, 2);
    EXPECT_EQ(load.tally.lastBatches, 1);
    EXPECT_EQ(load.tally.contractBroken, 0);

    const struct {
        const char* name;
        void* context;
        int32_t firstRow, rowCount;
    } broken[] = {
        {"past the last row", &load, 2, 2},
        {"before the first row", &load, -1, 1},
        {"no rows", &load, 0, 0},
        {"another context", nullptr, 0, 1},
    };
    for (const auto& b : broken) {
        load.tally.contractBroken = 0;
        EXPECT_EQ(storeRowsInTarget(b.context, t, plain, ROWS_BASE, b.firstRow, b.rowCount, &load),
                  FLT_BAD_REQUEST)
            << b.name;
        EXPECT_EQ(load.tally.contractBroken, 1) << b.name;
    }
    releasePageLoad(&load);
}

/* A stand-in for fltGetTag that answers from one entry and records how it
 * was asked. */
struct FakeTag {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> bytes;
    int calls = 0, callsWithData = 0;
    bool dataBufferSeen = false;
};
FakeTag* gFake = nullptr;

FilterResult VX_CALL fakeGetTag(TagRequest* request)
{
    gFake->calls++;
    if (request->tag != gFake->tag)
        return 0;
    if (request->typeOut)
        *request->typeOut = gFake->type;
    if (request->countOut)
        *request->countOut = gFake->count;
    if (request->data) {
        gFake->callsWithData++;
        memcpy(request->data, gFake->bytes.data(), gFake->bytes.size());
    }
    return 1;
}

TEST(TagValues, TypeAndCountFirstThenTheValues)
{
    const FilterEntries fake = {nullptr, nullptr, fakeGetTag, nullptr};
    struct Case {
        const char* name;
        FakeTag answer;
        uint16_t asked;
        FilterResult result;
        std::vector<uint32_t> values;
    } cases[] = {
        {"three SHORTs", {258, 3, 3, {16, 0, 16, 0, 16, 0}}, 258, 1, {16, 16, 16}},
        {"one LONG", {256, 4, 1, {0x10, 0x27, 0, 0}}, 256, 1, {10000}},
        {"BYTE values", {338, 1, 2, {1, 2}}, 338, 1, {1, 2}},
        {"absent tag", {258, 3, 1, {8, 0}}, 262, 0, {}},
        {"floating-point type", {258, 11, 1, {0, 0, 0, 0}}, 258, 0, {}},
        {"more values than kept", {258, 3, TAG_VALUES_MAX + 1, {}}, 258, 0, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        gFake = &c.answer;
        TagValues got;
        EXPECT_EQ(queryTagValues(&fake, "page.tif", 1, FMT_TIFF, c.asked, &got), c.result);
        if (c.result != 1) {
            EXPECT_EQ(c.answer.callsWithData, 0);
            continue;
        }
        EXPECT_EQ(c.answer.calls, 2);
        EXPECT_EQ(c.answer.callsWithData, 1);
        EXPECT_EQ(got.count, c.values.size());
        for (size_t i = 0; i < c.values.size(); i++)
            EXPECT_EQ(got.values[i], c.values[i]);
    }
    const FilterEntries withoutTags = {nullptr, nullptr, nullptr, nullptr};
    TagValues none;
    EXPECT_EQ(queryTagValues(&withoutTags, "page.tif", 1, FMT_TIFF, 258, &none), 0);
    gFake = nullptr;
}

} // namespace
