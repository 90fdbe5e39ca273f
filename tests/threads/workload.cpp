/*
 * Builds the thread tests' shared fixtures on first use and cuts or interleaves job sets for them.
 * Saves and streams run serially first, because the query jobs read the files those runs leave
 * behind. In every set made here, reference[j] belongs to jobs[j].
 */
#include "tests/threads/workload.h"

#include <memory>

#include "tests/support/filter_info.h"
#include "tests/threads/query_jobs.h"

namespace
{

void runReference(JobSet* set, const ScratchFolder& folder)
{
    set->reference = runSerially(set->jobs, folder, set->tag);
}

/* The files of a job set's one-thread run that the queries read. */
void addWritten(const JobSet& set, const ScratchFolder& folder, std::vector<std::string>* files)
{
    for (size_t j = 0; j < set.jobs.size(); ++j)
        if (set.jobs[j].readBack && !set.reference[j].bytes.empty())
            files->push_back(scratchPath(folder, set.tag, j));
}

std::unique_ptr<Workload> made;

} // namespace

const Workload& sharedWorkload()
{
    if (made)
        return *made;
    // Stored before it is filled, so a build that fails is kept too: later calls return the same
    // workload with `ready` still false instead of trying again.
    made.reset(new Workload);
    Workload& w = *made;
    if (w.folder.path.empty() || !writeAppendBases(w.folder, &w.bases))
        return w;
    w.strips = makeCodedStrips(w.folder);
    w.saves.tag = "save";
    w.saves.jobs = makeSaveJobs(w.bases);
    w.streams.tag = "stream";
    // The cases hold pointers to strips, so w.strips is complete by now and is not changed
    // afterwards.
    w.streamCases = streamCases(w.strips, w.bases);
    w.streams.jobs = makeStreamJobs(w.streamCases);
    runReference(&w.saves, w.folder);
    runReference(&w.streams, w.folder);
    for (const std::string& name : corpusTiffFiles())
        w.queried.push_back(corpusPath(name));
    addWritten(w.saves, w.folder, &w.queried);
    addWritten(w.streams, w.folder, &w.queried);
    w.queries.tag = "query";
    w.queries.jobs = makeQueryJobs(w.queried);
    runReference(&w.queries, w.folder);
    w.ready = !w.strips.empty() && !w.saves.jobs.empty() && !w.queried.empty();
    return w;
}

JobSet everyNth(const JobSet& set, size_t n)
{
    JobSet sample;
    sample.tag = set.tag + "-sample";
    // Needs n above zero and a reference for each job taken; 10 jobs with n = 4 give 0, 4 and 8.
    for (size_t j = 0; j < set.jobs.size(); j += n) {
        sample.jobs.push_back(set.jobs[j]);
        sample.reference.push_back(set.reference[j]);
    }
    return sample;
}

JobSet takeInTurn(const std::vector<const JobSet*>& sets)
{
    JobSet all;
    all.tag = "mixed";
    // Sets A of three jobs and B of one give A0 B0 A1 A2; the pass at i = 3 takes nothing and ends
    // the loop.
    for (size_t i = 0;; ++i) {
        bool took = false;
        for (const JobSet* set : sets)
            if (i < set->jobs.size()) {
                all.jobs.push_back(set->jobs[i]);
                if (!set->reference.empty())
                    all.reference.push_back(set->reference[i]);
                took = true;
            }
        if (!took)
            return all;
    }
}
