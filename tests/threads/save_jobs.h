/* Writing jobs for the thread suite: fltSave of bitmaps made in code at
 * every format code and every depth the code takes, and streamed pages of
 * strips coded by libtiff, each into a new file and appended to a copy of
 * a multi-page file of its own. */
#ifndef VXTIFF_TESTS_THREADS_SAVE_JOBS_H
#define VXTIFF_TESTS_THREADS_SAVE_JOBS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/threads/thread_runs.h"
#include "vxtiff.h"

/* Pages of each append base. */
const int kAppendBasePages = 3;

/* Multi-page files written by libtiff that appends go onto (copied first,
 * so the original stays as it is). */
struct AppendBases {
    std::string littleEndian, bigEndian;
};
/* Written into `folder` on the calling thread; false when libtiff fails. */
bool writeAppendBases(const ScratchFolder& folder, AppendBases* bases);

std::vector<EntryJob> makeSaveJobs(const AppendBases& bases);

/* A page's one strip, coded by libtiff, for a streaming save. */
struct CodedStrip {
    std::string name;
    int32_t compression;
    int32_t bitsPerPixel;
    uint32_t optionFlags;        /* the stream's FileOptions flags (fill order, 2-D Group 3) */
    std::vector<uint8_t> colors; /* red, green, blue per colour, as the stream takes them */
    std::vector<uint8_t> data;
};
/* One strip of each kind a stream takes; coded on the calling thread.
 * Empty when libtiff fails. */
std::vector<CodedStrip> makeCodedStrips(const ScratchFolder& folder);

/* Where the stream's pieces begin and end: uneven pieces, one of them
 * empty. */
std::vector<size_t> streamCuts(size_t size);

/* A stream of one strip, for a job or a test that hands its calls from
 * thread to thread: prepare, then start, a piece at a time, stop.  The
 * record must stay where it is from start to stop. */
struct StreamRun {
    const CodedStrip* strip = nullptr;
    std::string path;
    std::vector<uint8_t> old; /* the appended file's bytes before the start */
    StreamSaveRequest request{};
    bool started = false;
    Outcome outcome;
};
/* Copies the append base to `path` first when `base` is not empty. */
void prepareStream(StreamRun* run, const CodedStrip& strip, const std::string& path,
                   const std::string& base);
/* One call of a stream: index 0 is fltStartSaveData, 1 .. pieces an
 * fltSaveData of each piece, the last fltStopSaveData; after a failed start
 * the other calls are not made.  A stream has streamSteps(run) calls. */
void streamStep(StreamRun* run, size_t step);
size_t streamSteps(const StreamRun& run);
/* The outcome once the stop has run: the file's bytes joined. */
Outcome finishStream(StreamRun* run);

/* Each strip streamed into a new file and appended to each base. */
struct StreamCase {
    std::string name;
    const CodedStrip* strip;
    std::string base; /* empty: a new file */
};
std::vector<StreamCase> streamCases(const std::vector<CodedStrip>& strips,
                                    const AppendBases& bases);

/* One job per case: prepare, every step in turn, finish. */
std::vector<EntryJob> makeStreamJobs(const std::vector<StreamCase>& cases);

#endif
