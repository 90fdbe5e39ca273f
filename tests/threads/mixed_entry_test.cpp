// Every entry point at once: threads describing and loading pages, saving,
// streaming and asking comments, tags and stamps side by side, long-lived
// and short-lived, and under one host memory limit shared by them all.
// Each run gives the one-thread result; under the limit a run may instead
// fail with FLT_NO_MEMORY, leaving an appended file's old bytes whole.
// Once the threads have ended the host is back where it was.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_accounting.h"
#include "tests/threads/query_jobs.h"
#include "tests/threads/workload.h"

namespace
{

/* Every fourth query job (the thread suite's own query tests take them
 * all): about as many queries as loads and saves. */
const size_t kQuerySample = 4;

struct Mixed {
    ScratchFolder pagesFolder;
    JobSet all; /* the kinds taken in turn, so that neighbours differ */
};

Mixed* mixed = nullptr;

class MixedEntryPoints : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        const Workload& w = sharedWorkload();
        mixed = new Mixed;
        JobSet loads;
        loads.tag = "load";
        for (const StressPage& page : makeStressPages(mixed->pagesFolder.path))
            loads.jobs.push_back(pageLoadJob(page));
        for (const StressPage& page : corpusStressPages())
            loads.jobs.push_back(pageLoadJob(page));
        loads.reference = runSerially(loads.jobs, mixed->pagesFolder, loads.tag);
        const JobSet queries = everyNth(w.queries, kQuerySample);
        mixed->all = takeInTurn({&loads, &w.saves, &w.streams, &queries});
    }
    static void TearDownTestSuite()
    {
        delete mixed;
        mixed = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(sharedWorkload().ready) << "fixtures missing";
        ASSERT_GT(mixed->all.jobs.size(), 400u);
    }
};

TEST_F(MixedEntryPoints, SixteenThreadsDoingDifferentThingsMatchOneThread)
{
    const JobSet& all = mixed->all;
    const HostSnapshot before = takeHostSnapshot();
    const std::vector<Outcome> outcomes =
        runConcurrently(all.jobs, kThreads, 1, sharedWorkload().folder, "mixed-threads");
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_TRUE(sameAsReference(all.jobs, all.reference, outcomes));
}

TEST_F(MixedEntryPoints, ShortLivedThreadsDoingDifferentThingsMatchOneThread)
{
    const JobSet& all = mixed->all;
    const Workload& w = sharedWorkload();
    std::vector<Outcome> outcomes(all.jobs.size());
    const HostSnapshot before = takeHostSnapshot();
    runInWaves(kThreads, all.jobs.size(), [&](size_t j) {
        outcomes[j] = all.jobs[j].run(scratchPath(w.folder, "mixed-waves", j));
    });
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_TRUE(sameAsReference(all.jobs, all.reference, outcomes));
}

TEST_F(MixedEntryPoints, SharedMemoryLimitFailsCallsCleanlyNeverWrongly)
{
    // One limit for all threads, at the median of what the jobs that take
    // host memory need one at a time: as the threads crowd each other some
    // calls run out.  A run that did not is the one-thread run; one that
    // did says FLT_NO_MEMORY and leaves no damage (an appended file keeps
    // its old bytes, a load breaks no row-callback rule).
    const JobSet& all = mixed->all;
    const Workload& w = sharedWorkload();
    std::vector<int64_t> needs = sortedMemoryNeeds(all.jobs.size(), [&](size_t j) {
        all.jobs[j].run(scratchPath(w.folder, "mixed-needs", j));
    });
    needs.erase(needs.begin(), std::upper_bound(needs.begin(), needs.end(), (int64_t)0));
    ASSERT_FALSE(needs.empty());
    const int64_t room = needs[needs.size() / 2];
    std::vector<Outcome> outcomes(all.jobs.size());
    const HostSnapshot before = takeHostSnapshot();
    hostSetMemoryLimit((uint64_t)(before.stats.liveBytes + room));
    hostResetPeak();
    runInWaves(kThreads, all.jobs.size(), [&](size_t j) {
        outcomes[j] = all.jobs[j].run(scratchPath(w.folder, "mixed-limited", j));
    });
    HostStats end;
    hostGetStats(&end);
    hostSetMemoryLimit(0);
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_LE(end.peakBytes, before.stats.liveBytes + room);
    int ranOut = 0;
    std::map<std::string, int> ranOutByKind; /* by the job name's first word */
    for (size_t j = 0; j < all.jobs.size(); ++j) {
        const Outcome& outcome = outcomes[j];
        if (outcome == all.reference[j])
            continue;
        ++ranOut;
        ++ranOutByKind[all.jobs[j].name.substr(0, all.jobs[j].name.find(' '))];
        EXPECT_TRUE(outcome.noMemory && outcome.leftClean)
            << all.jobs[j].name
            << "\n    one thread: " << describeOutcome(all.reference[j], outcome)
            << "\n    limited:    " << describeOutcome(outcome, all.reference[j]);
    }
    EXPECT_GT(ranOut, 0);
    std::string kinds;
    for (const auto& kind : ranOutByKind)
        kinds += " " + kind.first + " " + std::to_string(kind.second);
    printf("threads under a %lld-byte limit: %d of %zu mixed jobs ran out of memory:%s\n",
           (long long)room, ranOut, all.jobs.size(), kinds.c_str());
}

/* The first job of the mixed set whose name starts with `kind` and whose
 * one-thread outcome says `seen`. */
size_t firstJob(const std::string& kind, const std::string& seen)
{
    const JobSet& all = mixed->all;
    for (size_t j = 0; j < all.jobs.size(); ++j)
        if (all.jobs[j].name.find(kind) == 0 &&
            all.reference[j].text.find(seen) != std::string::npos)
            return j;
    return all.jobs.size();
}

TEST_F(MixedEntryPoints, EachThreadHoldsAContextOnlyAfterACallThatNeedsOne)
{
    // A thread gets its context block on its first call that needs it (a
    // load, as ConcurrentEntryPoints shows, and so the load a stamp query
    // asks for) and keeps it until it ends.  The saves, the streams and the comment and tag queries
    // keep all their state in the call and need none.
    struct Kind {
        const char* name;
        const char* seen;
        int64_t contexts; /* blocks each parked thread holds */
    };
    const Kind kinds[] = {
        {"stamp of ", "stamp=1 ", 1}, {"save ", "save=1 ", 0}, {"stream ", "stop=1 ", 0},
        {"comments of ", "=1 ", 0},   {"tags of ", "=1 ", 0},
    };
    const JobSet& all = mixed->all;
    const Workload& w = sharedWorkload();
    for (const Kind& kind : kinds) {
        const size_t job = firstJob(kind.name, kind.seen);
        ASSERT_LT(job, all.jobs.size()) << kind.name;
        SCOPED_TRACE(all.jobs[job].name);
        std::mutex lock;
        std::condition_variable changed;
        int ran = 0;
        bool release = false;
        std::vector<Outcome> outcomes(kThreads);
        const HostSnapshot before = takeHostSnapshot();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                outcomes[t] = all.jobs[job].run(scratchPath(w.folder, "parked", (size_t)t));
                std::unique_lock<std::mutex> guard(lock);
                ++ran;
                changed.notify_all();
                changed.wait(guard, [&] { return release; });
            });
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return ran == kThreads; });
            HostStats now;
            hostGetStats(&now);
            EXPECT_EQ(before.stats.liveBlocks + kind.contexts * kThreads, now.liveBlocks);
            EXPECT_EQ(before.stats.openHandles, now.openHandles);
            release = true;
            changed.notify_all();
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_TRUE(hostUnchangedSince(before));
        for (const Outcome& outcome : outcomes)
            EXPECT_TRUE(all.reference[job] == outcome)
                << describeOutcome(outcome, all.reference[job]);
    }
}

} // namespace
