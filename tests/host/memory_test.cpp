// Memory services: accounting, zeroed allocation, reallocation, limits and
// the allocation fault kinds.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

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
        hostSetMemoryLimit(0);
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

// ---- the memory limit ----

/* Sets a limit `room` bytes above what is live now (no bitmap storage is
 * live between these tests, so live bytes are all that is charged). */
void limitRoomTo(uint32_t room)
{
    ASSERT_EQ(stats().liveBitmaps, 0);
    hostSetMemoryLimit((uint64_t)stats().liveBytes + room);
}

TEST_F(HostMemory, LimitRefusesEachAllocationThatWouldPassIt)
{
    struct Case {
        const char* name;
        void* (*allocate)(uint32_t bytes);
    };
    const Case cases[] = {
        {"hostAlloc", [](uint32_t n) { return hostAlloc(n); }},
        {"hostAllocZeroed", [](uint32_t n) { return hostAllocZeroed(n, 1); }},
        {"hostRealloc of null", [](uint32_t n) { return hostRealloc(nullptr, n); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        limitRoomTo(1000);
        EXPECT_EQ(c.allocate(1001), nullptr);        // one byte too many
        void* exact = c.allocate(1000);             // up to the limit itself
        ASSERT_NE(exact, nullptr);
        EXPECT_EQ(c.allocate(1), nullptr);
        hostFree(exact);
        void* again = c.allocate(600);              // freed bytes are room again
        EXPECT_NE(again, nullptr);
        hostFree(again);
        hostSetMemoryLimit(0);
    }
    limitRoomTo(1000);
    EXPECT_EQ(hostAllocZeroed(100, 11), nullptr);   // the product is what counts
}

TEST_F(HostMemory, LimitChargesReallocGrowthOnly)
{
    uint8_t* block = static_cast<uint8_t*>(hostAlloc(400));
    ASSERT_NE(block, nullptr);
    memset(block, 7, 400);
    limitRoomTo(100);
    EXPECT_EQ(hostRealloc(block, 501), nullptr);     // 101 more: refused
    int64_t bytes = stats().liveBytes;
    uint8_t* grown = static_cast<uint8_t*>(hostRealloc(block, 500));
    ASSERT_NE(grown, nullptr);                      // the old block was intact
    EXPECT_EQ(grown[399], 7);
    EXPECT_EQ(stats().liveBytes, bytes + 100);
    uint8_t* shrunk = static_cast<uint8_t*>(hostRealloc(grown, 100));  // shrinking always works
    ASSERT_NE(shrunk, nullptr);
    void* other = hostAlloc(400);                   // and gives its bytes back
    EXPECT_NE(other, nullptr);
    hostFree(other);
    hostFree(shrunk);
}

TEST_F(HostMemory, LimitCountsBitmapStorage)
{
    BitmapDesc bitmap;
    hostInitBitmap(&bitmap, 100, 10, 8);             // 100 x 10 bytes of storage
    limitRoomTo(999);
    EXPECT_EQ(hostAllocBitmap(&bitmap, 1), 0);
    hostSetMemoryLimit(0);
    ASSERT_EQ(hostAllocBitmap(&bitmap, 1), 1);
    hostSetMemoryLimit((uint64_t)stats().liveBytes + 1000 + 50);
    EXPECT_EQ(hostAlloc(51), nullptr);              // the storage took 1000 of the room
    void* fits = hostAlloc(50);
    EXPECT_NE(fits, nullptr);
    hostFree(fits);
    // A quarter turn needs the turned copy beside the storage until it is done.
    EXPECT_EQ(hostRotateBitmap(&bitmap, 90, 1), 0);
    EXPECT_EQ(bitmap.width, 100);
    hostSetMemoryLimit((uint64_t)stats().liveBytes + 1000 + 12 * 100);  // turned rows are padded to 12 bytes
    EXPECT_EQ(hostRotateBitmap(&bitmap, 90, 1), 1);
    EXPECT_EQ(bitmap.width, 10);
    hostFreeBitmap(&bitmap);                        // and its storage is room again
    void* freed = hostAlloc(1200);
    EXPECT_NE(freed, nullptr);
    hostFree(freed);
}

TEST_F(HostMemory, LimitIsSwappedAndZeroMeansNone)
{
    EXPECT_EQ(hostSetMemoryLimit(12345), 0u);
    EXPECT_EQ(hostSetMemoryLimit(0), 12345u);
    void* big = hostAlloc(64u << 20);
    EXPECT_NE(big, nullptr);
    hostFree(big);
    // A limit below what is live refuses everything, and freeing still works.
    void* held = hostAlloc(64);
    ASSERT_NE(held, nullptr);
    hostSetMemoryLimit(1);
    EXPECT_EQ(hostAlloc(1), nullptr);
    hostFree(held);
}

TEST_F(HostMemory, RoomIsWhatTheLimitLeaves)
{
    EXPECT_EQ(hostMemoryRoom(), UINT64_MAX);        // no limit
    limitRoomTo(1000);
    EXPECT_EQ(hostMemoryRoom(), 1000u);
    void* block = hostAlloc(400);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(hostMemoryRoom(), 600u);
    hostSetMemoryLimit(1);                          // below what is live: no room, not a wrap
    EXPECT_EQ(hostMemoryRoom(), 0u);
    hostFree(block);
}

TEST_F(HostMemory, LimitHoldsAcrossThreadsAllocatingAtOnce)
{
    const int kThreads = 8, kBlock = 64, kFitting = 100;
    limitRoomTo(kBlock * kFitting + kBlock / 2);
    std::atomic<int> granted{0};
    std::vector<std::vector<void*>> held(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2 * kFitting; ++i) {
                void* block = hostAlloc(kBlock);
                if (block) {
                    held[t].push_back(block);
                    granted.fetch_add(1);
                }
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(granted.load(), kFitting);
    for (std::vector<void*>& blocks : held)
        for (void* block : blocks) hostFree(block);
}

}  // namespace
