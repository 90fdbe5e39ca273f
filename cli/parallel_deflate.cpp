#include "cli/parallel_deflate.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

namespace
{

/* Deflate looks back at most this far: the dictionary a block is primed with. */
const size_t kWindowBytes = 32768;
/* Blocks of filtered rows: large enough that the joins cost little, small
 * enough that a page is cut into many blocks.  The cut depends on the
 * image alone, so any thread count writes the same bytes. */
const size_t kMinBlockBytes = (size_t)128 << 10;
const size_t kMaxBlockBytes = (size_t)256 << 10;
const uint64_t kBlocksPerImage = 64;
/* Longest PNG row taken (a block holds a few rows, their filtered copies
 * and the compressed bytes, all in size_t). */
const size_t kMaxRowBytes = (size_t)1 << 28;
const int kMaxThreads = 256;

} // namespace

struct DeflateBlock {
    std::vector<uint8_t> raw; /* context rows, then the block's own rows */
    int32_t context = 0;
    int32_t rows = 0;
    bool first = false; /* carries the zlib header */
    bool last = false;  /* ends the deflate stream */
    std::vector<uint8_t> packed;
    size_t packedLength = 0;
    size_t dataLength = 0; /* filtered bytes of the block's own rows */
    uint32_t adler = 1;
    bool done = false;
    bool ok = false;
};

/* What one compressing thread keeps from block to block: its deflate
 * stream and the filtered rows, which are needed only while deflating. */
struct DeflateWorker {
    z_stream zs;
    bool open = false;
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> scratch;
};

namespace
{

bool openStream(z_stream* zs, const DeflateSettings& s)
{
    memset(zs, 0, sizeof *zs);
    /* Filtered rows are small differences: Z_FILTERED suits them, as
     * libpng chooses for filtered images. */
    int strategy = s.filter == ROW_FILTER_NONE ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    return deflateInit2(zs, s.level, Z_DEFLATED, -15, 8, strategy) == Z_OK;
}

/* The two-byte zlib header: deflate with a 32 KB window, the level class. */
void zlibHeader(int level, uint8_t* out)
{
    unsigned cmf = 0x78;
    unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = levelClass << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out[0] = (uint8_t)cmf;
    out[1] = (uint8_t)flg;
}

/* Filters the block's rows (and its context rows, for the dictionary) and
 * deflates its own rows: a sync flush ends all but the last block. */
bool compressBlock(const ParallelDeflate* pd, DeflateBlock* b, DeflateWorker* w)
{
    z_stream* zs = &w->zs;
    const size_t rb = pd->rowBytes;
    const size_t line = rb + 1;
    const int32_t total = b->context + b->rows;
    w->filtered.resize((size_t)total * line);
    w->scratch.resize(rowFilterScratchBytes(rb));
    /* A first context row is there only as the row above the next one. */
    for (int32_t j = b->context > 0 ? 1 : 0; j < total; j++) {
        const uint8_t* prev = j > 0 ? b->raw.data() + (size_t)(j - 1) * rb : nullptr;
        filterRow(pd->settings.filter, b->raw.data() + (size_t)j * rb, prev, rb, pd->pixelBytes,
                  w->scratch.data(), w->filtered.data() + (size_t)j * line);
    }
    const uint8_t* data = w->filtered.data() + (size_t)b->context * line;
    b->dataLength = (size_t)b->rows * line;
    b->adler = (uint32_t)adler32(adler32(0, Z_NULL, 0), data, (uInt)b->dataLength);

    if (deflateReset(zs) != Z_OK)
        return false;
    if (b->context > 1) {
        size_t dictLength = (size_t)(b->context - 1) * line;
        const uint8_t* dict = data - dictLength;
        if (dictLength > kWindowBytes) {
            dict += dictLength - kWindowBytes;
            dictLength = kWindowBytes;
        }
        if (deflateSetDictionary(zs, dict, (uInt)dictLength) != Z_OK)
            return false;
    }
    const size_t headerBytes = b->first ? 2 : 0;
    /* Room for the header, the data, the flush marker and the adler32. */
    b->packed.resize(headerBytes + deflateBound(zs, (uLong)b->dataLength) + 16);
    if (b->first)
        zlibHeader(pd->settings.level, b->packed.data());
    zs->next_in = const_cast<Bytef*>(data);
    zs->avail_in = (uInt)b->dataLength;
    size_t produced = headerBytes;
    const int flush = b->last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        zs->next_out = b->packed.data() + produced;
        zs->avail_out = (uInt)(b->packed.size() - produced);
        int z = deflate(zs, flush);
        produced = b->packed.size() - zs->avail_out;
        if (z == Z_STREAM_ERROR)
            return false;
        if (b->last ? z == Z_STREAM_END : (zs->avail_in == 0 && zs->avail_out > 0))
            break;
        b->packed.resize(b->packed.size() * 2);
    }
    b->packedLength = produced;
    return true;
}

void workerLoop(ParallelDeflate* pd)
{
    DeflateWorker worker;
    worker.open = openStream(&worker.zs, pd->settings);
    std::unique_lock<std::mutex> hold(pd->lock);
    for (;;) {
        pd->workReady.wait(hold, [pd] { return pd->stopping || !pd->queue.empty(); });
        if (pd->stopping)
            break;
        DeflateBlock* b = pd->queue.front();
        pd->queue.pop_front();
        hold.unlock();
        bool ok = worker.open && compressBlock(pd, b, &worker);
        hold.lock();
        b->ok = ok;
        b->done = true;
        pd->blockDone.notify_all();
    }
    hold.unlock();
    if (worker.open)
        deflateEnd(&worker.zs);
}

void* workerMain(void* pd)
{
    workerLoop(static_cast<ParallelDeflate*>(pd));
    return nullptr;
}

DeflateBlock* takeBlock(ParallelDeflate* pd)
{
    DeflateBlock* b;
    if (!pd->spare.empty()) {
        b = pd->spare.back();
        pd->spare.pop_back();
    } else {
        b = new DeflateBlock;
    }
    b->raw.resize((size_t)(pd->contextRows + pd->rowsPerBlock) * pd->rowBytes);
    b->context = 0;
    b->rows = 0;
    b->first = b->last = false;
    b->done = b->ok = false;
    return b;
}

/* The next block, primed with the last rows of `before`. */
DeflateBlock* followingBlock(ParallelDeflate* pd, const DeflateBlock* before)
{
    DeflateBlock* b = takeBlock(pd);
    int32_t held = before->context + before->rows;
    b->context = held < pd->contextRows ? held : pd->contextRows;
    const size_t rb = pd->rowBytes;
    memcpy(b->raw.data(), before->raw.data() + (size_t)(held - b->context) * rb,
           (size_t)b->context * rb);
    return b;
}

bool blockIsDone(ParallelDeflate* pd, DeflateBlock* b)
{
    if (pd->workers.empty())
        return true;
    std::lock_guard<std::mutex> hold(pd->lock);
    return b->done;
}

/* Writes the oldest block in flight, waiting for it when `wait`. */
bool writeOldest(ParallelDeflate* pd, bool wait)
{
    DeflateBlock* b = pd->inFlight.front();
    if (!pd->workers.empty()) {
        std::unique_lock<std::mutex> hold(pd->lock);
        if (!b->done && !wait)
            return false;
        pd->blockDone.wait(hold, [b] { return b->done; });
    }
    pd->inFlight.pop_front();
    pd->spare.push_back(b);
    if (!b->ok) {
        pd->failed = true;
        return false;
    }
    pd->adler = b->first ? b->adler
                         : (uint32_t)adler32_combine(pd->adler, b->adler, (z_off_t)b->dataLength);
    if (b->last) {
        if (b->packed.size() < b->packedLength + 4)
            b->packed.resize(b->packedLength + 4);
        uint8_t* end = b->packed.data() + b->packedLength;
        end[0] = (uint8_t)(pd->adler >> 24);
        end[1] = (uint8_t)(pd->adler >> 16);
        end[2] = (uint8_t)(pd->adler >> 8);
        end[3] = (uint8_t)pd->adler;
        b->packedLength += 4;
    }
    if (!pd->sink(pd->sinkContext, b->packed.data(), b->packedLength)) {
        pd->failed = true;
        return false;
    }
    return true;
}

bool submit(ParallelDeflate* pd, bool last)
{
    DeflateBlock* b = pd->filling;
    b->first = !pd->headerWritten;
    b->last = last;
    pd->headerWritten = true;
    pd->filling = last ? nullptr : followingBlock(pd, b);
    if (pd->workers.empty()) {
        b->ok = compressBlock(pd, b, pd->inlineWorker);
        b->done = true;
    } else {
        std::lock_guard<std::mutex> hold(pd->lock);
        pd->queue.push_back(b);
        pd->workReady.notify_one();
    }
    pd->inFlight.push_back(b);
    /* Done blocks go out at once; a full window waits for the oldest. */
    while (!pd->inFlight.empty() && blockIsDone(pd, pd->inFlight.front()))
        if (!writeOldest(pd, false))
            return false;
    while (!pd->inFlight.empty() && (last || pd->inFlight.size() >= pd->window))
        if (!writeOldest(pd, true))
            return false;
    return !pd->failed;
}

} // namespace

int defaultDeflateThreads()
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1)
        return 1;
    return cores > kMaxThreads ? kMaxThreads : (int)cores;
}

bool startParallelDeflate(ParallelDeflate* pd, const DeflateSettings& settings, size_t rowBytes,
                          size_t pixelBytes, int32_t height, DeflateSinkFn sink, void* context)
{
    pd->settings = settings;
    if (pd->settings.threads <= 0)
        pd->settings.threads = defaultDeflateThreads();
    if (pd->settings.threads > kMaxThreads)
        pd->settings.threads = kMaxThreads;
    if (rowBytes == 0 || rowBytes > kMaxRowBytes || height <= 0) {
        pd->failed = true;
        return false;
    }
    pd->rowBytes = rowBytes;
    pd->pixelBytes = pixelBytes > 0 ? pixelBytes : 1;
    pd->sink = sink;
    pd->sinkContext = context;
    const int threads = pd->settings.threads;
    /* Whole-image bytes in 64 bits: size_t may have 32. */
    uint64_t imageBytes = (uint64_t)(rowBytes + 1) * (uint64_t)height;
    uint64_t target = imageBytes / kBlocksPerImage;
    if (target < kMinBlockBytes)
        target = kMinBlockBytes;
    if (target > kMaxBlockBytes)
        target = kMaxBlockBytes;
    uint64_t rows = target / (rowBytes + 1);
    pd->rowsPerBlock = rows < 1 ? 1 : rows > (uint64_t)height ? height : (int32_t)rows;
    /* Enough rows before a block to fill the window, and the one above them. */
    pd->contextRows = (int32_t)((kWindowBytes + rowBytes) / (rowBytes + 1)) + 1;
    /* Threads the system will not start are done without: at worst the
     * caller's thread compresses alone. */
    for (int i = 0; threads > 1 && i < threads; i++) {
        pthread_t worker;
        if (pthread_create(&worker, nullptr, workerMain, pd) != 0)
            break;
        pd->workers.push_back(worker);
    }
    pd->window = pd->workers.empty() ? 1 : pd->workers.size() * 2;
    if (pd->workers.empty()) {
        pd->inlineWorker = new DeflateWorker;
        pd->inlineWorker->open = openStream(&pd->inlineWorker->zs, pd->settings);
        if (!pd->inlineWorker->open) {
            pd->failed = true;
            return false;
        }
    }
    return true;
}

uint8_t* nextDeflateRow(ParallelDeflate* pd)
{
    if (pd->failed || pd->finished)
        return nullptr;
    if (!pd->filling)
        pd->filling = takeBlock(pd);
    DeflateBlock* b = pd->filling;
    return b->raw.data() + (size_t)(b->context + b->rows) * pd->rowBytes;
}

bool commitDeflateRow(ParallelDeflate* pd)
{
    if (pd->failed || !pd->filling)
        return false;
    pd->filling->rows++;
    pd->rowsTaken++;
    if (pd->filling->rows < pd->rowsPerBlock)
        return true;
    return submit(pd, false);
}

bool finishParallelDeflate(ParallelDeflate* pd)
{
    if (pd->failed || pd->finished)
        return false;
    pd->finished = true;
    if (!pd->filling)
        pd->filling = takeBlock(pd); /* an empty last block ends the stream */
    return submit(pd, true);
}

void stopParallelDeflate(ParallelDeflate* pd)
{
    {
        std::lock_guard<std::mutex> hold(pd->lock);
        pd->stopping = true;
        pd->workReady.notify_all();
    }
    for (pthread_t worker : pd->workers)
        pthread_join(worker, nullptr);
    pd->workers.clear();
    if (pd->inlineWorker) {
        if (pd->inlineWorker->open)
            deflateEnd(&pd->inlineWorker->zs);
        delete pd->inlineWorker;
        pd->inlineWorker = nullptr;
    }
    for (DeflateBlock* b : pd->inFlight)
        delete b;
    for (DeflateBlock* b : pd->spare)
        delete b;
    delete pd->filling;
    pd->inFlight.clear();
    pd->queue.clear();
    pd->spare.clear();
    pd->filling = nullptr;
}
