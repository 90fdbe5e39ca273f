/* What the thread tests share within one process: the writing and reading
 * jobs and the one-thread run of each, made on first use.  The files the
 * one-thread saves and streams wrote stay in the folder; the query jobs
 * read them, beside the corpus. */
#ifndef VXTIFF_TESTS_THREADS_WORKLOAD_H
#define VXTIFF_TESTS_THREADS_WORKLOAD_H

#include <string>
#include <vector>

#include "tests/threads/save_jobs.h"
#include "tests/threads/thread_runs.h"

struct JobSet {
    std::string tag; /* names the files its runs write */
    std::vector<EntryJob> jobs;
    std::vector<Outcome> reference; /* the one-thread run */
};

struct Workload {
    ScratchFolder folder;
    AppendBases bases;
    std::vector<CodedStrip> strips;
    std::vector<StreamCase> streamCases;
    JobSet saves, streams, queries;
    std::vector<std::string> queried; /* the files the query jobs read */
    bool ready = false;               /* every fixture was made */
};

const Workload& sharedWorkload();

/* The jobs of the sets taken in turn (one of each set, then the next of
 * each), and their references where the sets have them (all or none):
 * neighbours are of different kinds. */
JobSet takeInTurn(const std::vector<const JobSet*>& sets);

/* Every n-th job of the set, from the first, with its reference: a cheaper
 * sample where the set is not the point of the test. */
JobSet everyNth(const JobSet& set, size_t n);

#endif
