/* The thread suite's common ground: a scratch folder, work spread over
 * many threads (long-lived or short-lived), and the outcome of one job in a
 * form that one run can be compared with another by.
 *
 * A job is a short sequence of entry-point calls made as a host makes them;
 * its Outcome holds the results it saw, as text, and the bytes it produced
 * (a written file, a delivered stamp, the values of a query).  The suite
 * runs every job once on one thread for the reference, then many times on
 * many threads, and holds each run to the reference. */
#ifndef VXTIFF_TESTS_THREADS_THREAD_RUNS_H
#define VXTIFF_TESTS_THREADS_THREAD_RUNS_H

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "vxtiff.h"

/* Threads that run at once in the suite's tests. */
const int kThreads = 16;

/* A fresh folder below $TMPDIR (else /tmp), removed with everything in it
 * when the record goes.  `path` is empty when it cannot be made. */
struct ScratchFolder {
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

/* Jobs 0 .. jobs-1 on `threads` threads, each taking the next job until
 * none is left; returns once every thread has ended. */
void runOnThreads(int threads, size_t jobs, const std::function<void(size_t job)>& work);

/* One thread per job, started in waves of `threads` that each end before
 * the next wave starts: every job runs on a thread of its own, so each
 * thread's context is made and given back within the job. */
void runInWaves(int threads, size_t jobs, const std::function<void(size_t job)>& work);

/* The host memory each job needs beyond what was live before it, run one
 * at a time on the calling thread (its peak of live blocks and bitmap
 * storage), sorted; the median is a limit under which about half of them
 * run out when they run alone. */
std::vector<int64_t> sortedMemoryNeeds(size_t jobs, const std::function<void(size_t job)>& work);

struct Outcome {
    /* The first negative result among the job's calls, else FLT_OK. */
    FilterResult result = FLT_OK;
    /* A call answered FLT_NO_MEMORY (a host memory limit was reached). */
    bool noMemory = false;
    std::string text;           /* every result and value the job saw, readable */
    std::vector<uint8_t> bytes; /* what it produced */
    /* Set by a job that failed and left everything as it found it: no
     * file where none was, an appended file's old bytes whole. */
    bool leftClean = false;
};

bool operator==(const Outcome& a, const Outcome& b);
inline bool operator!=(const Outcome& a, const Outcome& b)
{
    return !(a == b);
}
/* The text, the size of the bytes and, against `other`, where they first
 * differ. */
std::string describeOutcome(const Outcome& outcome, const Outcome& other);

/* Adds "name=result " to the text, keeps the first negative result and
 * notes FLT_NO_MEMORY. */
void noteResult(Outcome* outcome, const char* name, FilterResult result);

/* A job: its name for messages and what it does.  `scratch` names a file
 * of the run's own for whatever the job writes (readers leave it alone). */
struct EntryJob {
    std::string name;
    std::function<Outcome(const std::string& scratch)> run;
    /* A writing job whose file the query jobs read as well. */
    bool readBack = false;
};

/* The file run `run` of a job set tagged `tag` writes into. */
std::string scratchPath(const ScratchFolder& folder, const std::string& tag, size_t run);

/* Every job once, in order, on the calling thread (run j is job j). */
std::vector<Outcome> runSerially(const std::vector<EntryJob>& jobs, const ScratchFolder& folder,
                                 const std::string& tag);

/* Each job `rounds` times on `threads` threads at once, the jobs cycling
 * so that the rounds of one job run on different threads at the same
 * time; the outcome of run r of job j at r * jobs.size() + j. */
std::vector<Outcome> runConcurrently(const std::vector<EntryJob>& jobs, int threads, int rounds,
                                     const ScratchFolder& folder, const std::string& tag);

/* Success when every outcome is its job's reference (runs cycling over the
 * jobs as runConcurrently lays them out); the message names each job that
 * differs, with both outcomes. */
::testing::AssertionResult sameAsReference(const std::vector<EntryJob>& jobs,
                                           const std::vector<Outcome>& reference,
                                           const std::vector<Outcome>& outcomes);

#endif
