// The fault table: for each entry point, each page of a table of files and
// each host service, the k-th call of that service fails, for every k the
// operation reaches (k = 1 .. N; N is found exactly: once the operation no
// longer meets the armed call, one probe call of the same service made
// after it does).  Every run must end in a documented outcome and leave no
// block, handle, bitmap or palette behind; a run that met no fault must
// equal the clean run.
//
// Outcomes, against the clean run of the same page:
//   absorbed       result and output identical (a buffer that is halved
//                  while the host cannot supply it, a read or seek whose
//                  data had already been taken in, a read-ahead past the
//                  last row)
//   code N         the result N
// and the outcomes that are never allowed: "value dropped" (result 1 with a
// resolution of 0 because it could not be read), "walk cut short" (fltInfo
// describing an earlier page because the walk to the one asked for met the
// fault), "earlier page refused" (a load going on with an earlier page and
// refused by the target, -13), "other page delivered", "wrong output".
//
// The documented outcome of each kind of failure.  The host failing is an
// error of the call wherever it happens, never the end of the IFD chain:
//
//   service failing          fltInfo                      fltLoad
//   hostAlloc/Zeroed/Realloc -1 NO_MEMORY, absorbed       -1 NO_MEMORY, absorbed
//   hostAllocBitmap          (not called)                 -1 NO_MEMORY
//   hostOpen                 (the host opens the file)    -10 OPEN_FAILED
//   hostRead, short or not   0 (the file cannot be read   -7 READ_FAILED, absorbed
//                            for the query), absorbed
//   hostSeek                 as hostRead                  -4 SEEK_FAILED, -7 READ_FAILED
//                                                         (a read after the failed
//                                                         seek), absorbed
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/page_digest.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"

namespace {

struct Folder {
    std::string path;
    std::vector<StressPage> pages;
};
Folder* fixtures = nullptr;

struct FaultKind {
    const char* name;
    int32_t kind;
    int32_t shortBy;
};

const FaultKind kKinds[] = {
    {"alloc", HOST_FAULT_ALLOC, 0},   {"bitmap", HOST_FAULT_BITMAP, 0}, {"open", HOST_FAULT_OPEN, 0},
    {"read", HOST_FAULT_READ, 0},     {"short-read", HOST_FAULT_READ, 1}, {"seek", HOST_FAULT_SEEK, 0},
};

/* Fixture names (from makeStressPages) and corpus pages of the table. */
const char* const kFixtureNames[] = {
    "grey8-lzw-o1", "grey8-lzw-o6", "grey8-lzw-o5-kept", "rgb8-packbits-o3", "rgb8-planar-none",
    "rgb8-planar-lzw-pred-o8", "rgb8-tiled-lzw", "grey8-tiled-none-o5", "palette4-packbits",
    "rgb8-packbits-o3-kept", "grey16-packbits", "ycbcr22-lzw", "bilevel-none-o7", "bilevel-mh",
    "bilevel-g3-1d", "bilevel-g3-2d-o6", "bilevel-g4",
};
struct CorpusPage {
    const char* name;
    int page;
};
/* Files made here: the walk to a later page meets every fault on the way
 * (links, entry counts, entries, out-of-line values of the pages before). */
struct MadePage {
    const char* name;
    int page;
    std::vector<uint8_t> (*bytes)();
};
std::vector<uint8_t> threeRgbPagesBigEndian() {
    TiffBuilder tiff('M');
    for (int i = 1; i <= 3; ++i) {
        tiff.addPage().simplePage(10 + i, 4, 8, 3, 2);
        tiff.rationals(282, {{300, 1}}).rationals(283, {{300, 1}}).shorts(296, {2});
    }
    tiff.padEnd(64);
    return tiff.build();
}
const MadePage kMadePages[] = {
    {"three-pages-mm-p3", 3, threeRgbPagesBigEndian},
};
const CorpusPage kCorpusPages[] = {
    {"pc260001.tif", 1},          // EXIF RGB, resolution out of line
    {"dscf0013.tif", INT32_MAX},  // YCbCr, a walk past the last of two pages
    {"jello.tif", 1},             // LZW with a colour map
    {"strike.tif", 1},            // extra samples
    {"depth/flower-rgb-planar-08.tif", 1},
    {"fax2d.tif", 1},             // a real Group 3 page
    {"quad-tile.tif", 1},         // tiled LZW
    {"ycbcr-cat.tif", 1},         // subsampled YCbCr LZW
    {"cramps.tif", 1},            // PackBits
};

class FaultTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures = new Folder;
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vxtiff-faults-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) return;
        fixtures->path = name.data();
        std::vector<StressPage> made = makeStressPages(fixtures->path);
        for (const char* wanted : kFixtureNames)
            for (const StressPage& page : made)
                if (page.name == wanted) fixtures->pages.push_back(page);
        for (const MadePage& made : kMadePages) {
            StressPage page;
            page.name = made.name;
            page.path = fixtures->path + "/" + made.name + ".tif";
            page.page = made.page;
            if (writeFileBytes(page.path, made.bytes())) fixtures->pages.push_back(page);
        }
        for (const CorpusPage& c : kCorpusPages) {
            StressPage page;
            page.name = c.name;
            page.path = corpusPath(c.name);
            page.page = c.page;
            fixtures->pages.push_back(page);
        }
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!fixtures->path.empty()) std::filesystem::remove_all(fixtures->path, ignored);
        delete fixtures;
        fixtures = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(std::size(kFixtureNames) + std::size(kMadePages) + std::size(kCorpusPages),
                  fixtures->pages.size());
        // The thread's context exists before any snapshot.
        digestPage(fixtures->pages.front());
    }
};

/* One call of the service `kind` made after the operation, while the
 * fault is still armed: true when it fails, that is when the armed call
 * lay beyond the operation's last one.  `probe` is a handle opened before
 * the fault was armed. */
bool probeFails(const FaultKind& kind, int32_t probe, const std::string& path) {
    switch (kind.kind) {
    case HOST_FAULT_ALLOC: {
        void* block = hostAlloc(1);
        hostFree(block);
        return block == nullptr;
    }
    case HOST_FAULT_BITMAP: {
        BitmapDesc bitmap;
        hostInitBitmap(&bitmap, 1, 1, 8);
        int32_t stored = hostAllocBitmap(&bitmap, 1);
        hostFreeBitmap(&bitmap);
        return stored != 1;
    }
    case HOST_FAULT_OPEN: {
        int32_t handle = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
        if (handle >= 0) hostClose(handle);
        return handle < 0;
    }
    case HOST_FAULT_READ: {
        uint8_t byte;
        hostSeek(probe, 0, 0);
        return hostRead(probe, &byte, 1) != 1;
    }
    default:
        return hostSeek(probe, 0, 0) != 0;
    }
}

enum Entry { kInfo, kLoad };
const char* const kEntryNames[] = {"fltInfo", "fltLoad"};

struct Documented {
    Entry entry;
    int32_t kind;
    std::vector<std::string> outcomes;
};

const std::vector<Documented> kDocumented = {
    {kInfo, HOST_FAULT_ALLOC, {"code -1", "absorbed"}},
    {kInfo, HOST_FAULT_READ, {"code 0", "absorbed"}},
    {kInfo, HOST_FAULT_SEEK, {"code 0", "absorbed"}},
    {kLoad, HOST_FAULT_ALLOC, {"code -1", "absorbed"}},
    {kLoad, HOST_FAULT_BITMAP, {"code -1"}},
    {kLoad, HOST_FAULT_OPEN, {"code -10"}},
    {kLoad, HOST_FAULT_READ, {"code -7", "absorbed"}},
    {kLoad, HOST_FAULT_SEEK, {"code -7", "code -4", "absorbed"}},
};

bool listed(const std::vector<Documented>& table, Entry entry, int32_t kind, const std::string& outcome) {
    for (const Documented& row : table)
        if (row.entry == entry && row.kind == kind)
            for (const std::string& listedOutcome : row.outcomes)
                if (listedOutcome == outcome) return true;
    return false;
}

bool allowed(Entry entry, const FaultKind& kind, const std::string& outcome) {
    return listed(kDocumented, entry, kind.kind, outcome);
}

/* How a faulted run ended, against the clean run. */
std::string outcomeOf(Entry entry, const StressPage& page, const PageDigest& clean, const PageDigest& run) {
    FilterResult result = entry == kInfo ? run.info : run.load;
    if (run == clean) return "absorbed";
    if (run.contractBroken) return "other page delivered";
    if (entry == kLoad && result == FLT_BAD_REQUEST && page.page > 1) return "earlier page refused";
    if (result != FLT_OK) return "code " + std::to_string(result);
    PageDigest same = run;
    same.xResolution = clean.xResolution;
    same.yResolution = clean.yResolution;
    same.described.xResolution = clean.described.xResolution;
    same.described.yResolution = clean.described.yResolution;
    if (same == clean) return "value dropped";
    if (entry == kInfo && run.described.pageNumber < page.page) return "walk cut short";
    return "wrong output";
}

/* Runs the operation with the k-th call of `kind` failing, k = 1, 2, ...
 * until the operation no longer reaches the armed call; returns the calls
 * it made. */
int sweepKind(Entry entry, const StressPage& page, const FaultKind& kind, const PageDigest& clean,
              std::map<std::string, int>* tally) {
    const int kMaxCalls = 100000;
    for (int k = 1; k <= kMaxCalls; ++k) {
        ScopedFaultReset reset;
        HostSnapshot before = takeHostSnapshot();
        int32_t input = hostOpen(page.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
        int32_t probe = hostOpen(page.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
        EXPECT_TRUE(input >= 0 && probe >= 0);
        PageDigest run = clean;
        hostInjectFault(kind.kind, k, kind.shortBy);
        if (entry == kInfo)
            run.info = infoOnHandle(input, page, &run.described);
        else
            loadDescribedPage(page, &run);
        bool beyond = probeFails(kind, probe, page.path);
        hostClearFaults();
        hostClose(input);
        hostClose(probe);
        EXPECT_TRUE(hostUnchangedSince(before)) << kind.name << " k=" << k;
        if (beyond) {
            EXPECT_EQ(clean, run) << "a run that met no fault differs: " << kind.name << " k=" << k;
            return k - 1;
        }
        std::string outcome = outcomeOf(entry, page, clean, run);
        EXPECT_TRUE(allowed(entry, kind, outcome))
            << kEntryNames[entry] << " with " << kind.name << " failing at call " << k << ": " << outcome
            << "\n  clean:   " << describeDigest(clean) << "\n  faulted: " << describeDigest(run);
        (*tally)[std::string(kEntryNames[entry]) + " " + kind.name + ": " + outcome]++;
    }
    ADD_FAILURE() << kind.name << ": more than " << kMaxCalls << " calls";
    return kMaxCalls;
}

}  // namespace

TEST_F(FaultTable, EveryServiceFailingAtEveryCallEndsAsDocumented) {
    std::map<std::string, int> tally;
    int runs = 0;
    for (const StressPage& page : fixtures->pages) {
        SCOPED_TRACE(page.name);
        PageDigest described;
        ASSERT_EQ(FLT_OK, describePage(page, &described));
        PageDigest clean = described;
        loadDescribedPage(page, &clean);
        ASSERT_EQ(FLT_OK, clean.load);
        std::map<std::string, int> infoCalls, loadCalls;
        for (const FaultKind& kind : kKinds) {
            infoCalls[kind.name] = sweepKind(kInfo, page, kind, described, &tally);
            loadCalls[kind.name] = sweepKind(kLoad, page, kind, clean, &tally);
            runs += infoCalls[kind.name] + loadCalls[kind.name] + 2;
        }
        // The query works on the host's handle; a load opens its own file.
        // Both allocate, read and seek.
        EXPECT_EQ(0, infoCalls["open"]);
        EXPECT_GE(infoCalls["alloc"], 1);
        EXPECT_GE(infoCalls["read"], 1);
        EXPECT_GE(infoCalls["seek"], 1);
        EXPECT_EQ(1, loadCalls["open"]);
        EXPECT_GE(loadCalls["alloc"], 2);
        EXPECT_GE(loadCalls["read"], 2);
        EXPECT_GE(loadCalls["seek"], 2);
    }
    std::string summary;
    for (const auto& entry : tally) summary += "  " + entry.first + ": " + std::to_string(entry.second) + "\n";
    printf("fault table: %d runs over %zu pages\n%s", runs, fixtures->pages.size(), summary.c_str());
}

TEST_F(FaultTable, FirstAllocationIsThePageDescriptor) {
    // The first allocation failing is reported as memory, not as a file
    // that is not TIFF.
    for (const StressPage& page : fixtures->pages) {
        PageDigest described, clean;
        ASSERT_EQ(FLT_OK, describePage(page, &described));
        clean = described;
        ScopedFaultReset reset;
        HostSnapshot before = takeHostSnapshot();
        int32_t input = hostOpen(page.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
        ImageInfo info;
        hostInjectFault(HOST_FAULT_ALLOC, 1, 0);
        EXPECT_EQ(FLT_NO_MEMORY, infoOnHandle(input, page, &info)) << page.name;
        hostInjectFault(HOST_FAULT_ALLOC, 1, 0);
        EXPECT_EQ(FLT_NO_MEMORY, loadDescribedPage(page, &clean)) << page.name;
        hostClearFaults();
        hostClose(input);
        EXPECT_TRUE(hostUnchangedSince(before)) << page.name;
    }
}

TEST_F(FaultTable, LoadUnderAMemoryLimitFailsCleanlyOrLoadsWhole) {
    // The host's memory limit, from no room at all up to room enough,
    // doubling: blocks and bitmap storage (working bitmaps of turned and
    // planar pages) run out as an allocation failing would.
    const uint64_t kEnough = 256u << 20;
    int runs = 0;
    for (const StressPage& page : fixtures->pages) {
        SCOPED_TRACE(page.name);
        PageDigest described;
        ASSERT_EQ(FLT_OK, describePage(page, &described));
        PageDigest clean = described;
        loadDescribedPage(page, &clean);
        uint64_t room = 0;
        for (;; room = room ? room * 2 : 512) {
            ASSERT_LE(room, kEnough) << "the load never fitted";
            HostSnapshot before = takeHostSnapshot();
            ASSERT_EQ(0, before.stats.liveBitmaps);
            int32_t input = hostOpen(page.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
            PageDigest info = described, load = clean;
            hostSetMemoryLimit((uint64_t)before.stats.liveBytes + room);
            info.info = infoOnHandle(input, page, &info.described);
            loadDescribedPage(page, &load);
            hostSetMemoryLimit(0);
            hostClose(input);
            ++runs;
            EXPECT_TRUE(hostUnchangedSince(before)) << "room " << room;
            std::string infoOutcome = outcomeOf(kInfo, page, described, info);
            std::string loadOutcome = outcomeOf(kLoad, page, clean, load);
            EXPECT_TRUE(allowed(kInfo, kKinds[0], infoOutcome)) << "room " << room << ": " << infoOutcome;
            EXPECT_TRUE(allowed(kLoad, kKinds[0], loadOutcome) || allowed(kLoad, kKinds[1], loadOutcome))
                << "room " << room << ": " << loadOutcome;
            if (load.load == FLT_OK) break;
        }
    }
    printf("memory limit: %d runs over %zu pages\n", runs, fixtures->pages.size());
}
