/* The fax encoder's failure paths: each returns its documented code, calls
 * endRows exactly once when beginRows was called, and leaves no block or
 * handle behind. */
#include <gtest/gtest.h>

#include "tests/fax/encode_fixtures.h"
#include "tests/support/host_accounting.h"

namespace {

using namespace encode_fixtures;

/* Noise codes to several 64 KiB output blocks in every mode. */
BilevelPage largePage() { return noisePage(1728, 600, 21, 50); }

// A result of 1 lets the page go on; 0, a negative value and even 2 end it and become the
// encoder's own result. Each case runs in all three modes.
TEST(FaxEncodeErrors, HostCallbackResultsAreReturnedUnchanged) {
    BilevelPage page = noisePage(200, 20, 22, 20);
    struct Case {
        const char* name;
        int32_t beginResult;
        // Row whose getRow call returns failResult, counted from 0; -1 lets every row succeed. Row
        // 19 is the last of the 20.
        int32_t failRow;
        int32_t failResult;
        int32_t expected;
        // Rows handed over before the failure, without the failing one: a failure on row 7 leaves
        // 7 entries in rowsAsked.
        int32_t rowsServed;
    } cases[] = {
        {"beginRows 0", 0, -1, 0, 0, 0},
        {"beginRows negative", -33, -1, 0, -33, 0},
        {"getRow 0 on the first row", 1, 0, 0, 0, 0},
        {"getRow negative on a middle row", 1, 7, -42, -42, 7},
        {"getRow 2 on the last row", 1, 19, 2, 2, 19},
    };
    for (const Case& c : cases) {
        for (int32_t mode : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            ScopedFaultReset faults;
            SaveHost host;
            prepareSaveHost(&host, &page, 200, VIEW_TOP_LEFT, false);
            host.beginResult = c.beginResult;
            host.failRow = c.failRow;
            host.failResult = c.failResult;
            TempFile strip(".fax");
            HostSnapshot before = takeHostSnapshot();
            int32_t byteCount = -1;
            EXPECT_EQ(encodeToFile(&host, strip.path, mode, 0, &byteCount), c.expected);
            EXPECT_TRUE(hostUnchangedSince(before));
            EXPECT_EQ(host.beginCalls, 1);
            // Expected even when beginRows itself refused the page, so the host can always release
            // in endRows what it set up.
            EXPECT_EQ(host.endCalls, 1);
            EXPECT_EQ((int32_t)host.rowsAsked.size(), c.rowsServed);
        }
    }
}

TEST(FaxEncodeErrors, AShortOrFailedWriteEndsThePageWithWriteFailed) {
    BilevelPage page = largePage();
    for (int32_t mode : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
        // The second write fails after one block has already reached the file, which needs a page
        // that codes to more than one block.
        for (int32_t nth : {1, 2}) {
            for (int32_t shortBy : {0, 1}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + ", write " + std::to_string(nth) +
                             (shortBy ? " short" : " failing"));
                ScopedFaultReset faults;
                SaveHost host;
                prepareSaveHost(&host, &page, 200, VIEW_TOP_LEFT, false);
                TempFile strip(".fax");
                HostSnapshot before = takeHostSnapshot();
                // Armed last, right before the encoder runs, so that the count of writes starts
                // with the encoder's own. A shortBy of 0 fails the write outright, and 1 makes it
                // one byte short.
                hostInjectFault(HOST_FAULT_WRITE, nth, shortBy);
                int32_t byteCount = 0;
                EXPECT_EQ(encodeToFile(&host, strip.path, mode, 0, &byteCount), FLT_WRITE_FAILED);
                EXPECT_TRUE(hostUnchangedSince(before));
                EXPECT_EQ(host.endCalls, 1);
                /* The page stopped at the failed block. */
                EXPECT_LT((int32_t)host.rowsAsked.size(), page.height);
            }
        }
    }
}

// Fails the first allocation, then the second and so on, until a run succeeds because it makes
// fewer than nth allocations. With three allocations, for example, nth 1 to 3 would give
// FLT_NO_MEMORY and nth 4 would give 1.
TEST(FaxEncodeErrors, EveryAllocationFailureIsNoMemoryAndLeaksNothing) {
    BilevelPage page = textPage(1728, 60, 23);
    for (int32_t mode : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
        int32_t result = FLT_NO_MEMORY;
        for (int32_t nth = 1; nth <= 10 && result != 1; nth++) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", allocation " + std::to_string(nth));
            ScopedFaultReset faults;
            SaveHost host;
            prepareSaveHost(&host, &page, 200, VIEW_TOP_LEFT, false);
            TempFile strip(".fax");
            HostSnapshot before = takeHostSnapshot();
            hostInjectFault(HOST_FAULT_ALLOC, nth, 0);
            int32_t byteCount = 0;
            result = encodeToFile(&host, strip.path, mode, 0, &byteCount);
            // A fault that the encoder did not reach is still armed, and would otherwise hit an
            // allocation made by the checks below.
            hostClearFaults();
            EXPECT_TRUE(result == 1 || result == FLT_NO_MEMORY) << result;
            EXPECT_TRUE(hostUnchangedSince(before));
            EXPECT_EQ(host.endCalls, 1);
        }
        // Shows that the loop ended by getting past the last allocation and not by running out of
        // its 10 tries. An encoder that needs 10 or more allocations has to raise that bound.
        EXPECT_EQ(result, 1);
    }
}

TEST(FaxEncodeErrors, RequestsItCannotCodeAreRefusedBeforeTheHostIsAsked) {
    BilevelPage page = blankPage(16, 4);
    struct Case {
        const char* name;
        int32_t mode;
        int32_t width;
        int32_t height;
    } cases[] = {
        {"unknown mode", 65, 16, 4},
        {"zero width", FAX_G4, 0, 4},
        {"negative height", FAX_G4, 16, -1},
        {"width beyond the codec's limit", FAX_G3_1D, (1 << 20) + 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveHost host;
        prepareSaveHost(&host, &page, 200, VIEW_TOP_LEFT, false);
        // Overwrites only the size the host states, while the page itself stays 16 x 4. That is
        // enough because the request must be refused before any row is read.
        host.bitmap.width = c.width;
        host.bitmap.height = c.height;
        TempFile strip(".fax");
        HostSnapshot before = takeHostSnapshot();
        int32_t byteCount = 0;
        EXPECT_EQ(encodeToFile(&host, strip.path, c.mode, 0, &byteCount), FLT_BAD_REQUEST);
        EXPECT_TRUE(hostUnchangedSince(before));
        EXPECT_EQ(host.beginCalls, 0);
    }
}

// Zero rows are a valid request, unlike the negative height above, and the result is still 1.
TEST(FaxEncodeErrors, APageOfNoRowsIsEmptyForGroupThreeAndOneEndOfBlockForGroupFour) {
    BilevelPage page = blankPage(1728, 0);
    for (int32_t mode : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
        SCOPED_TRACE(mode);
        SaveHost host;
        prepareSaveHost(&host, &page, 200, VIEW_TOP_LEFT, false);
        TempFile strip(".fax");
        // Starts at -1 because 0 is a correct count for Group 3, so a count that was never stored
        // would show.
        int32_t byteCount = -1;
        ASSERT_EQ(encodeToFile(&host, strip.path, mode, 0, &byteCount), 1);
        std::vector<uint8_t> bytes = readFileBytes(strip.path);
        EXPECT_EQ((int32_t)bytes.size(), byteCount);
        // The end of block is two EOL codes of eleven 0 bits and a 1. Together they are 24 bits,
        // 00000000 00010000 00000001, and so fill three bytes without padding.
        if (mode == FAX_G4)
            EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x10, 0x01}));
        else
            EXPECT_TRUE(bytes.empty());
    }
}

}  // namespace
