// The process's very first calls of every entry point, on 16 threads at
// once: whatever the filter, the host kernel or the fax codec set up on
// first use is set up by many threads together here, where
// ThreadSanitizer sees it, and what they give must be what one thread
// gives afterwards.  This file's name sorts first, so in a run of the
// whole binary its test is the first to call the filter; under ctest
// every test has a process of its own.
#include <gtest/gtest.h>

#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/page_digest.h"
#include "tests/threads/query_jobs.h"
#include "tests/threads/save_jobs.h"
#include "tests/threads/workload.h"

namespace
{

TEST(ColdStart, FirstCallsOnSixteenThreadsMatchOneThreadAfterwards)
{
    // Everything here is made with libtiff or by hand: no call reaches
    // the filter before the threads start.
    ScratchFolder folder;
    AppendBases bases;
    ASSERT_TRUE(writeAppendBases(folder, &bases));
    const std::vector<CodedStrip> strips = makeCodedStrips(folder);
    ASSERT_FALSE(strips.empty());
    const std::vector<StressPage> pages = makeStressPages(folder.path);
    ASSERT_FALSE(pages.empty());
    JobSet loads, saves, streams, queries;
    for (const StressPage& page : pages)
        loads.jobs.push_back(pageLoadJob(page));
    saves.jobs = makeSaveJobs(bases);
    const std::vector<StreamCase> cases = streamCases(strips, bases);
    streams.jobs = makeStreamJobs(cases);
    std::set<std::string> files;
    for (const StressPage& page : pages)
        files.insert(page.path);
    for (const std::string& name : corpusTiffFiles())
        files.insert(corpusPath(name));
    queries.jobs = makeQueryJobs(std::vector<std::string>(files.begin(), files.end()));
    const JobSet all = takeInTurn({&loads, &saves, &streams, &queries});

    const HostSnapshot before = takeHostSnapshot();
    const std::vector<Outcome> cold = runConcurrently(all.jobs, kThreads, 1, folder, "cold");
    EXPECT_TRUE(hostUnchangedSince(before));
    const std::vector<Outcome> reference = runSerially(all.jobs, folder, "warm");
    EXPECT_TRUE(sameAsReference(all.jobs, reference, cold));
    printf("threads: %zu first calls on %d threads\n", cold.size(), kThreads);
}

} // namespace
