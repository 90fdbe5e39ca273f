// fltGetStamp: the second page loaded through a host's own information and
// load calls, here calls built on fltInfo and fltLoad the way a host does,
// on files joined by tiffcp and checked against libtiff's decode.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "reader/tiff_names.h"
#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/oracle_page.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "vxtiff.h"

namespace {

/* What the host's calls see and do. */
struct HostSide {
    FileOptions options{};            /* the record both calls read */
    int infoCalls = 0;
    int loadCalls = 0;
    bool infoRecordZeroed = true;
    int32_t loadArguments[2] = {-1, -1};
    int32_t infoResultOverride = 0;   /* nonzero: the information call answers this */
    int32_t loadResultOverride = 0;   /* nonzero: the load call answers this */
    int pageLoaded = 0;
};
HostSide gHost;

int32_t VX_CALL hostInfoCall(const char* fileName, ImageInfo* info) {
    gHost.infoCalls += 1;
    const uint8_t* bytes = (const uint8_t*)info;
    for (size_t i = 0; i < sizeof *info; ++i)
        if (bytes[i] != 0) gHost.infoRecordZeroed = false;
    if (gHost.infoResultOverride != 0) return gHost.infoResultOverride;
    return filterInfo(fileName, gHost.options.pageNumber, gHost.options.optionFlags, info, false);
}

int32_t VX_CALL hostLoadCall(const char* fileName, void* target, int32_t third, int32_t fourth) {
    gHost.loadCalls += 1;
    gHost.loadArguments[0] = third;
    gHost.loadArguments[1] = fourth;
    gHost.pageLoaded = gHost.options.pageNumber;
    if (gHost.loadResultOverride != 0) return gHost.loadResultOverride;
    LoadOptions options;
    options.page = gHost.options.pageNumber;
    FilterImage* image = (FilterImage*)target;
    *image = filterLoadPage(fileName, options);
    return image->result;
}

FilterResult getStamp(const std::string& path, FilterImage* image, int32_t pageBefore,
                      int32_t infoResultOverride = 0, int32_t loadResultOverride = 0) {
    gHost = HostSide();
    gHost.options.pageNumber = pageBefore;
    gHost.infoResultOverride = infoResultOverride;
    gHost.loadResultOverride = loadResultOverride;
    static StampRequest request;  /* large: keep it off the test's stack */
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.target = image;
    request.infoCallback = hostInfoCall;
    request.optionsPointer = &gHost.options;
    request.loadCallback = hostLoadCall;
    return fltGetStamp(&request);
}

/* A page of `width` x `height` with distinct bytes, grey or RGB. */
std::vector<uint8_t> pageBytes(uint32_t width, uint32_t height, uint32_t samples, uint8_t seed) {
    std::vector<uint8_t> pixels(width * height * samples);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint8_t)(seed + 37 * i);
    TiffBuilder tiff('I');
    std::vector<uint32_t> bits(samples, 8);
    tiff.addPage()
        .shorts(TAG_IMAGE_WIDTH, {width})
        .shorts(TAG_IMAGE_LENGTH, {height})
        .shorts(TAG_BITS_PER_SAMPLE, bits)
        .shorts(TAG_SAMPLES_PER_PIXEL, {samples})
        .shorts(TAG_PHOTOMETRIC, {samples == 3 ? 2u : 1u})
        .strip(pixels);
    return tiff.build();
}

/* Joins single pages into one file with tiffcp, in the given byte order. */
bool joinWithTiffcp(const std::vector<std::vector<uint8_t>>& pages, char order, const std::string& out) {
    std::vector<TempFile> sources(pages.size());
    std::string command = std::string("tiffcp ") + (order == 'M' ? "-B" : "-L");
    for (size_t i = 0; i < pages.size(); ++i) {
        if (!sources[i].write(pages[i])) return false;
        command += " '" + sources[i].path + "'";
    }
    command += " '" + out + "' 2>/dev/null";
    return system(command.c_str()) == 0;
}

TEST(StampQuery, LoadsTheSecondPageThroughTheHostsCalls) {
    if (system("command -v tiffcp >/dev/null 2>&1") != 0) GTEST_SKIP() << "tiffcp not installed";
    for (char order : {'I', 'M'}) {
        for (int pageCount : {2, 3}) {
            SCOPED_TRACE(std::string(order == 'I' ? "II " : "MM ") + std::to_string(pageCount) + " pages");
            std::vector<std::vector<uint8_t>> pages = {pageBytes(12, 9, 1, 3), pageBytes(5, 4, 3, 90)};
            if (pageCount == 3) pages.push_back(pageBytes(7, 7, 1, 200));
            TempFile file;
            ASSERT_TRUE(joinWithTiffcp(pages, order, file.path));

            HostSnapshot before = takeHostSnapshot();
            FilterImage stamp;
            EXPECT_EQ(FLT_OK, getStamp(file.path, &stamp, 7));
            EXPECT_EQ(7, gHost.options.pageNumber);
            EXPECT_TRUE(gHost.infoRecordZeroed);
            EXPECT_EQ(1, gHost.loadCalls);
            EXPECT_EQ(2, gHost.pageLoaded);
            EXPECT_EQ(0, gHost.loadArguments[0]);
            EXPECT_EQ(1, gHost.loadArguments[1]);
            EXPECT_TRUE(hostUnchangedSince(before));

            OracleImage expected;
            std::string why;
            ASSERT_TRUE(oracleLoad(file.path, 2, 0, &expected, &why)) << why;
            int32_t width = stamp.target.width;  /* packed record: copy before comparing */
            EXPECT_EQ(5, width);
            EXPECT_EQ("", compareWithOracle(expected, stamp));
        }
    }
}

TEST(StampQuery, OnePageFileHasNoStamp) {
    if (system("command -v tiffcp >/dev/null 2>&1") != 0) GTEST_SKIP() << "tiffcp not installed";
    for (char order : {'I', 'M'}) {
        TempFile file;
        ASSERT_TRUE(joinWithTiffcp({pageBytes(6, 5, 3, 1)}, order, file.path));
        HostSnapshot before = takeHostSnapshot();
        FilterImage stamp;
        EXPECT_EQ(FLT_NO_STAMP, getStamp(file.path, &stamp, 0));
        EXPECT_EQ(0, gHost.options.pageNumber);
        EXPECT_EQ(1, gHost.infoCalls);
        EXPECT_EQ(0, gHost.loadCalls);
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

TEST(StampQuery, HostFailuresAreReturnedAndThePageNumberRestored) {
    if (system("command -v tiffcp >/dev/null 2>&1") != 0) GTEST_SKIP() << "tiffcp not installed";
    TempFile file;
    ASSERT_TRUE(joinWithTiffcp({pageBytes(6, 5, 1, 1), pageBytes(3, 2, 1, 2)}, 'I', file.path));
    struct Case {
        const char* name;
        int32_t infoResult, loadResult, expected;
        int loadCalls;
    } cases[] = {
        {"load fails with a read failure", 0, FLT_READ_FAILED, FLT_READ_FAILED, 1},
        {"load stopped by the host", 0, 5, 5, 1},
        {"information call fails", FLT_OPEN_FAILED, 0, FLT_OPEN_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterImage stamp;
        EXPECT_EQ(c.expected, getStamp(file.path, &stamp, 3, c.infoResult, c.loadResult));
        EXPECT_EQ(c.loadCalls, gHost.loadCalls);
        EXPECT_EQ(3, gHost.options.pageNumber);
    }
    // A request without its callbacks or options record is refused untouched.
    StampRequest empty;
    memset(&empty, 0, sizeof empty);
    EXPECT_EQ(FLT_BAD_REQUEST, fltGetStamp(&empty));
    EXPECT_EQ(FLT_BAD_REQUEST, fltGetStamp(nullptr));
}

/* Every open, read, seek, allocation and bitmap failure at each call the
 * stamp query and its load make: the query returns the code of the call
 * that met it (or the clean result when the failure is absorbed), the
 * host's options record holds its page number again, and nothing is left
 * open or allocated. */
TEST(StampQuery, HostServicesFailingAtEveryCallEndAsDocumented) {
    if (system("command -v tiffcp >/dev/null 2>&1") != 0) GTEST_SKIP() << "tiffcp not installed";
    TempFile file;
    ASSERT_TRUE(joinWithTiffcp({pageBytes(6, 5, 1, 1), pageBytes(4, 3, 3, 2)}, 'M', file.path));
    FilterImage clean;
    ASSERT_EQ(FLT_OK, getStamp(file.path, &clean, 3));
    const struct {
        const char* name;
        int32_t kind, shortBy;
    } kFaults[] = {{"open", HOST_FAULT_OPEN, 0},   {"read", HOST_FAULT_READ, 0},
                   {"short read", HOST_FAULT_READ, 1}, {"seek", HOST_FAULT_SEEK, 0},
                   {"alloc", HOST_FAULT_ALLOC, 0}, {"bitmap", HOST_FAULT_BITMAP, 0}};
    const FilterResult kDocumented[] = {0, FLT_NO_MEMORY, FLT_SEEK_FAILED, FLT_READ_FAILED,
                                        FLT_OPEN_FAILED, FLT_INVALID_FILE};
    const int kLastCall = 60; /* more calls of one service than the query makes */
    int runs = 0;
    for (const auto& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        ScopedFaultReset reset;
        const HostSnapshot before = takeHostSnapshot();
        int met = 0;
        for (int k = 1; k <= kLastCall; ++k) {
            FilterImage stamp;
            hostInjectFault(fault.kind, k, fault.shortBy);
            ++runs;
            const FilterResult result = getStamp(file.path, &stamp, 3);
            hostClearFaults();
            EXPECT_EQ(3, gHost.options.pageNumber) << "k " << k;
            if (result == FLT_OK && stamp.rows == clean.rows) continue;
            met += 1;
            bool documented = false;
            for (FilterResult code : kDocumented) documented |= result == code;
            EXPECT_TRUE(documented) << "k " << k << ": " << result;
            if (k == kLastCall) ADD_FAILURE() << "the query still meets the fault at call " << k;
        }
        if (fault.kind != HOST_FAULT_BITMAP) {
            EXPECT_GT(met, 0);
        }
        EXPECT_TRUE(hostUnchangedSince(before));
    }
    printf("stamp fault table: %d runs\n", runs);
}

}  // namespace
