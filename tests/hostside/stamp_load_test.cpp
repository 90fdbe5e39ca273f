/* The host-side stamp query: fltGetStamp through the helper's information
 * and load calls keeps page 2 of files joined by tiffcp, row for row as a
 * page load of page 2 keeps it; a one-page file has no stamp and is never
 * loaded; nothing is left behind. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "hostside/stamp_load.h"
#include "reader/tiff_names.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"

namespace
{

// Builds a one-page file of 8-bit samples: RGB when samples is 3, otherwise grey with 0 as black.
// The seed makes the pages differ in content as well as size.
std::vector<uint8_t> pageBytes(uint32_t width, uint32_t height, uint32_t samples, uint8_t seed)
{
    std::vector<uint8_t> pixels(width * height * samples);
    // The step of 41 shares no factor with 256, so no byte value repeats within 256 bytes. Seed 77
    // gives 77, 118, 159, 200, 241, then 282 - 256 = 26, and a shifted row or swapped sample
    // shows.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (uint8_t)(seed + 41 * i);
    TiffBuilder tiff('I');
    tiff.addPage()
        .shorts(TAG_IMAGE_WIDTH, {width})
        .shorts(TAG_IMAGE_LENGTH, {height})
        .shorts(TAG_BITS_PER_SAMPLE, std::vector<uint32_t>(samples, 8))
        .shorts(TAG_SAMPLES_PER_PIXEL, {samples})
        .shorts(TAG_PHOTOMETRIC, {samples == 3 ? 2u : 1u})
        .strip(pixels);
    return tiff.build();
}

// Writes each page to its own temporary file and lets tiffcp join them in the order given,
// big-endian for 'M' and little-endian otherwise. False means that a write failed or the command
// did not exit with 0.
bool joinWithTiffcp(const std::vector<std::vector<uint8_t>>& pages, char order,
                    const std::string& out)
{
    // Declared outside the loop so that the source files are still in scope while tiffcp reads
    // them.
    std::vector<TempFile> sources(pages.size());
    std::string command = std::string("tiffcp ") + (order == 'M' ? "-B" : "-L");
    for (size_t i = 0; i < pages.size(); ++i) {
        if (!sources[i].write(pages[i]))
            return false;
        command += " '" + sources[i].path + "'";
    }
    command += " '" + out + "' 2>/dev/null";
    return system(command.c_str()) == 0;
}

// Copies the bitmap out row by row at its full bytesPerLine, padding included, so two results are
// equal only if their line lengths agree too.
std::vector<uint8_t> storedRows(BitmapDesc* target)
{
    std::vector<uint8_t> rows((size_t)target->height * target->bytesPerLine);
    for (int32_t y = 0; y < target->height; y++)
        hostGetBitmapRow(target, rows.data() + (size_t)y * target->bytesPerLine, y,
                         target->bytesPerLine);
    return rows;
}

TEST(StampLoad, KeepsTheSecondPageAsAPageLoadKeepsIt)
{
    if (system("command -v tiffcp >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tiffcp not installed";
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(order == 'I' ? "II" : "MM");
        TempFile file;
        // The pages differ in width, height and sample count, so a 5x4 result can only come from
        // the second one.
        ASSERT_TRUE(
            joinWithTiffcp({pageBytes(9, 6, 1, 3), pageBytes(5, 4, 3, 77)}, order, file.path));
        // Taken once the joined file exists, so that only what the two loads do is measured.
        HostSnapshot before = takeHostSnapshot();
        static StampLoad stamp;
        ASSERT_EQ(FLT_OK, loadStamp(&stamp, linkedFilter(), fltGetStamp, file.path.c_str(), 0));
        EXPECT_EQ(1, stamp.infoCalls);
        EXPECT_EQ(1, stamp.loadCalls);
        // Page numbers in the options count from 0, so 1 here is the page that describePage is
        // asked for as 2.
        EXPECT_EQ(1, stamp.options.pageNumber);
        EXPECT_EQ(0, stamp.load.tally.contractBroken);
        int32_t width = stamp.load.target.width, height = stamp.load.target.height;
        EXPECT_EQ(5, width);
        EXPECT_EQ(4, height);

        static PageLoad page;
        ASSERT_EQ(FLT_OK, describePage(&page, linkedFilter(), file.path.c_str(), 2, 0));
        // The target needs its storage before the load runs, because storeRowsInTarget puts the
        // rows there.
        ASSERT_EQ(FLT_OK, prepareTarget(&page, TARGET_WITH_STORAGE));
        setRowReceiver(&page, storeRowsInTarget, &page);
        ASSERT_EQ(FLT_OK, runLoad(&page));
        // Both bitmaps are read before either load is released.
        EXPECT_EQ(storedRows(&page.target), storedRows(&stamp.load.target));
        releasePageLoad(&page);
        releaseStampLoad(&stamp);
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

TEST(StampLoad, OnePageAndMissingFilesAreRefusedWithoutALoad)
{
    if (system("command -v tiffcp >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tiffcp not installed";
    TempFile file;
    ASSERT_TRUE(joinWithTiffcp({pageBytes(4, 4, 1, 9)}, 'I', file.path));
    HostSnapshot before = takeHostSnapshot();
    static StampLoad stamp;
    // The refusal comes from the information call, which is why loadCalls stays 0.
    EXPECT_EQ(FLT_NO_STAMP, loadStamp(&stamp, linkedFilter(), fltGetStamp, file.path.c_str(), 0));
    EXPECT_EQ(0, stamp.loadCalls);
    // A refused query is released like a successful one, before the same object is used again.
    releaseStampLoad(&stamp);
    EXPECT_EQ(FLT_OPEN_FAILED,
              loadStamp(&stamp, linkedFilter(), fltGetStamp, "/nonexistent/stamp.tif", 0));
    EXPECT_EQ(0, stamp.loadCalls);
    releaseStampLoad(&stamp);
    EXPECT_TRUE(hostUnchangedSince(before));
}

} // namespace
