/*
 * Spreads indexed jobs over threads and holds what they produce against a one-thread reference.
 * The run index ties everything together: it picks the job, names the scratch file and is the
 * position of the outcome. The serial pass gives run j to job j, the concurrent pass gives run r
 * to job r % jobs.size(), and the comparison finds its reference by the same modulus, so all three
 * need the same job list in the same order.
 */
#include "tests/threads/thread_runs.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "vxhost.h"

ScratchFolder::ScratchFolder()
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vxtiff-threads-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it gets a writable, null-terminated copy of
    // the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()))
        path = name.data();
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload keeps a file system error from being thrown out of the destructor.
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
}

void runOnThreads(int threads, size_t jobs, const std::function<void(size_t job)>& work)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // fetch_add hands each index to one thread only. Every thread overshoots once before
            // it stops: 3 jobs on 2 threads leave the counter at 5.
            for (size_t job; (job = next.fetch_add(1)) < jobs;)
                work(job);
        });
    for (std::thread& thread : pool)
        thread.join();
}

void runInWaves(int threads, size_t jobs, const std::function<void(size_t job)>& work)
{
    // 10 jobs on 4 threads run as 0-3, 4-7 and 8-9. `threads` must be above zero, since it is the
    // step.
    for (size_t first = 0; first < jobs; first += (size_t)threads) {
        std::vector<std::thread> wave;
        // `job` is captured by value because the loop changes it while the thread may still be
        // starting.
        for (size_t job = first; job < jobs && job < first + (size_t)threads; ++job)
            wave.emplace_back([&work, job] { work(job); });
        for (std::thread& thread : wave)
            thread.join();
    }
}

std::vector<int64_t> sortedMemoryNeeds(size_t jobs, const std::function<void(size_t job)>& work)
{
    std::vector<int64_t> needs;
    for (size_t job = 0; job < jobs; ++job) {
        // Resetting first confines the peak to this job; with 1000 bytes live before and a peak of
        // 5000, the need is 4000.
        hostResetPeak();
        HostStats base;
        hostGetStats(&base);
        work(job);
        HostStats after;
        hostGetStats(&after);
        needs.push_back(after.peakBytes - base.liveBytes);
    }
    std::sort(needs.begin(), needs.end());
    return needs;
}

bool operator==(const Outcome& a, const Outcome& b)
{
    // noMemory and leftClean take no part in the comparison.
    return a.result == b.result && a.text == b.text && a.bytes == b.bytes;
}

std::string describeOutcome(const Outcome& outcome, const Outcome& other)
{
    std::string text = outcome.text + "(" + std::to_string(outcome.bytes.size()) + " bytes";
    // When one output is a prefix of the other, the scan stops at the shorter length: 10 bytes
    // against 12 differ from byte 10.
    size_t at = 0;
    while (at < outcome.bytes.size() && at < other.bytes.size() &&
           outcome.bytes[at] == other.bytes[at])
        ++at;
    if (at < outcome.bytes.size() || at < other.bytes.size())
        text += ", differing from byte " + std::to_string(at);
    return text + ")";
}

void noteResult(Outcome* outcome, const char* name, FilterResult result)
{
    outcome->text += std::string(name) + "=" + std::to_string(result) + " ";
    if (outcome->result == FLT_OK && result < 0)
        outcome->result = result;
    if (result == FLT_NO_MEMORY)
        outcome->noMemory = true;
}

std::string scratchPath(const ScratchFolder& folder, const std::string& tag, size_t run)
{
    return folder.file(tag + "-" + std::to_string(run) + ".tif");
}

std::vector<Outcome> runSerially(const std::vector<EntryJob>& jobs, const ScratchFolder& folder,
                                 const std::string& tag)
{
    std::vector<Outcome> outcomes;
    for (size_t j = 0; j < jobs.size(); ++j)
        outcomes.push_back(jobs[j].run(scratchPath(folder, tag, j)));
    return outcomes;
}

std::vector<Outcome> runConcurrently(const std::vector<EntryJob>& jobs, int threads, int rounds,
                                     const ScratchFolder& folder, const std::string& tag)
{
    const size_t runs = jobs.size() * (size_t)rounds;
    // Sized before the threads start, so each run fills its own element and the vector never
    // reallocates under them.
    std::vector<Outcome> outcomes(runs);
    runOnThreads(threads, runs, [&](size_t run) {
        outcomes[run] = jobs[run % jobs.size()].run(scratchPath(folder, tag, run));
    });
    return outcomes;
}

::testing::AssertionResult sameAsReference(const std::vector<EntryJob>& jobs,
                                           const std::vector<Outcome>& reference,
                                           const std::vector<Outcome>& outcomes)
{
    std::string differences;
    int differing = 0;
    for (size_t run = 0; run < outcomes.size(); ++run) {
        const size_t job = run % jobs.size();
        if (outcomes[run] == reference[job])
            continue;
        // Only the first eight differences are spelled out, but all are counted.
        if (++differing <= 8)
            differences += "\n  " + jobs[job].name +
                           "\n    one thread: " + describeOutcome(reference[job], outcomes[run]) +
                           "\n    threaded:   " + describeOutcome(outcomes[run], reference[job]);
    }
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " of " << outcomes.size()
                                         << " runs differ from one thread's:" << differences;
}
