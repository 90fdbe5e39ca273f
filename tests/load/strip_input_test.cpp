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

}  // namespace
