/* The host-side raw IFD walk: where a chain ends and why, on small chains
 * made in code (both byte orders), and the tags it reads of a page. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostside/raw_ifd.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "vxhost.h"

namespace
{

/* A chain of `pages` small grey pages, each 4x2; the file ends well past
 * the last IFD (the filter's last-64-bytes rule does not apply). */
TiffBuilder chain(char order, int pages)
{
    TiffBuilder tiff(order);
    for (int i = 0; i < pages; i++)
        tiff.addPage().simplePage(4, 2);
    tiff.padEnd(128);
    return tiff;
}

// The defaults are what a walk that never started reports: started 0, no pages, and a stop of -1
// rather than a reason given by the walk.
struct WalkOutcome {
    FilterResult started = 0;
    int32_t pages = 0;
    int32_t stop = -1;
};

// Runs one chain from start to end: the bytes go to a temporary file, since the walk reads through
// a host handle, and page and stop are then taken from the walk itself.
WalkOutcome walkAll(const std::vector<uint8_t>& bytes)
{
    WalkOutcome out;
    TempFile file;
    if (!file.write(bytes))
        return out;
    int32_t handle = hostOpen(file.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0)
        return out;
    RawIfdWalk walk;
    out.started = rawIfdStart(&walk, handle);
    if (out.started == 1) {
        // The walk holds its own position, so the body stays empty. Any answer but 1 ends the
        // loop, and a looping chain ends only because the walk notices the cycle.
        while (rawIfdNext(&walk) == 1) {
        }
        out.pages = walk.page;
        out.stop = walk.stop;
    }
    hostClose(handle);
    return out;
}

TEST(RawIfdWalk, SaysWhereAndWhyEveryChainEnds)
{
    // When started is not 1, only that field is compared; such cases carry 0 pages and a stop of
    // -1 to match the defaults of WalkOutcome.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        FilterResult started;
        int32_t pages;
        int32_t stop;
    };
    std::vector<Case> cases;
    for (char order : {'I', 'M'}) {
        std::string o(1, order);
        cases.push_back({"three pages", chain(order, 3).build(), 1, 3, RAW_STOP_END});
        // Builder pages count from 0, so selectPage(1) is the second IFD. Both IFDs are counted
        // before its link back to the first is reported.
        cases.push_back({"second IFD links back to the first",
                         chain(order, 2).selectPage(1).nextIfdToPage(0).build(), 1, 2,
                         RAW_STOP_CYCLE});
        cases.push_back({"IFD links to itself", chain(order, 1).nextIfdToPage(0).build(), 1, 1,
                         RAW_STOP_CYCLE});
        cases.push_back({"link past the end", chain(order, 1).nextIfd(1000000).build(), 1, 1,
                         RAW_STOP_OUTSIDE_FILE});
        // Offset 5 lies inside the eight-byte TIFF header, where no IFD can be. It counts as the
        // end of the chain, not as a link outside the file, so the second page is never reached.
        cases.push_back({"link below the header's end",
                         chain(order, 2).selectPage(0).nextIfd(5).build(), 1, 1, RAW_STOP_END});
        // 60000 entries of 12 bytes need 720000 bytes, far more than the file has. The page that
        // cannot be read is not counted, which leaves 1.
        cases.push_back({"second IFD's entries run past the end",
                         chain(order, 2).selectPage(1).entryCount(60000).build(), 1, 1,
                         RAW_STOP_UNREADABLE});
        // The same damage in the first IFD makes the start itself answer 0, so there is no stop
        // reason to compare.
        cases.push_back({"first IFD's entries run past the end",
                         chain(order, 1).entryCount(60000).build(), 0, 0, -1});
        cases.push_back({"version 43", chain(order, 1).version(43).build(), 0, 0, -1});
    }
    /* A loop that starts after the pages compared exactly. */
    cases.push_back({"loop back after 70 pages",
                     chain('I', 80).selectPage(79).nextIfdToPage(70).build(), 1, 80,
                     RAW_STOP_CYCLE});
    for (const Case& c : cases) {
        WalkOutcome got = walkAll(c.bytes);
        EXPECT_EQ(got.started, c.started) << c.name;
        if (c.started != 1)
            continue;
        if (c.pages <= RAW_IFD_VISITED_EXACT) {
            EXPECT_EQ(got.pages, c.pages) << c.name;
        } else {
            /* Brent's method notices the loop within twice its length. */
            EXPECT_GE(got.pages, c.pages) << c.name;
            // Indexes 70 to 79 form a loop of 10 pages, so any count from 80 to 100 passes.
            EXPECT_LE(got.pages, c.pages + 2 * 10) << c.name;
        }
        EXPECT_EQ(got.stop, c.stop) << c.name;
    }
}

TEST(RawIfdWalk, FindsTagsAndTheirFirstValueInEitherByteOrder)
{
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        tiff.addPage().simplePage(4, 2);
        // Width 5 against the first page's 4 shows which IFD is being read, and the three samples
        // give BitsPerSample three values.
        tiff.addPage().simplePage(5, 3, 8, 3, 2).shorts(338, {2});
        std::vector<uint8_t> bytes = tiff.padEnd(128).build();
        TempFile file;
        ASSERT_TRUE(file.write(bytes));
        int32_t handle = hostOpen(file.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
        ASSERT_GE(handle, 0);
        RawIfdWalk walk;
        ASSERT_EQ(rawIfdStart(&walk, handle), 1);
        // rawIfdWalkTo counts pages from 1, unlike the builder's selectPage, so 2 is the second
        // page added.
        ASSERT_EQ(rawIfdWalkTo(&walk, 2), 1);
        RawIfdEntry entry;
        uint32_t value = 0;
        ASSERT_EQ(rawIfdFindTag(&walk, 256, &entry), 1) << order;
        ASSERT_EQ(rawIfdFirstValue(&walk, &entry, &value), 1);
        EXPECT_EQ(value, 5u) << order;
        ASSERT_EQ(rawIfdFindTag(&walk, 258, &entry), 1); /* three SHORTs, held at an offset */
        EXPECT_EQ(entry.count, 3u);
        ASSERT_EQ(rawIfdFirstValue(&walk, &entry, &value), 1);
        EXPECT_EQ(value, 8u) << order;
        ASSERT_EQ(rawIfdFindTag(&walk, 338, &entry), 1);
        ASSERT_EQ(rawIfdFirstValue(&walk, &entry, &value), 1);
        // A single SHORT sits in the first two bytes of the entry's four-byte value field in both
        // byte orders. Read as a LONG in an MM file it would come out as 131072, not 2.
        EXPECT_EQ(value, 2u) << order;
        // A tag the IFD lacks gives 0, which is a plain answer and leaves the walk usable for the
        // calls below.
        EXPECT_EQ(rawIfdFindTag(&walk, 320, &entry), 0);
        uint16_t tags[16];
        int32_t count = 0;
        ASSERT_EQ(rawIfdTagNumbers(&walk, tags, 16, &count), 1);
        ASSERT_EQ(count, 8); /* simplePage: five tags and the two of its strip; ExtraSamples */
        EXPECT_EQ(tags[0], 256);
        EXPECT_EQ(tags[count - 1], 338);
        ASSERT_EQ(rawIfdTagNumbers(&walk, tags, 2, &count), 1);
        EXPECT_EQ(count, 8) << "the count is the IFD's, whatever the room";
        EXPECT_EQ(rawIfdWalkTo(&walk, 3), 0);
        EXPECT_EQ(walk.stop, RAW_STOP_END);
        hostClose(handle);
    }
}

} // namespace
