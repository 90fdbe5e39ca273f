/* Reading jobs for the thread suite: every comment item, every tag and the
 * stamp of a file, asked the way a host asks (hostside/), and fltInfo with
 * fltLoad of one page. */
#ifndef VXTIFF_TESTS_THREADS_QUERY_JOBS_H
#define VXTIFF_TESTS_THREADS_QUERY_JOBS_H

#include <string>
#include <vector>

#include "tests/support/page_digest.h"
#include "tests/threads/thread_runs.h"

/* Pages of one file that the comment and tag jobs ask, at most (and one
 * past the last, which answers from the last). */
const int kQueryPages = 8;

/* For each file three jobs: every comment slot (the refused ones too) of
 * each page, every tag the page holds (and two it does not), the stamp. */
std::vector<EntryJob> makeQueryJobs(const std::vector<std::string>& files);

/* fltInfo and fltLoad of the page, as digestPage runs them. */
EntryJob pageLoadJob(const StressPage& page);

#endif
