// The page walk: where it stops and why, in each of its modes, and the
// information query and the load agreeing on where a broken chain ends.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "reader/page_walk.h"
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"
#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/oracle_page.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "vxhost.h"

namespace {

TiffBuilder& pageOf(TiffBuilder& tiff, uint32_t width) {
    return tiff.addPage().simplePage(width, 3);
}

struct WalkCase {
    const char* name;
    std::function<void(TiffBuilder&)> shape;
    int32_t wanted;
    int32_t reached;           /* summary and full modes */
    int32_t stop;
    int32_t reachedStructure;  /* WALK_STRUCTURE decodes nothing */
    int32_t stopStructure;
};

/* Pages are 10 + number pixels wide, so the width tells the page reached. */
const std::vector<WalkCase>& walkCases() {
    static const std::vector<WalkCase> cases = {
        {"page_reached", [](TiffBuilder& t) { for (int i = 1; i <= 3; ++i) pageOf(t, 10 + i); }, 2,
         2, WALK_REACHED, 2, WALK_REACHED},
        {"page_0_is_page_1", [](TiffBuilder& t) { for (int i = 1; i <= 3; ++i) pageOf(t, 10 + i); }, 0,
         1, WALK_REACHED, 1, WALK_REACHED},
        {"end_of_chain", [](TiffBuilder& t) { for (int i = 1; i <= 3; ++i) pageOf(t, 10 + i); }, 5,
         3, WALK_END_OF_CHAIN, 3, WALK_END_OF_CHAIN},
        {"link_inside_header",
         [](TiffBuilder& t) {
             pageOf(t, 11).nextIfd(7);
             pageOf(t, 12);
         },
         2, 1, WALK_END_OF_CHAIN, 1, WALK_END_OF_CHAIN},
        /* Offsets are unsigned: one with the top bit set is a page of a
         * large file, past the end of this one (no longer a negative offset
         * that ends the chain). */
        {"link_past_2GiB",
         [](TiffBuilder& t) {
             pageOf(t, 11).nextIfd(0x80000010u);
             pageOf(t, 12);
         },
         2, 1, WALK_OUTSIDE_FILE, 1, WALK_OUTSIDE_FILE},
        {"link_all_ones",
         [](TiffBuilder& t) {
             pageOf(t, 11).nextIfd(0xFFFFFFFFu);
             pageOf(t, 12);
         },
         2, 1, WALK_OUTSIDE_FILE, 1, WALK_OUTSIDE_FILE},
        {"two_page_cycle",
         [](TiffBuilder& t) {
             pageOf(t, 11);
             pageOf(t, 12).nextIfdToPage(0);
         },
         3, 2, WALK_CYCLE, 2, WALK_CYCLE},
        {"self_loop", [](TiffBuilder& t) { pageOf(t, 11).nextIfdToPage(0); }, 2, 1, WALK_CYCLE, 1,
         WALK_CYCLE},
        {"link_past_the_file",
         [](TiffBuilder& t) {
             pageOf(t, 11).nextIfd(1000000);
             t.padEnd(100);
         },
         2, 1, WALK_OUTSIDE_FILE, 1, WALK_OUTSIDE_FILE},
        {"link_into_last_64_bytes",
         [](TiffBuilder& t) {
             pageOf(t, 11);
             pageOf(t, 12);  /* the file ends right after this IFD's strip */
         },
         2, 1, WALK_OUTSIDE_FILE, 1, WALK_OUTSIDE_FILE},
        {"entries_past_the_file",  /* page 2 does not decode; its link lies past the end */
         [](TiffBuilder& t) {
             pageOf(t, 11);
             pageOf(t, 12).entryCount(400);
             t.padEnd(80);
         },
         3, 1, WALK_UNDECODABLE, 2, WALK_UNREADABLE},
        {"page_after_refused_page_is_not_reached",
         [](TiffBuilder& t) {
             pageOf(t, 11);
             pageOf(t, 12).shorts(530, {3, 3});
         },
         5, 1, WALK_UNDECODABLE, 2, WALK_END_OF_CHAIN},
        {"page_without_dimensions_on_the_way",
         [](TiffBuilder& t) {
             pageOf(t, 11);
             t.addPage().shorts(258, {8});
             pageOf(t, 13);
         },
         3, 1, WALK_UNDECODABLE, 3, WALK_REACHED},
    };
    return cases;
}

struct OpenBytes {
    TempFile temp;
    int32_t handle = -1;
    explicit OpenBytes(const std::vector<uint8_t>& bytes) {
        temp.write(bytes);
        handle = hostOpen(temp.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    }
    ~OpenBytes() {
        if (handle >= 0) hostClose(handle);
    }
};

TEST(PageWalk, StopsWithItsReasonInEveryMode) {
    for (const WalkCase& row : walkCases()) {
        for (char order : {'I', 'M'}) {
            TiffBuilder tiff(order);
            row.shape(tiff);
            std::vector<uint8_t> bytes = tiff.build();
            if (std::string(row.name) == "link_into_last_64_bytes") {
                // Keep page 2's IFD inside the file's last 64 bytes.
                bytes.resize(tiff.ifdOffsets()[1] + 60);
            }
            OpenBytes file(bytes);
            for (int32_t mode : {IFD_MODE_SUMMARY, IFD_MODE_FULL, WALK_STRUCTURE}) {
                SCOPED_TRACE(std::string(row.name) + (order == 'I' ? " II" : " MM") + " mode " +
                             std::to_string(mode));
                HostSnapshot before = takeHostSnapshot();
                TiffPage page;
                memset(&page, 0, sizeof page);
                PageWalk walk;
                ASSERT_EQ(1, pageWalkStart(&walk, file.handle, 0));
                ASSERT_EQ(1, pageWalkTo(&walk, row.wanted, mode, mode == WALK_STRUCTURE ? nullptr : &page));
                bool structure = mode == WALK_STRUCTURE;
                EXPECT_EQ(structure ? row.reachedStructure : row.reached, walk.pagesReached);
                EXPECT_EQ(structure ? row.stopStructure : row.stop, walk.stop)
                    << pageWalkStopText(walk.stop);
                EXPECT_EQ(tiff.ifdOffsets()[walk.pagesReached - 1], (uint32_t)walk.cursor.ifdOffset);
                if (!structure) {
                    EXPECT_EQ(10 + walk.pagesReached, page.width);
                    EXPECT_EQ(mode == IFD_MODE_FULL, page.stripOffsets != nullptr);
                    releaseStripTables(&page);
                }
                EXPECT_TRUE(hostUnchangedSince(before));
            }
        }
    }
}

uint32_t u32At(const std::vector<uint8_t>& bytes, uint32_t at, char order) {
    const uint8_t* p = bytes.data() + at;
    return order == 'M' ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                        : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// The append walk of a save patches the link that led to the last page:
// previousLink names it on every page, the header's on page 1.
TEST(PageWalk, PreviousLinkIsTheLinkThatLedHere) {
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        for (int i = 1; i <= 3; ++i) pageOf(tiff, 10 + i);
        tiff.selectPage(1).shorts(274, {1});  /* pages of different entry counts */
        tiff.padEnd(64);
        std::vector<uint8_t> bytes = tiff.build();
        OpenBytes file(bytes);
        PageWalk walk;
        ASSERT_EQ(1, pageWalkStart(&walk, file.handle, 0));
        EXPECT_EQ((uint32_t)TIFF_FIRST_IFD_LINK, walk.previousLink);
        for (int page = 1; page <= 3; ++page) {
            EXPECT_EQ(tiff.ifdOffsets()[page - 1], u32At(bytes, walk.previousLink, order)) << page;
            EXPECT_EQ(page < 3 ? 1 : 0, pageWalkStep(&walk));
        }
        EXPECT_EQ(3, walk.pagesReached);
        EXPECT_EQ(WALK_END_OF_CHAIN, walk.stop);
        EXPECT_EQ(0u, u32At(bytes, nextIfdLink(&walk.cursor), order));
    }
}

TEST(PageWalk, HeaderThatIsNotTiffGivesNoWalk) {
    TiffBuilder tiff('I');
    pageOf(tiff, 11).magic('I', 'M');
    OpenBytes file(tiff.build());
    PageWalk walk;
    EXPECT_EQ(0, pageWalkStart(&walk, file.handle, 0));
}

// A two-page file whose second IFD points back to the first: the
// information query and the load both end the chain at page 2.
TEST(PageWalk, InfoAndLoadAgreeOnACycle) {
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        pageOf(tiff, 11);
        pageOf(tiff, 12).nextIfdToPage(0);
        tiff.padEnd(64);
        TempFile file;
        ASSERT_TRUE(file.write(tiff.build()));
        for (int asked : {3, 4, INT32_MAX}) {
            SCOPED_TRACE(std::string(order == 'I' ? "II" : "MM") + " page " + std::to_string(asked));
            ImageInfo info;
            ASSERT_EQ(FLT_OK, filterInfo(file.path, asked, 0, &info));
            EXPECT_EQ(2, info.pageNumber);
            EXPECT_EQ(12, info.width);
            LoadOptions options;
            options.page = asked;
            FilterImage image = filterLoadPage(file.path, options);
            EXPECT_FALSE(image.infoRefused);
            EXPECT_EQ(FLT_OK, image.result);
            EXPECT_EQ(12, +image.target.width);
        }
        EXPECT_EQ(2, filterPageCount(file.path));
    }
}

/* Three RGB pages whose sample sizes, resolutions and (in full mode) strip
 * tables are read on the way, so that every kind of host call the walk
 * makes is met. */
std::vector<uint8_t> threeReadPages(char order) {
    TiffBuilder tiff(order);
    for (int i = 1; i <= 3; ++i) {
        tiff.addPage().simplePage(10 + i, 3, 8, 3, 2);
        tiff.rationals(282, {{300, 1}}).rationals(283, {{300, 1}}).shorts(296, {2});
    }
    tiff.padEnd(64);
    return tiff.build();
}

struct HostFault {
    const char* name;
    int32_t kind;
    int32_t shortBy;
    FilterResult code;  /* what the walk must give when the fault is met */
};

/* True when one more call of the fault's service fails: the armed call lay
 * beyond the walk's last one. */
bool faultStillArmed(const HostFault& fault, int32_t probe) {
    if (fault.kind == HOST_FAULT_ALLOC) {
        void* block = hostAlloc(1);
        hostFree(block);
        return block == nullptr;
    }
    if (fault.kind == HOST_FAULT_SEEK) return hostSeek(probe, 0, 0) != 0;
    uint8_t byte;
    hostSeek(probe, 0, 0);
    return hostRead(probe, &byte, 1) != 1;
}

// The host failing anywhere on the walk to page 3 (header, links, entry
// counts, entries, values, the decoder's buffers) is the walk's error with
// the failure's own code, in every mode; it never ends the chain at an
// earlier page.
TEST(PageWalk, HostFailureOnTheWayIsAnErrorNotTheChainsEnd) {
    const HostFault kFaults[] = {
        {"alloc", HOST_FAULT_ALLOC, 0, FLT_NO_MEMORY},
        {"read", HOST_FAULT_READ, 0, FLT_READ_FAILED},
        {"short-read", HOST_FAULT_READ, 1, FLT_READ_FAILED},
        {"seek", HOST_FAULT_SEEK, 0, FLT_SEEK_FAILED},
    };
    for (char order : {'I', 'M'}) {
        OpenBytes file(threeReadPages(order));
        OpenBytes probe(threeReadPages(order));
        for (int32_t mode : {IFD_MODE_SUMMARY, IFD_MODE_FULL, WALK_STRUCTURE}) {
            for (const HostFault& fault : kFaults) {
                int met = 0;
                for (int k = 1; k < 1000; ++k) {
                    SCOPED_TRACE(std::string(order == 'I' ? "II" : "MM") + " mode " + std::to_string(mode) +
                                 " " + fault.name + " at call " + std::to_string(k));
                    ScopedFaultReset reset;
                    HostSnapshot before = takeHostSnapshot();
                    TiffPage page;
                    memset(&page, 0, sizeof page);
                    PageWalk walk;
                    hostInjectFault(fault.kind, k, fault.shortBy);
                    FilterResult result = pageWalkStart(&walk, file.handle, 0);
                    if (result == 1)
                        result = pageWalkTo(&walk, 3, mode, mode == WALK_STRUCTURE ? nullptr : &page);
                    bool beyond = faultStillArmed(fault, probe.handle);
                    hostClearFaults();
                    releaseStripTables(&page);
                    EXPECT_TRUE(hostUnchangedSince(before));
                    if (beyond) {
                        EXPECT_EQ(1, result);
                        EXPECT_EQ(3, walk.pagesReached);
                        EXPECT_EQ(WALK_REACHED, walk.stop);
                        break;
                    }
                    ++met;
                    EXPECT_EQ(fault.code, result) << "pages reached " << walk.pagesReached;
                }
                if (fault.kind != HOST_FAULT_ALLOC || mode != WALK_STRUCTURE) {
                    EXPECT_GT(met, 0);
                }
            }
        }
    }
}

// Through the entry points: fltInfo gives 0 for a read or seek failure (the
// file cannot be read for it) and -1 for memory; fltLoad the failure's own
// code.  Neither describes or loads an earlier page.
TEST(PageWalk, EntryPointsReportHostFailureOnTheWayToALaterPage) {
    TempFile path;
    ASSERT_TRUE(path.write(threeReadPages('M')));
    for (int32_t kind : {HOST_FAULT_ALLOC, HOST_FAULT_READ, HOST_FAULT_SEEK}) {
        for (int k = 1; k < 200; ++k) {
            SCOPED_TRACE(std::to_string(kind) + " at call " + std::to_string(k));
            ScopedFaultReset reset;
            ImageInfo info;
            memset(&info, 0, sizeof info);
            InfoRequest request;
            memset(&request, 0, sizeof request);
            request.fileHandle = hostOpen(path.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
            request.info = &info;
            request.options.pageNumber = 3;
            ASSERT_GE(request.fileHandle, 0);
            hostInjectFault(kind, k, 0);
            FilterResult described = fltInfo(&request);
            hostClearFaults();
            hostClose(request.fileHandle);
            if (described == FLT_OK) {
                EXPECT_EQ(3, info.pageNumber);
                EXPECT_EQ(13, info.width);
                break;
            }
            EXPECT_EQ(kind == HOST_FAULT_ALLOC ? FLT_NO_MEMORY : 0, described);
        }
        for (int k = 1; k < 200; ++k) {
            SCOPED_TRACE(std::to_string(kind) + " at call " + std::to_string(k));
            ScopedFaultReset reset;
            LoadOptions options;
            options.page = 3;
            hostInjectFault(kind, k, 0);
            FilterImage image = filterLoadPage(path.path, options);
            hostClearFaults();
            if (image.result == FLT_OK) {
                EXPECT_EQ(13, +image.target.width);
                break;
            }
            if (image.infoRefused) continue;  /* the fault met the query that prepares the target */
            FilterResult expected = kind == HOST_FAULT_ALLOC  ? FLT_NO_MEMORY
                                    : kind == HOST_FAULT_READ ? FLT_READ_FAILED
                                                              : FLT_SEEK_FAILED;
            EXPECT_EQ(expected, image.result);
        }
    }
}

}  // namespace
