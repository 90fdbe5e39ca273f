/* The bounded strip reader: a strip's first fill reads what its caller
 * expects the strip to take, each later fill twice the one before, never
 * past the strip, the file or the buffer. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "load/load_paths.h"
#include "tests/load/driver_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"
#include "vxhost.h"

namespace {

TEST(StripInput, FillsGrowFromWhatTheStripIsExpectedToTake)
{
    const std::vector<uint8_t> bytes = patternBytes(100000, 5);
    TempFile file;
    ASSERT_TRUE(file.write(bytes));
    HostSnapshot before = takeHostSnapshot();
    int32_t handle = hostOpen(file.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    ASSERT_GE(handle, 0);
    std::vector<uint8_t> buffer(65536);
    StripInput input;
    stripInputInit(&input, handle, (uint32_t)bytes.size(), buffer.data(), (uint32_t)buffer.size());

    /* 1000, then 2000, 4000, ... more, until the buffer is full. */
    stripInputBegin(&input, 1000, 90000);
    stripInputExpect(&input, 1000);
    const int32_t held[] = {1000, 3000, 7000, 15000, 31000, 63000, 65536, 65536};
    for (int32_t expected : held)
        EXPECT_EQ(stripInputFill(&input), expected);
    EXPECT_EQ(0, memcmp(buffer.data(), bytes.data() + 1000, buffer.size()));

    /* Without an expectation a fill takes what the buffer holds. */
    stripInputBegin(&input, 0, 90000);
    EXPECT_EQ(stripInputFill(&input), 65536);
    /* A small expectation still reads a few hundred bytes; the strip's end
     * bounds every fill. */
    stripInputBegin(&input, 0, 90000);
    stripInputExpect(&input, 3);
    EXPECT_EQ(stripInputFill(&input), (int32_t)STRIP_INPUT_FIRST_READ);
    stripInputBegin(&input, 99900, 5000);
    stripInputExpect(&input, 1 << 20);
    EXPECT_EQ(stripInputFill(&input), 100);
    EXPECT_EQ(stripInputFill(&input), 100);

    hostClose(handle);
    EXPECT_TRUE(hostUnchangedSince(before));
}

/* Strips of 100 bytes stored one after another, as one-row strips are. */
struct ContiguousStrips : ::testing::Test {
    const std::vector<uint8_t> bytes = patternBytes(200000, 9);
    TempFile file;
    int32_t handle = -1;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
    StripInput input;
    ScopedFaultReset faults;

    void SetUp() override
    {
        ASSERT_TRUE(file.write(bytes));
        handle = hostOpen(file.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
        ASSERT_GE(handle, 0);
        stripInputInit(&input, handle, (uint32_t)bytes.size(), buffer.data(),
                       (uint32_t)buffer.size());
    }
    void TearDown() override { hostClose(handle); }

    /* The strip at offset through a fill: its bytes, and no more. */
    void expectFilledStrip(uint32_t offset, uint32_t count)
    {
        stripInputBegin(&input, offset, count);
        ASSERT_EQ(stripInputFill(&input), (int32_t)count) << "strip at " << offset;
        EXPECT_EQ(0, memcmp(input.buffer + input.start, bytes.data() + offset, count));
        input.start = input.end;
        EXPECT_EQ(stripInputFill(&input), 0) << "strip at " << offset << " ends";
    }
};

TEST_F(ContiguousStrips, AreReadTogetherAndEachStillEndsAtItsByteCount)
{
    expectFilledStrip(0, 100);
    /* The second strip follows the first: its read takes the buffer's room. */
    expectFilledStrip(100, 100);
    /* Those bytes hold the next 600-odd strips: no host read for them. */
    hostInjectFault(HOST_FAULT_READ, -1, 0);
    for (uint32_t offset = 200; offset + 100 <= 60000; offset += 100)
        expectFilledStrip(offset, 100);
    /* A strip that skips ahead inside what was read, too. */
    expectFilledStrip(61000, 100);
    hostClearFaults();

    /* A strip elsewhere is read afresh, and exactly. */
    expectFilledStrip(50, 100);
    hostInjectFault(HOST_FAULT_READ, 1, 0);
    stripInputBegin(&input, 10000, 100);
    EXPECT_EQ(stripInputFill(&input), FLT_READ_FAILED);
}

/* A strip table that jumps back and forth (every second strip follows the
 * one before, the next goes back) would make each following strip read a
 * whole buffer the next one throws away: read ahead stops paying and stops,
 * while every strip still gets exactly its bytes. */
TEST_F(ContiguousStrips, ReadAheadThatIsThrownAwayStops)
{
    for (int i = 0; i < 2000; i++) {
        expectFilledStrip(0, 100);
        expectFilledStrip(100, 100);
    }
    EXPECT_LE(input.aheadRead, 2 * input.aheadUsed + 2 * (uint64_t)input.capacity);
    EXPECT_LT(input.aheadRead, 4 * (uint64_t)input.capacity);
}

TEST_F(ContiguousStrips, ReadAheadStopsAtTheEndOfTheFile)
{
    const uint32_t last = (uint32_t)bytes.size() - 300;
    expectFilledStrip(last - 100, 100);
    expectFilledStrip(last, 100);
    hostInjectFault(HOST_FAULT_READ, -1, 0);
    expectFilledStrip(last + 100, 100);
    /* The last strip's byte count runs past the end: clipped to the file. */
    stripInputBegin(&input, last + 200, 5000);
    EXPECT_EQ(stripInputFill(&input), 100);
    EXPECT_EQ(input.clipped, 1);
    EXPECT_EQ(0, memcmp(input.buffer + input.start, bytes.data() + last + 200, 100));
}

TEST_F(ContiguousStrips, StoredRowsCopiedOutComeFromOneRead)
{
    std::vector<uint8_t> rows(100);
    for (uint32_t offset = 0; offset < 200; offset += 100) {
        stripInputBegin(&input, offset, 100);
        ASSERT_EQ(stripInputRead(&input, rows.data(), 100), 100);
        EXPECT_EQ(0, memcmp(rows.data(), bytes.data() + offset, 100));
    }
    hostInjectFault(HOST_FAULT_READ, -1, 0);
    for (uint32_t offset = 200; offset + 100 <= 65536; offset += 100) {
        stripInputBegin(&input, offset, 100);
        ASSERT_EQ(stripInputRead(&input, rows.data(), 100), 100) << "strip at " << offset;
        EXPECT_EQ(0, memcmp(rows.data(), bytes.data() + offset, 100));
        /* Asked for more than the strip holds: the strip's bytes only. */
        EXPECT_EQ(stripInputRead(&input, rows.data(), 100), 0);
    }
    hostClearFaults();
    /* A strip too large to pass through the buffer goes straight to its
     * destination, behind the bytes already read ahead. */
    std::vector<uint8_t> large(50000);
    stripInputBegin(&input, 65500, 50000);
    ASSERT_EQ(stripInputRead(&input, large.data(), 50000), 50000);
    EXPECT_EQ(0, memcmp(large.data(), bytes.data() + 65500, 50000));
}

}  // namespace
