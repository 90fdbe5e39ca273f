/* Image rows filtered and deflated on several threads into one zlib stream,
 * the way pigz compresses: the rows are cut into blocks, each block is
 * filtered and deflated on its own (primed with the 32 KB of filtered bytes
 * before it, so little is lost at the joins) and ended with a sync flush,
 * which leaves the output on a byte boundary; the blocks' outputs joined in
 * order are one deflate stream, and their adler32s combine into the
 * stream's.  Only a window of blocks is in flight, so memory stays bounded
 * whatever the image's height. */
#ifndef VXTIFF_CLI_PARALLEL_DEFLATE_H
#define VXTIFF_CLI_PARALLEL_DEFLATE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "cli/png_filter.h"

/* How a PNG's rows are compressed. */
struct DeflateSettings {
    int level = 6; /* zlib level 0 .. 9 */
    RowFilter filter = ROW_FILTER_ADAPTIVE;
    int threads = 0; /* 0: every core */
};

/* Takes the zlib stream's bytes in order; false stops the compression. */
typedef bool (*DeflateSinkFn)(void* context, const uint8_t* bytes, size_t count);

struct DeflateBlock;
struct DeflateWorker;

struct ParallelDeflate {
    DeflateSettings settings;
    size_t rowBytes = 0;
    size_t pixelBytes = 1;
    int32_t rowsPerBlock = 1;
    int32_t contextRows = 0; /* rows before a block that prime its dictionary */
    int32_t rowsTaken = 0;
    size_t window = 1; /* most blocks in flight */
    DeflateSinkFn sink = nullptr;
    void* sinkContext = nullptr;
    uint32_t adler = 1;
    bool headerWritten = false;
    bool failed = false;
    bool finished = false;
    DeflateBlock* filling = nullptr;
    std::deque<DeflateBlock*> inFlight; /* in stream order */
    std::vector<DeflateBlock*> spare;
    std::vector<pthread_t> workers;
    std::mutex lock;
    std::condition_variable workReady;
    std::condition_variable blockDone;
    std::deque<DeflateBlock*> queue; /* waiting for a worker */
    bool stopping = false;
    DeflateWorker* inlineWorker = nullptr; /* compresses when there are no workers */
};

/* Sets up for rows of `rowBytes` bytes (pixelBytes per pixel, for the
 * filters) and starts the workers; false when memory or threads fail. */
bool startParallelDeflate(ParallelDeflate* pd, const DeflateSettings& settings, size_t rowBytes,
                          size_t pixelBytes, int32_t height, DeflateSinkFn sink, void* context);
/* Room for the next row (rowBytes bytes), or null after a failure. */
uint8_t* nextDeflateRow(ParallelDeflate* pd);
/* Takes the row written into nextDeflateRow's room. */
bool commitDeflateRow(ParallelDeflate* pd);
/* Compresses what is left and writes the stream's end. */
bool finishParallelDeflate(ParallelDeflate* pd);
/* Stops the workers and frees everything (after finishing or on failure). */
void stopParallelDeflate(ParallelDeflate* pd);

/* The thread count for a --threads of 0: the cores online. */
int defaultDeflateThreads();

#endif
