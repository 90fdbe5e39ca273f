// fltInfo and fltLoad on many threads at once: every page of the corpus and
// small pages of every kind (orientations, planar, tiled, fax, YCbCr, ...),
// each loaded by several threads at the same time, must give what one
// thread alone gives, and the host must be back to where it was once the
// threads have ended.  Each thread's context lives until its thread ends,
// so the accounting is checked after the joins.  Built under
// ThreadSanitizer as well (scripts/build.sh tsan).
#include <gtest/gtest.h>

#include <stdio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/module_state.h"
#include "tests/support/host_accounting.h"
#include "tests/support/page_digest.h"
#include "tests/threads/thread_runs.h"

namespace {

/* Each page is loaded this many times in the concurrent run, at the same
 * time by different threads (the jobs cycle through the pages). */
const int kRounds = 4;

struct Reference {
    std::vector<StressPage> pages;
    std::vector<PageDigest> serial;
    ScratchFolder folder;
};

Reference* reference = nullptr;

class ConcurrentEntryPoints : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        reference = new Reference;
        reference->pages = makeStressPages(reference->folder.path);  // none without a folder
        for (const StressPage& page : corpusStressPages()) reference->pages.push_back(page);
        for (const StressPage& page : reference->pages) reference->serial.push_back(digestPage(page));
    }
    static void TearDownTestSuite() {
        delete reference;
        reference = nullptr;
    }
    void SetUp() override { ASSERT_GT(reference->pages.size(), 40u) << "fixtures or corpus missing"; }
};

TEST_F(ConcurrentEntryPoints, SerialRunLoadsEveryFixtureWhole) {
    // The references the threads are held to are real pages, not failures.
    for (size_t i = 0; i < reference->pages.size(); ++i) {
        const StressPage& page = reference->pages[i];
        const PageDigest& digest = reference->serial[i];
        if (page.path.find(reference->folder.path) != 0) continue;
        EXPECT_EQ(FLT_OK, digest.load) << page.name << ": " << describeDigest(digest);
        EXPECT_EQ(digest.height, digest.rowsDelivered) << page.name;
    }
    // And the same run again on this thread gives the same digests.
    for (size_t i = 0; i < reference->pages.size(); ++i)
        EXPECT_EQ(reference->serial[i], digestPage(reference->pages[i])) << reference->pages[i].name;
}

TEST_F(ConcurrentEntryPoints, SixteenThreadsMatchOneThread) {
    const size_t pageCount = reference->pages.size(), jobs = pageCount * kRounds;
    std::vector<PageDigest> results(jobs);
    HostSnapshot before = takeHostSnapshot();
    runOnThreads(kThreads, jobs,
                 [&](size_t job) { results[job] = digestPage(reference->pages[job % pageCount]); });
    EXPECT_TRUE(hostUnchangedSince(before));
    printf("threads: %zu pages, %zu info and load pairs on %d threads\n", pageCount, jobs, kThreads);
    for (size_t job = 0; job < jobs; ++job) {
        size_t page = job % pageCount;
        EXPECT_EQ(reference->serial[page], results[job])
            << reference->pages[page].name << "\n  serial:   " << describeDigest(reference->serial[page])
            << "\n  threaded: " << describeDigest(results[job]);
    }
}

TEST_F(ConcurrentEntryPoints, ShortLivedThreadsMatchOneThread) {
    // Threads that start, load one page and end, sixteen alive at a time.
    const size_t pageCount = reference->pages.size();
    std::vector<PageDigest> results(pageCount);
    HostSnapshot before = takeHostSnapshot();
    runInWaves(kThreads, pageCount, [&](size_t i) { results[i] = digestPage(reference->pages[i]); });
    EXPECT_TRUE(hostUnchangedSince(before));
    for (size_t i = 0; i < pageCount; ++i)
        EXPECT_EQ(reference->serial[i], results[i]) << reference->pages[i].name;
}

TEST_F(ConcurrentEntryPoints, EachThreadKeepsItsContextUntilItEnds) {
    // A load gives the thread one context block from the host; it is not
    // handed back when the call returns but when the thread ends.
    const StressPage& page = reference->pages.front();
    std::mutex lock;
    std::condition_variable changed;
    int loaded = 0;
    bool release = false;
    HostSnapshot before = takeHostSnapshot();
    std::vector<std::thread> threads;
    std::vector<PageDigest> results(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            results[t] = digestPage(page);
            std::unique_lock<std::mutex> guard(lock);
            ++loaded;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
        });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return loaded == kThreads; });
        HostStats now;
        hostGetStats(&now);
        EXPECT_EQ(before.stats.liveBlocks + kThreads, now.liveBlocks) << "one context per live thread";
        EXPECT_EQ(before.stats.openHandles, now.openHandles);
        release = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(hostUnchangedSince(before));
    for (const PageDigest& digest : results) EXPECT_EQ(reference->serial.front(), digest);
}

TEST_F(ConcurrentEntryPoints, ThreadsWithoutContextsTakeTheFallbackInTurn) {
    // As when the library found no thread-local slot at attach: every load
    // takes the one shared fallback block, one thread at a time, and no
    // block of a thread's own is made.  The pages still come out as on one
    // thread.
    const size_t pageCount = reference->pages.size();
    std::vector<PageDigest> results(pageCount);
    const DWORD slot = contextSlot;
    HostSnapshot before = takeHostSnapshot();
    contextSlot = TLS_OUT_OF_INDEXES;
    runOnThreads(kThreads, pageCount, [&](size_t i) { results[i] = digestPage(reference->pages[i]); });
    contextSlot = slot;
    EXPECT_TRUE(hostUnchangedSince(before));
    for (size_t i = 0; i < pageCount; ++i)
        EXPECT_EQ(reference->serial[i], results[i]) << reference->pages[i].name;
}

TEST_F(ConcurrentEntryPoints, SharedMemoryLimitFailsLoadsCleanlyNeverWrongly) {
    // One memory limit for all threads, at the median of what the pages'
    // blocks need one at a time: pages fail or not as the threads crowd
    // each other (a codec buffer that is halved may still get by), and
    // short-lived threads may find no room for their own context.  A call that
    // reports success must still give the one-thread result, and a
    // failure leaves nothing behind.
    const size_t pageCount = reference->pages.size();
    const std::vector<int64_t> needs =
        sortedMemoryNeeds(pageCount, [](size_t i) { digestPage(reference->pages[i]); });
    const int64_t room = needs[needs.size() / 2];
    std::vector<PageDigest> results(pageCount);
    HostSnapshot before = takeHostSnapshot();
    hostSetMemoryLimit((uint64_t)(before.stats.liveBytes + room));
    hostResetPeak();
    runInWaves(kThreads, pageCount, [&](size_t i) { results[i] = digestPage(reference->pages[i]); });
    HostStats end;
    hostGetStats(&end);
    hostSetMemoryLimit(0);
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_LE(end.peakBytes, before.stats.liveBytes + room);
    int failed = 0;
    for (size_t i = 0; i < pageCount; ++i) {
        const PageDigest& digest = results[i];
        bool succeeded = digest.info == FLT_OK && digest.load == reference->serial[i].load;
        if (succeeded) {
            EXPECT_EQ(reference->serial[i], digest) << reference->pages[i].name;
        } else {
            ++failed;
            EXPECT_TRUE(digest.info <= 0 || digest.load < 0) << reference->pages[i].name;
            EXPECT_FALSE(digest.contractBroken) << reference->pages[i].name;
        }
    }
    EXPECT_GT(failed, 0);
    printf("threads under a %lld-byte limit: %d of %zu pages failed\n", (long long)room, failed, pageCount);
}

}  // namespace
