// Memory services: accounting, zeroed allocation, reallocation, limits and
// the allocation fault kinds.
#include <gtest/gtest.h>

#include <string.h>

#include "vxhost.h"

namespace {

HostStats stats()
{
    HostStats s;
    hostGetStats(&s);
    return s;
}

class HostMemory : public ::testing::Test {
protected:
    void SetUp() override { hostClearFaults(); before_ = stats(); }
    void TearDown() override
    {
        hostClearFaults();
        HostStats after = stats();
        EXPECT_EQ(after.liveBlocks, before_.liveBlocks);
        EXPECT_EQ(after.liveBytes, before_.liveBytes);
    }
    HostStats before_;
};

TEST_F(HostMemory, CountsLiveBlocksBytesAndPeak)
{
    hostResetPeak();
    int64_t base = stats().liveBytes;
    void* a = hostAlloc(100);
    void* b = hostAllocZeroed(10, 30);
    ASSERT_TRUE(a && b);
    HostStats s = stats();
    EXPECT_EQ(s.liveBlocks, before_.liveBlocks + 2);
    EXPECT_EQ(s.liveBytes, base + 400);
    EXPECT_EQ(s.peakBytes, base + 400);
    EXPECT_EQ(s.totalAllocs, 2);
    hostFree(a);
    s = stats();
    EXPECT_EQ(s.liveBytes, base + 300);
    EXPECT_EQ(s.peakBytes, base + 400);   // the peak stays until reset
    hostResetPeak();
    EXPECT_EQ(stats().peakBytes, base + 300);
    hostFree(b);
}

TEST_F(HostMemory, ZeroedBlocksAreZeroAndProductsAreChecked)
{
    uint8_t* z = static_cast<uint8_t*>(hostAllocZeroed(33, 7));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 33 * 7; ++i) ASSERT_EQ(z[i], 0) << i;
    hostFree(z);
    // 0x10000 * 0x10000 wraps to 0 in 32 bits: must be refused, not a 0-byte block.
    EXPECT_EQ(hostAllocZeroed(0x10000u, 0x10000u), nullptr);
    EXPECT_EQ(hostAllocZeroed(0xFFFFFFFFu, 2), nullptr);
    EXPECT_EQ(hostAllocZeroed(3, 0x7FFFFFFFu), nullptr);
}

TEST_F(HostMemory, OversizedRequestsAreRefused)
{
    EXPECT_EQ(hostAlloc(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(hostAlloc(0x40000001u), nullptr);
    void* a = hostAlloc(8);
    EXPECT_EQ(hostRealloc(a, 0xFFFFFFF0u), nullptr);
    hostFree(a);   // the old block is still valid after a refused realloc
}

TEST_F(HostMemory, ReallocGrowsShrinksAndKeepsData)
{
    uint8_t* p = static_cast<uint8_t*>(hostRealloc(nullptr, 16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) p[i] = uint8_t(i + 1);
    int64_t bytes = stats().liveBytes;
    p = static_cast<uint8_t*>(hostRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], i + 1);
    EXPECT_EQ(stats().liveBytes, bytes + 4080);
    p = static_cast<uint8_t*>(hostRealloc(p, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 4);
    EXPECT_EQ(stats().liveBytes, bytes - 12);
    hostFree(p);
}

TEST_F(HostMemory, FreeOfNullIsANoOp)
{
    hostFree(nullptr);
    EXPECT_EQ(stats().liveBlocks, before_.liveBlocks);
}

TEST_F(HostMemory, AllocationFaultCountsTheThreeCallsTogether)
{
    void* keep = hostAlloc(8);
    hostInjectFault(HOST_FAULT_ALLOC, 3, 0);
    void* a = hostAlloc(8);                 // 1
    void* b = hostAllocZeroed(2, 2);        // 2
    void* c = hostRealloc(keep, 64);        // 3: fails, keep stays valid
    void* d = hostAlloc(8);                 // the fault fired once only
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    hostFree(a);
    hostFree(b);
    hostFree(d);
    hostFree(keep);
}

TEST_F(HostMemory, EachAllocationEntryCanBeTheFailingOne)
{
    struct Case { const char* name; int which; };
    const Case cases[] = {{"hostAlloc", 0}, {"hostAllocZeroed", 1}, {"hostRealloc of null", 2}};
    for (const Case& c : cases) {
        hostInjectFault(HOST_FAULT_ALLOC, 1, 0);
        void* p = c.which == 0 ? hostAlloc(4) : c.which == 1 ? hostAllocZeroed(1, 4) : hostRealloc(nullptr, 4);
        EXPECT_EQ(p, nullptr) << c.name;
        hostFree(p);
    }
}

TEST_F(HostMemory, RepeatFaultFailsEveryCallUntilCleared)
{
    hostInjectFault(HOST_FAULT_ALLOC, -2, 0);
    void* first = hostAlloc(4);
    EXPECT_NE(first, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(hostAlloc(4), nullptr);
    hostClearFaults();
    void* after = hostAlloc(4);
    EXPECT_NE(after, nullptr);
    hostFree(first);
    hostFree(after);
}

TEST_F(HostMemory, ZeroDisarms)
{
    hostInjectFault(HOST_FAULT_ALLOC, 1, 0);
    hostInjectFault(HOST_FAULT_ALLOC, 0, 0);
    void* p = hostAlloc(4);
    EXPECT_NE(p, nullptr);
    hostFree(p);
    hostInjectFault(HOST_FAULT_KIND_COUNT, 1, 0);   // unknown kinds are ignored
    hostInjectFault(-1, 1, 0);
    p = hostAlloc(4);
    EXPECT_NE(p, nullptr);
    hostFree(p);
}

}  // namespace
