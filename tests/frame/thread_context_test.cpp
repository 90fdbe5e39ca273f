// Per-thread context blocks: own block on first use, returned at thread
// end, none for threads that never ask, and the fallback block held by one
// thread at a time when blocks cannot be made.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/module_state.h"
#include "frame/thread_context.h"
#include "vxhost.h"

namespace {

// The host's count of blocks in use. Blocks from earlier work may already be there, so the tests
// compare it with a baseline taken at their start rather than with zero.
int64_t liveBlocks()
{
    HostStats s;
    hostGetStats(&s);
    return s.liveBlocks;
}

// Runs on the test thread itself. Repeated calls return the block stored in contextSlot, and each
// call is paired with a release.
TEST(ThreadContext, AttachingThreadHasItsOwnBlock)
{
    ASSERT_NE(contextSlot, TLS_OUT_OF_INDEXES);
    ThreadContext* a = getThreadContext();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(threadHoldsFallbackContext(), 0);
    EXPECT_EQ(TlsGetValue(contextSlot), a);
    ThreadContext* b = getThreadContext();
    EXPECT_EQ(a, b);
    releaseContextUse(b);
    releaseContextUse(a);
}

// The worker only gathers values; they are checked after the join. Starting the thread must not
// add a block, the first getThreadContext must add exactly one, and the end of the thread must
// take it away again.
TEST(ThreadContext, NewThreadGetsZeroedBlockOnFirstUseAndReturnsItAtExit)
{
    int64_t baseline = liveBlocks();
    int64_t before = -1, during = -1;
    bool zeroed = false, own = false;
    std::thread worker([&] {
        before = liveBlocks();
        ThreadContext* c = getThreadContext();
        during = liveBlocks();
        own = threadHoldsFallbackContext() == 0 && TlsGetValue(contextSlot) == c;
        zeroed = c->ioFile == 0 && c->ioBuffer == nullptr && c->t4Flag == 0;
        c->ioCount = 77;
        releaseContextUse(c);
    });
    worker.join();
    EXPECT_EQ(before, baseline);
    EXPECT_EQ(during, baseline + 1);
    EXPECT_TRUE(own);
    EXPECT_TRUE(zeroed);
    EXPECT_EQ(liveBlocks(), baseline);
}

TEST(ThreadContext, ThreadThatNeverAsksGetsNoBlock)
{
    int64_t baseline = liveBlocks();
    // Starts as a non-null value, so the null checked below can only come from the worker's own
    // read of the slot.
    void* value = reinterpret_cast<void*>(1);
    std::thread worker([&] { value = TlsGetValue(contextSlot); });
    worker.join();
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(liveBlocks(), baseline);
}

TEST(ThreadContext, ThreadDetachReturnsTheBlockOnce)
{
    int64_t baseline = liveBlocks();
    int64_t afterDetach = -1;
    std::thread worker([&] {
        releaseContextUse(getThreadContext());
        // Delivers the detach by hand while the thread is still running. The thread's real end
        // follows, and a block returned a second time would show as a count below the baseline.
        EXPECT_EQ(DllMain(nullptr, DLL_THREAD_DETACH, nullptr), TRUE);
        afterDetach = liveBlocks();
        EXPECT_EQ(TlsGetValue(contextSlot), nullptr);
    });
    worker.join();
    EXPECT_EQ(afterDetach, baseline);
    EXPECT_EQ(liveBlocks(), baseline);
}

TEST(ThreadContext, OtherReasonsDoNothing)
{
    int64_t baseline = liveBlocks();
    EXPECT_EQ(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
    // 77 stands for a reason the entry point does not handle; like a thread attach, it must answer
    // TRUE and make no block.
    EXPECT_EQ(DllMain(nullptr, 77, nullptr), TRUE);
    EXPECT_EQ(liveBlocks(), baseline);
}

TEST(ThreadContext, FallbackWhenNoBlockCanBeMadeNeverNull)
{
    int64_t baseline = liveBlocks();
    std::thread worker([&] {
        // Makes the next allocation fail, which is the one getThreadContext needs for the thread's
        // own block. The fault is cleared straight afterwards so that later allocations can
        // succeed.
        hostInjectFault(HOST_FAULT_ALLOC, 1, 0);
        ThreadContext* c = getThreadContext();
        hostClearFaults();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(threadHoldsFallbackContext(), 1);
        // The fallback is not entered in the slot, so it is never mistaken for a block the thread
        // owns.
        EXPECT_EQ(TlsGetValue(contextSlot), nullptr);
        // Nested use on the same thread: same block, no deadlock, and no
        // second attempt at a block of its own while the fallback is held.
        ThreadContext* nested = getThreadContext();
        EXPECT_EQ(nested, c);
        EXPECT_EQ(liveBlocks(), baseline);
        // Uses are counted: after two calls the first release leaves the fallback held, and the
        // second gives it up.
        releaseContextUse(nested);
        EXPECT_EQ(threadHoldsFallbackContext(), 1);
        releaseContextUse(c);
        EXPECT_EQ(threadHoldsFallbackContext(), 0);
        // The next call may make the thread's own block again.
        ThreadContext* own = getThreadContext();
        EXPECT_NE(own, c);
        EXPECT_EQ(threadHoldsFallbackContext(), 0);
        releaseContextUse(own);
    });
    worker.join();
    EXPECT_EQ(liveBlocks(), baseline);
}

TEST(ThreadContext, TwoThreadsNeverUseTheFallbackAtOnce)
{
    int64_t baseline = liveBlocks();
    hostInjectFault(HOST_FAULT_ALLOC, -1, 0);   // every allocation fails from now on
    const int kThreads = 4, kRounds = 300;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> notFallback{0};
    std::atomic<int> started{0};
    ThreadContext* shared = nullptr;
    {
        // A short-lived thread learns the fallback's address before the workers start. The join
        // makes the plain pointer readable for them, and the release lets them have the block.
        std::thread probe([&] {
            shared = getThreadContext();
            releaseContextUse(shared);
        });
        probe.join();
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            // Each worker waits until all four are running, so that they really compete for the
            // block.
            started.fetch_add(1);
            while (started.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                ThreadContext* c = getThreadContext();
                ThreadContext* nested = getThreadContext();
                if (c != shared || nested != shared) notFallback.fetch_add(1);
                // inside counts the threads between taking and releasing the block; a previous
                // value other than 0 means another thread is there too.
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                c->ioCount = t;
                c->ioFile = t;
                // Gives the other threads a chance to run between the writes and the check. A
                // second user of the block would leave its own number in the fields.
                std::this_thread::yield();
                if (c->ioCount != t || c->ioFile != t) overlaps.fetch_add(1);
                // Must come before the releases: otherwise the next holder could enter while this
                // thread is still counted, and a false overlap would be recorded.
                inside.fetch_sub(1);
                releaseContextUse(nested);
                releaseContextUse(c);
            }
        });
    }
    for (auto& w : workers) w.join();
    hostClearFaults();
    EXPECT_EQ(notFallback.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(liveBlocks(), baseline);
}

TEST(ThreadContext, ReleaseOfOwnBlockIsANoOp)
{
    ThreadContext* c = getThreadContext();
    releaseContextUse(c);
    // One release more than there were calls, then a null one. Neither may disturb the block,
    // which the next call must return again.
    releaseContextUse(c);
    releaseContextUse(nullptr);
    EXPECT_EQ(getThreadContext(), c);
    releaseContextUse(c);
    EXPECT_EQ(threadHoldsFallbackContext(), 0);
}

}  // namespace
