/* What a batch conversion shows while it runs: on a terminal (stderr) one
 * bar redrawn in place (files done, pages per second, time left); else one
 * plain line per finished file on stdout.  Error lines go through here too,
 * so that they never land inside the bar.  Every call is thread-safe. */
#ifndef VXTIFF_CLI_BATCH_PROGRESS_H
#define VXTIFF_CLI_BATCH_PROGRESS_H

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <mutex>
#include <string>

struct BatchProgress {
    std::mutex lock;
    bool terminal = false;
    size_t files = 0; /* files in the batch */
    size_t done = 0;
    size_t failed = 0;
    uint64_t pages = 0; /* pages converted */
    std::chrono::steady_clock::time_point start;
};

void startBatchProgress(BatchProgress* p, size_t files, bool terminal);
/* A file finished: its pages converted, its outcome, its seconds. */
void noteFileDone(BatchProgress* p, const std::string& input, const std::string& output,
                  int32_t pages, bool ok, double seconds);
/* An error line (`vxtiff: FILE: what (WHY)`) on stderr, bar kept below. */
void printBatchError(BatchProgress* p, const std::string& line);
/* The summary line; the bar's line is ended first. */
void finishBatchProgress(BatchProgress* p);

#endif
