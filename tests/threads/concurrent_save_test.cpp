// fltSave and the streaming save on many threads at once, each run writing
// a file of its own: bitmaps made in code at every format code and depth
// it takes, strips coded by libtiff streamed in uneven pieces, into new
// files and appended to copies of multi-page "II" and "MM" files.  Every
// file written must be byte for byte the one a single thread writes (the
// pages hold no time and no path: the one-thread run twice, into other
// names, gives the same bytes), and the host must be back where it was
// once the threads have ended.
#include <gtest/gtest.h>

#include <stdio.h>
#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_accounting.h"
#include "tests/threads/workload.h"

namespace
{

/* Runs of each job in the concurrent tests, at the same time on different
 * threads. */
const int kRounds = 2;

class ConcurrentSaves : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(sharedWorkload().ready) << "fixtures missing"; }
};

bool isExifAppend(const std::string& name)
{
    return name.find("save exif") == 0 && name.find(" new") == std::string::npos;
}

/* Pages a job's file should hold: the base's when it appends, then the
 * page written, and the stamp page of an EXIF save. */
int expectedPages(const std::string& name)
{
    const bool appends = name.find(" new") == std::string::npos;
    if (isExifAppend(name))
        return kAppendBasePages;
    const bool stamp = name.find("save exif") == 0 && name.find("no-stamp") == std::string::npos;
    return (appends ? kAppendBasePages : 0) + 1 + (stamp ? 1 : 0);
}

/* libtiff's count of the file's pages when it decodes every strip of
 * every one of them, else -1. */
int libtiffDecodedPages(const std::string& path)
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return -1;
    int pages = 0;
    do {
        std::vector<uint8_t> strip((size_t)TIFFStripSize(tif));
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif) && pages >= 0; ++s)
            if (strip.empty() ||
                TIFFReadEncodedStrip(tif, s, strip.data(), (tmsize_t)strip.size()) < 0)
                pages = -1;
        if (pages < 0)
            break;
        ++pages;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

TEST_F(ConcurrentSaves, OneThreadWritesEveryPageAndTheSameBytesAgain)
{
    // The references are real pages, which libtiff decodes: every save
    // succeeds, but an EXIF save asked to append, which is refused and
    // leaves the copy whole.
    const Workload& w = sharedWorkload();
    for (size_t j = 0; j < w.saves.jobs.size(); ++j) {
        const Outcome& outcome = w.saves.reference[j];
        const std::string& name = w.saves.jobs[j].name;
        if (isExifAppend(name)) {
            EXPECT_EQ(FLT_BAD_REQUEST, outcome.result) << name;
            EXPECT_TRUE(outcome.leftClean) << name;
        } else {
            EXPECT_EQ(FLT_OK, outcome.result) << name << ": " << outcome.text;
        }
        EXPECT_EQ(expectedPages(name), libtiffDecodedPages(scratchPath(w.folder, w.saves.tag, j)))
            << name;
    }
    for (size_t j = 0; j < w.streams.jobs.size(); ++j) {
        const Outcome& outcome = w.streams.reference[j];
        EXPECT_EQ(FLT_OK, outcome.result) << w.streams.jobs[j].name << ": " << outcome.text;
        EXPECT_NE(std::string::npos,
                  outcome.text.find(
                      "written=" + std::to_string(w.streamCases[j].strip->data.size()) + " "))
            << w.streams.jobs[j].name << ": " << outcome.text;
        EXPECT_EQ(expectedPages(w.streams.jobs[j].name),
                  libtiffDecodedPages(scratchPath(w.folder, w.streams.tag, j)))
            << w.streams.jobs[j].name;
    }
    EXPECT_TRUE(sameAsReference(w.saves.jobs, w.saves.reference,
                                runSerially(w.saves.jobs, w.folder, "save-again")));
    EXPECT_TRUE(sameAsReference(w.streams.jobs, w.streams.reference,
                                runSerially(w.streams.jobs, w.folder, "stream-again")));
}

TEST_F(ConcurrentSaves, SixteenThreadsWriteWhatOneThreadWrites)
{
    const Workload& w = sharedWorkload();
    const HostSnapshot before = takeHostSnapshot();
    const std::vector<Outcome> saves =
        runConcurrently(w.saves.jobs, kThreads, kRounds, w.folder, "save-threads");
    const std::vector<Outcome> streams =
        runConcurrently(w.streams.jobs, kThreads, kRounds, w.folder, "stream-threads");
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_TRUE(sameAsReference(w.saves.jobs, w.saves.reference, saves));
    EXPECT_TRUE(sameAsReference(w.streams.jobs, w.streams.reference, streams));
    printf("threads: %zu saves and %zu streams on %d threads\n", saves.size(), streams.size(),
           kThreads);
}

TEST_F(ConcurrentSaves, ShortLivedThreadsWriteWhatOneThreadWrites)
{
    const Workload& w = sharedWorkload();
    const std::vector<EntryJob>& jobs = w.saves.jobs;
    std::vector<Outcome> saves(jobs.size());
    const HostSnapshot before = takeHostSnapshot();
    runInWaves(kThreads, jobs.size(),
               [&](size_t j) { saves[j] = jobs[j].run(scratchPath(w.folder, "save-waves", j)); });
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_TRUE(sameAsReference(jobs, w.saves.reference, saves));
}

TEST_F(ConcurrentSaves, StreamsHandedFromThreadToThread)
{
    // The three calls of a stream may come from different threads, one
    // after another.  Each step of every stream runs on a thread started
    // for that step, beside the same step of the other streams: the pieces
    // of all streams interleave, and no stream sees one thread twice.
    const Workload& w = sharedWorkload();
    const size_t streams = w.streamCases.size() * kRounds;
    std::vector<std::unique_ptr<StreamRun>> runs;
    for (size_t s = 0; s < streams; ++s) {
        const StreamCase& c = w.streamCases[s % w.streamCases.size()];
        runs.emplace_back(new StreamRun);
        prepareStream(runs.back().get(), *c.strip, scratchPath(w.folder, "stream-handed", s),
                      c.base);
    }
    size_t steps = 0;
    for (const std::unique_ptr<StreamRun>& run : runs)
        steps = std::max(steps, streamSteps(*run));
    const HostSnapshot before = takeHostSnapshot();
    for (size_t step = 0; step < steps; ++step) {
        std::vector<std::thread> wave;
        for (int t = 0; t < kThreads; ++t)
            wave.emplace_back([&, t, step] {
                for (size_t s = (size_t)t; s < streams; s += kThreads)
                    if (step < streamSteps(*runs[s]))
                        streamStep(runs[s].get(), step);
            });
        for (std::thread& thread : wave)
            thread.join();
    }
    EXPECT_TRUE(hostUnchangedSince(before));
    std::vector<Outcome> outcomes;
    for (const std::unique_ptr<StreamRun>& run : runs)
        outcomes.push_back(finishStream(run.get()));
    EXPECT_TRUE(sameAsReference(w.streams.jobs, w.streams.reference, outcomes));
}

} // namespace
