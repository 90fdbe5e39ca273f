// Fault injection: the k-th allocation, read or seek fails (or a read falls
// short) for k = 1, 2, ... until fltInfo no longer meets the fault.  No
// sweep step may crash, leak a block or leave a handle open.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"

namespace {

struct SweepFile {
    const char* name;
    int page;
};

const SweepFile kFiles[] = {
    {"pc260001.tif", 1},       // EXIF RGB, resolution out of line
    {"dscf0013.tif", INT32_MAX}, // a walk over two pages
    {"fax2d.tif", 1},
    {"strike.tif", 1},         // extra samples
    {"jello.tif", 1},          // colour map
    {"depth/flower-rgb-planar-08.tif", 1},
};

bool sameInfo(const ImageInfo& a, const ImageInfo& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// Sweeps one kind of fault over one file; returns how many steps met it.
int sweep(const std::string& path, int page, int32_t kind, int32_t shortBy) {
    ImageInfo clean;
    EXPECT_EQ(FLT_OK, filterInfo(path, page, 0, &clean));
    int met = 0;
    const int kLimit = 400;
    for (int k = 1; k <= kLimit; ++k) {
        ScopedFaultReset reset;
        HostSnapshot before = takeHostSnapshot();
        // The handle is opened before the fault is armed, so the count runs
        // over fltInfo's own calls.
        int32_t file = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
        EXPECT_GE(file, 0);
        ImageInfo info;
        memset(&info, 0, sizeof info);
        InfoRequest request;
        memset(&request, 0, sizeof request);
        request.fileHandle = file;
        request.info = &info;
        request.options.pageNumber = page;
        hostInjectFault(kind, k, shortBy);
        FilterResult result = fltInfo(&request);
        hostClearFaults();
        hostClose(file);
        EXPECT_TRUE(hostUnchangedSince(before)) << "k = " << k;
        // A fault may end the call with its code, or be absorbed where the
        // reader drops a value (a resolution that cannot be read is 0; a
        // walk that cannot go on ends at the page reached).
        EXPECT_LE(result, FLT_OK) << "k = " << k;
        if (result == FLT_OK && sameInfo(info, clean)) {
            if (k > met + 8) break;  // the faults now fall after the call's last one
            continue;
        }
        met = k;
    }
    EXPECT_LT(met, kLimit - 8) << "the sweep never ran clean";
    return met;
}

TEST(FaultSweep, FirstAllocationFailureIsNoMemory) {
    ScopedFaultReset reset;
    HostSnapshot before = takeHostSnapshot();
    int32_t file = hostOpen(corpusPath("jello.tif").c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    ASSERT_GE(file, 0);
    ImageInfo info;
    memset(&info, 0, sizeof info);
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = file;
    request.info = &info;
    hostInjectFault(HOST_FAULT_ALLOC, 1, 0);
    EXPECT_EQ(FLT_NO_MEMORY, fltInfo(&request));
    hostClearFaults();
    hostClose(file);
    EXPECT_TRUE(hostUnchangedSince(before));
}

TEST(FaultSweep, AllocReadSeekFaultsLeaveNothingBehind) {
    for (const SweepFile& file : kFiles) {
        SCOPED_TRACE(file.name);
        std::string path = corpusPath(file.name);
        EXPECT_GE(sweep(path, file.page, HOST_FAULT_ALLOC, 0), 1) << "no allocation was met";
        EXPECT_GE(sweep(path, file.page, HOST_FAULT_READ, 0), 1) << "no read was met";
        EXPECT_GE(sweep(path, file.page, HOST_FAULT_SEEK, 0), 1) << "no seek was met";
        EXPECT_GE(sweep(path, file.page, HOST_FAULT_READ, 1), 1) << "no short read was met";
    }
}

}  // namespace
