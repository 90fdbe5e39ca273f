// Malformed headers, IFD chains and IFDs: each gives its result code from
// fltInfo, leaves no host block or handle behind, and never crashes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "reader/page_walk.h"
#include "reader/tiff_page.h"
#include "tests/support/temp_file.h"
#include "vxhost.h"
#include "tests/support/tiff_builder.h"

namespace {

// A valid 8-bit grey page of 4 x 3 to start each fixture from.
TiffBuilder& basicPage(TiffBuilder& tiff) {
    // The call returns the builder with the new page still current, so whatever a row chains after
    // it changes this page or the file header.
    return tiff.addPage().simplePage(4, 3);
}

// Runs the row's shape on a fresh builder of the given byte order. Keeping the order out of the
// shape lets one row be written both as II and as MM.
std::vector<uint8_t> buildWith(char order, const std::function<void(TiffBuilder&)>& shape) {
    TiffBuilder tiff(order);
    shape(tiff);
    return tiff.build();
}

// One fixture and the answer it must give. The shape only describes the file, and the bytes are
// made later, once per byte order.
struct MalformedCase {
    const char* name;
    std::function<void(TiffBuilder&)> shape;
    // Counted from 1, while nextIfdToPage and selectPage count from 0. INT32_MAX asks for more
    // pages than there are, and the last page that can be reached answers.
    int page;
    FilterResult expected;
};

// The first row is the control: the same page without damage gives FLT_OK, so the code of a row
// built on basicPage comes from the one thing it changes. Rows that start from a bare addPage
// leave tags out or give them values that simplePage would not.
const std::vector<MalformedCase>& malformedCases() {
    static const std::vector<MalformedCase> cases = {
        {"valid_page", [](TiffBuilder& t) { basicPage(t); }, 1, FLT_OK},
        {"magic_IM", [](TiffBuilder& t) { basicPage(t).magic('I', 'M'); }, 1, FLT_NOT_HANDLED},
        {"magic_MI", [](TiffBuilder& t) { basicPage(t).magic('M', 'I'); }, 1, FLT_NOT_HANDLED},
        {"magic_garbage", [](TiffBuilder& t) { basicPage(t).magic('P', 'K'); }, 1, FLT_NOT_HANDLED},
        {"version_43", [](TiffBuilder& t) { basicPage(t).version(43); }, 1, FLT_NOT_HANDLED},
        {"version_42_other_order", [](TiffBuilder& t) { basicPage(t).version(0x2A00); }, 1, FLT_NOT_HANDLED},
        {"first_ifd_zero", [](TiffBuilder& t) { basicPage(t).firstIfd(0); }, 1, FLT_NOT_HANDLED},
        {"first_ifd_inside_header", [](TiffBuilder& t) { basicPage(t).firstIfd(4); }, 1, FLT_NOT_HANDLED},
        {"first_ifd_past_end", [](TiffBuilder& t) { basicPage(t).firstIfd(100000); }, 1, FLT_NOT_HANDLED},
        {"first_ifd_past_2GiB", [](TiffBuilder& t) { basicPage(t).firstIfd(0x80000010u); }, 1, FLT_NOT_HANDLED},
        {"file_ends_after_entry_count", [](TiffBuilder& t) { basicPage(t).truncateAfterEntries(0); }, 1,
         FLT_NOT_HANDLED},
        {"entry_count_beyond_file", [](TiffBuilder& t) { basicPage(t).entryCount(500); }, 1, FLT_NOT_HANDLED},
        {"entry_count_above_32767", [](TiffBuilder& t) { basicPage(t).entryCount(0x8001); }, 1, FLT_NOT_HANDLED},
        {"entry_count_65535", [](TiffBuilder& t) { basicPage(t).entryCount(0xFFFF); }, 1, FLT_NOT_HANDLED},
        {"no_entries", [](TiffBuilder& t) { t.addPage().padEnd(100); }, 1, FLT_NOT_HANDLED},
        {"truncated_entries", [](TiffBuilder& t) { basicPage(t).truncateAfterEntries(3); }, 1, FLT_NOT_HANDLED},
        {"width_zero", [](TiffBuilder& t) { t.addPage().shorts(256, {0}).shorts(257, {3}).strip({0}); }, 1,
         FLT_INVALID_FILE},
        {"width_missing", [](TiffBuilder& t) { t.addPage().shorts(257, {3}).strip({0}); }, 1, FLT_INVALID_FILE},
        {"height_missing", [](TiffBuilder& t) { t.addPage().shorts(256, {3}).strip({0}); }, 1, FLT_INVALID_FILE},
        {"width_above_limit",
         [](TiffBuilder& t) { t.addPage().longs(256, {(1u << 20) + 1}).shorts(257, {1}).strip({0}); }, 1,
         FLT_INVALID_FILE},
        {"height_4G", [](TiffBuilder& t) { t.addPage().shorts(256, {1}).longs(257, {0xFFFFFFFFu}).strip({0}); },
         1, FLT_INVALID_FILE},
        {"width_at_limit_is_read",
         [](TiffBuilder& t) { t.addPage().longs(256, {1u << 20}).shorts(257, {1}).strip({0}); }, 1, FLT_OK},
        {"image_too_large_for_host",
         [](TiffBuilder& t) {
             // Each side is 2^20, which is accepted by itself, as width_at_limit_is_read shows for
             // the width. Together they make 2^40 pixels of 3 bytes, 3 TiB, so it is the product
             // that is refused, and as a lack of memory instead of an invalid file.
             t.addPage().longs(256, {1u << 20}).longs(257, {1u << 20}).shorts(258, {8, 8, 8})
                 .shorts(277, {3}).shorts(262, {2}).strip({0});
         },
         1, FLT_NO_MEMORY},
        {"samples_per_pixel_6",
         [](TiffBuilder& t) { t.addPage().shorts(256, {2}).shorts(257, {2}).shorts(258, {8}).shorts(277, {6}); },
         1, FLT_NOT_HANDLED},
        {"bits_per_sample_six_values",
         [](TiffBuilder& t) {
             // No samples-per-pixel tag here: the six values alone must be enough for the refusal.
             // The row samples_per_pixel_6 is the reverse, six samples with a single size.
             t.addPage().shorts(256, {2}).shorts(257, {2}).shorts(258, {8, 8, 8, 8, 8, 8});
         },
         1, FLT_NOT_HANDLED},
        {"bits_per_sample_out_of_line_past_end",
         [](TiffBuilder& t) { t.addPage().shorts(256, {2}).shorts(257, {2}).rawEntry(258, 3, 3, 0x7FFFFFF0u); },
         1, FLT_NOT_HANDLED},
        {"bits_per_sample_zero",
         [](TiffBuilder& t) { t.addPage().shorts(256, {2}).shorts(257, {2}).shorts(258, {0}); }, 1,
         FLT_BAD_BITS_PER_PIXEL},
        {"bits_per_sample_huge",
         [](TiffBuilder& t) { t.addPage().shorts(256, {2}).shorts(257, {2}).longs(258, {0xFFFFFFFFu}); }, 1,
         FLT_BAD_BITS_PER_PIXEL},
        {"extra_samples_take_every_bit",
         [](TiffBuilder& t) {
             // Both samples are declared extra, so of the 8 + 8 = 16 stored bits 16 are extra and
             // none is left for the picture itself.
             t.addPage().shorts(256, {2}).shorts(257, {2}).shorts(258, {8, 8}).shorts(277, {2})
                 .shorts(338, {0, 0});
         },
         1, FLT_BAD_BITS_PER_PIXEL},
        {"subsampling_long_type",
         [](TiffBuilder& t) { basicPage(t).shorts(262, {6}).longs(530, {2, 2}); }, 1, FLT_UNSUPPORTED_LAYOUT},
        {"subsampling_one_value", [](TiffBuilder& t) { basicPage(t).shorts(530, {2}); }, 1,
         FLT_UNSUPPORTED_LAYOUT},
        {"subsampling_factor_3", [](TiffBuilder& t) { basicPage(t).shorts(530, {3, 2}); }, 1,
         FLT_BAD_SUBSAMPLING},
        {"subsampling_factor_0", [](TiffBuilder& t) { basicPage(t).shorts(530, {2, 0}); }, 1,
         FLT_BAD_SUBSAMPLING},
        {"compression_jpeg", [](TiffBuilder& t) { basicPage(t).shorts(259, {7}); }, 1, FLT_NOT_HANDLED},
        {"compression_deflate", [](TiffBuilder& t) { basicPage(t).shorts(259, {8}); }, 1, FLT_NOT_HANDLED},
        // The chain.
        {"self_loop_page_2", [](TiffBuilder& t) { basicPage(t).nextIfdToPage(0); }, 2, FLT_OK},
        {"self_loop_page_1_is_read", [](TiffBuilder& t) { basicPage(t).nextIfdToPage(0); }, 1, FLT_OK},
        {"two_page_cycle",
         [](TiffBuilder& t) {
             // The walk goes page 1, page 2 and back to page 1, so page 3 does not exist. FLT_OK
             // says only that some page was described; which one is not checked in this table.
             basicPage(t);
             basicPage(t).nextIfdToPage(0);
         },
         3, FLT_OK},
        {"cycle_back_to_second_page",
         [](TiffBuilder& t) {
             // Page 4 links to index 1, which is page 2, so the offsets run 1, 2, 3, 4, 2. The
             // first page is not part of the loop, and comparing links with the first IFD alone
             // would not find it.
             for (int i = 0; i < 4; ++i) basicPage(t);
             t.nextIfdToPage(1);
         },
         INT32_MAX, FLT_OK},
        {"cycle_beyond_exact_set",
         [](TiffBuilder& t) {
             // The last page links to index IFD_VISITED_EXACT + 5, so the loop is the final 15
             // pages and lies wholly after the first IFD_VISITED_EXACT ones. Remembering just that
             // many offsets from the start of the chain would not reveal it.
             for (int i = 0; i < IFD_VISITED_EXACT + 20; ++i) basicPage(t);
             t.nextIfdToPage(IFD_VISITED_EXACT + 5);
         },
         INT32_MAX, FLT_OK},
        {"later_page_truncated_gives_previous",
         [](TiffBuilder& t) {
             // Page 2 claims 400 entries of 12 bytes, 4800 bytes in a file of a few hundred. Its
             // IFD cannot be read, so the request falls back to page 1, which is good.
             basicPage(t);
             basicPage(t).entryCount(400).padEnd(80);
         },
         INT32_MAX, FLT_OK},
        {"later_page_bad_subsampling",
         [](TiffBuilder& t) {
             // Unlike the row above, page 2 is asked for by number and its entries can be read, so
             // its own refusal is the answer and page 1 does not stand in for it.
             basicPage(t);
             basicPage(t).shorts(530, {3, 3}).padEnd(80);
         },
         2, FLT_BAD_SUBSAMPLING},
    };
    return cases;
}

// Every row runs in both byte orders, since a field read without swapping would pass in one of
// them.
TEST(MalformedFile, EachGivesItsCodeAndLeavesNothingBehind) {
    for (const MalformedCase& row : malformedCases()) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + (order == 'I' ? " (II)" : " (MM)"));
            std::vector<uint8_t> bytes = buildWith(order, row.shape);
            // Taken once the fixture is built, so a difference afterwards comes from the query.
            HostSnapshot before = takeHostSnapshot();
            ImageInfo info;
            // EXPECT, not ASSERT, so that a wrong code still lets the leak check below and the
            // remaining rows run.
            EXPECT_EQ(row.expected, filterInfoOfBytes(bytes, row.page, 0, &info));
            EXPECT_TRUE(hostUnchangedSince(before));
        }
    }
}

TEST(MalformedFile, ShortFilesAreNotTiff) {
    // No length exceeds the ten bytes below, so resize only cuts. Up to 7 the header itself is
    // incomplete, 8 leaves a whole header whose first IFD offset is the end of the file, and 9
    // splits the entry count.
    for (size_t length : {0u, 1u, 2u, 4u, 7u, 8u, 9u}) {
        std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
        bytes.resize(length);
        HostSnapshot before = takeHostSnapshot();
        ImageInfo info;
        EXPECT_EQ(FLT_NOT_HANDLED, filterInfoOfBytes(bytes, 1, 0, &info)) << length << " bytes";
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

// A chain longer than the reader follows ends at the page limit instead of
// a walk through millions of IFDs.
TEST(MalformedFile, AbsurdlyLongChainEndsAtThePageLimit) {
    TiffBuilder tiff('I');
    // One page more than the limit, so that the walk is stopped by the limit and not by the end of
    // the chain.
    for (int i = 0; i < IFD_MAX_PAGES + 1; ++i) tiff.addPage().shorts(256, {1}).shorts(257, {1});
    // An IFD of two entries takes 2 + 2 * 12 + 4 = 30 bytes, so the last ones would start within
    // the file's final 64 bytes, where a link counts as leaving the file. The padding keeps that
    // from ending the walk first.
    tiff.padEnd(80);
    std::vector<uint8_t> bytes = tiff.build();
    ImageInfo info;
    HostSnapshot before = takeHostSnapshot();
    EXPECT_EQ(FLT_OK, filterInfoOfBytes(bytes, INT32_MAX, 0, &info));
    EXPECT_EQ(IFD_MAX_PAGES, info.pageNumber);
    // The limit is inclusive: the page with that number can still be asked for directly.
    EXPECT_EQ(FLT_OK, filterInfoOfBytes(bytes, IFD_MAX_PAGES, 0, &info));
    EXPECT_EQ(IFD_MAX_PAGES, info.pageNumber);

    // The query does not tell why the chain ended, so the walk is repeated by hand to read its
    // stop reason.
    TempFile file;
    ASSERT_TRUE(file.write(bytes));
    int32_t handle = hostOpen(file.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    ASSERT_GE(handle, 0);
    PageWalk walk;
    ASSERT_EQ(1, pageWalkStart(&walk, handle, 0));
    // The result is 1 although the wanted page is not reached: ending early is no error, and
    // walk.stop holds the reason. WALK_STRUCTURE decodes nothing and so takes no page to fill.
    ASSERT_EQ(1, pageWalkTo(&walk, INT32_MAX, WALK_STRUCTURE, nullptr));
    EXPECT_EQ(IFD_MAX_PAGES, walk.pagesReached);
    EXPECT_EQ(WALK_PAGE_LIMIT, walk.stop);
    // The snapshot is older than this handle, so it must be closed before the comparison.
    hostClose(handle);
    EXPECT_TRUE(hostUnchangedSince(before));
}

// A link back to an earlier offset is not by itself a cycle: IFDs may stand
// in any order in the file.
TEST(MalformedFile, BackwardLinkIsNotACycle) {
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        tiff.addPage().simplePage(4, 3);
        tiff.addPage().simplePage(5, 6);
        // This first build only lays the pages out, so that their offsets can be asked for. The
        // bytes under test come from the second build below.
        tiff.build();
        // Start at the second page's IFD and link it back to the first.
        uint32_t second = tiff.ifdOffsets()[1];
        // The link is set on the second page, which is still current as the last one added. The
        // offset stays valid because these changes rewrite links in place and add bytes only at
        // the end.
        tiff.firstIfd(second).nextIfdToPage(0);
        tiff.selectPage(0).nextIfd(0);  // the first page now ends the chain
        tiff.padEnd(80);
        std::vector<uint8_t> bytes = tiff.build();
        ImageInfo info;
        ASSERT_EQ(FLT_OK, filterInfoOfBytes(bytes, 2, 0, &info)) << order;
        // Chain order is the reverse of file order: page 1 is the 5 pixel wide page that was added
        // last, page 2 the 4 pixel wide one. The widths prove that the backward link was followed.
        EXPECT_EQ(2, info.pageNumber);
        EXPECT_EQ(4, info.width);
        ASSERT_EQ(FLT_OK, filterInfoOfBytes(bytes, 1, 0, &info));
        EXPECT_EQ(5, info.width);
    }
}

}  // namespace
