// fltComment, fltGetTag and fltGetStamp on many threads at once, asked the
// way a host asks them, over the corpus and over the files that the save
// and stream jobs wrote (EXIF and GPS items and stamps among them): every
// answer, and every byte of it, must be what one thread gets.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "tests/support/host_accounting.h"
#include "tests/threads/workload.h"

namespace
{

/* The short-lived threads take every third job (a comment, a tag or a
 * stamp job of each file in turn): the queries keep no per-thread state,
 * and the stamp's loads are what the threads' contexts serve. */
const size_t kWaveSample = 3;

class ConcurrentQueries : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(sharedWorkload().ready) << "fixtures missing"; }
};

int countJobsWith(const JobSet& set, const std::string& kind, const std::string& seen)
{
    int count = 0;
    for (size_t j = 0; j < set.jobs.size(); ++j)
        count += set.jobs[j].name.find(kind) == 0 &&
                 set.reference[j].text.find(seen) != std::string::npos;
    return count;
}

TEST_F(ConcurrentQueries, OneThreadFindsItemsTagsAndStamps)
{
    // The references hold real answers: the saved pages' comments, their
    // EXIF (ExposureTime, slot 34) and GPS (GPSLatitude, slot 43) items,
    // their private tags, the EXIF files' stamps.
    const JobSet& queries = sharedWorkload().queries;
    EXPECT_GT(countJobsWith(queries, "comments of save-", ".0=1 10B "), 40); // Artist
    EXPECT_GT(countJobsWith(queries, "comments of save-", ".34=1 8B "), 10);
    EXPECT_GT(countJobsWith(queries, "comments of save-", ".43=1 24B "), 10);
    EXPECT_GT(countJobsWith(queries, "tags of save-", ".65000=1 4x3 "), 40);
    EXPECT_GT(countJobsWith(queries, "tags of stream-", ".65002=1 12x1 "), 30);
    EXPECT_GT(countJobsWith(queries, "stamp of save-", "stamp=1 "), 10);
    EXPECT_GT(countJobsWith(queries, "stamp of ", "stamp=-65 "), 50);
    for (size_t j = 0; j < queries.jobs.size(); ++j)
        EXPECT_TRUE(queries.reference[j].leftClean) << queries.jobs[j].name;
}

TEST_F(ConcurrentQueries, SixteenThreadsAnswerWhatOneThreadAnswers)
{
    const Workload& w = sharedWorkload();
    const HostSnapshot before = takeHostSnapshot();
    const std::vector<Outcome> outcomes =
        runConcurrently(w.queries.jobs, kThreads, 1, w.folder, "query-threads");
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_TRUE(sameAsReference(w.queries.jobs, w.queries.reference, outcomes));
    printf("threads: %zu comment, tag and stamp jobs over %zu files on %d threads\n",
           outcomes.size(), w.queried.size(), kThreads);
}

TEST_F(ConcurrentQueries, ShortLivedThreadsAnswerWhatOneThreadAnswers)
{
    const JobSet sample = everyNth(sharedWorkload().queries, kWaveSample);
    std::vector<Outcome> outcomes(sample.jobs.size());
    const HostSnapshot before = takeHostSnapshot();
    runInWaves(kThreads, sample.jobs.size(),
               [&](size_t j) { outcomes[j] = sample.jobs[j].run(std::string()); });
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_TRUE(sameAsReference(sample.jobs, sample.reference, outcomes));
}

} // namespace
