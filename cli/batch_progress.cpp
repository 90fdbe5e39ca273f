/*
 * Reports the progress of a batch of file conversions, either as a bar redrawn in place on stderr
 * or as one plain line per finished file on stdout. The counts live in a shared BatchProgress, and
 * its lock covers both updating them and printing, so output from several threads does not
 * interleave. startBatchProgress sets the mode, total and start time before taking the lock, so it
 * has to run before other threads report.
 */
#include "cli/batch_progress.h"

namespace
{

/* Cells of the bar. */
const int kBarWidth = 30;

double secondsSince(const BatchProgress* p)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - p->start).count();
}

/* "1:05", minutes and seconds. */
std::string clockText(double seconds)
{
    // Rounds to the nearest second, so 64.6 gives "1:05"; minutes run past 59, so 3700 gives
    // "61:40".
    if (seconds < 0)
        seconds = 0;
    long whole = (long)(seconds + 0.5);
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

/* Caller holds the lock. */
void drawBar(BatchProgress* p)
{
    const double elapsed = secondsSince(p);
    // Multiplying first keeps the integer division useful: 7 of 20 files gives 210 / 20 = 10
    // cells. An empty batch shows a full bar. done must not exceed files, or the padding count
    // below goes negative.
    const int filled = p->files ? (int)(p->done * kBarWidth / p->files) : kBarWidth;
    std::string bar(filled, '#');
    bar.append(kBarWidth - filled, '.');
    const double rate = elapsed > 0 ? p->pages / elapsed : 0;
    std::string eta = "--:--";
    // Average wall time per finished file times the files left: 4 of 10 done after 10 s gives 2.5
    // * 6, "0:15".
    if (p->done > 0)
        eta = clockText(elapsed / p->done * (p->files - p->done));
    fprintf(stderr, "\r\033[K[%s] %zu/%zu files  %.1f pages/s  ETA %s", bar.c_str(), p->done,
            p->files, rate, eta.c_str());
    if (p->failed)
        fprintf(stderr, "  %zu failed", p->failed);
    fflush(stderr);
}

} // namespace

void startBatchProgress(BatchProgress* p, size_t files, bool terminal)
{
    p->terminal = terminal;
    p->files = files;
    p->start = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(p->lock);
    if (p->terminal)
        drawBar(p);
}

void noteFileDone(BatchProgress* p, const std::string& input, const std::string& output,
                  int32_t pages, bool ok, double seconds)
{
    std::lock_guard<std::mutex> hold(p->lock);
    p->done++;
    if (ok)
        p->pages += (uint64_t)pages;
    else
        p->failed++;
    if (p->terminal) {
        drawBar(p);
        return;
    }
    if (ok)
        printf("convert: %zu/%zu %s -> %s (%d page%s, %.3f s)\n", p->done, p->files,
               input.c_str(), output.c_str(), pages, pages == 1 ? "" : "s", seconds);
    else
        printf("convert: %zu/%zu %s failed (%.3f s)\n", p->done, p->files, input.c_str(),
               seconds);
    fflush(stdout);
}

void printBatchError(BatchProgress* p, const std::string& line)
{
    std::lock_guard<std::mutex> hold(p->lock);
    // Wipes the bar so the message starts on a clean line; the bar is redrawn beneath it.
    if (p->terminal)
        fputs("\r\033[K", stderr);
    fprintf(stderr, "%s\n", line.c_str());
    if (p->terminal)
        drawBar(p);
    else
        fflush(stderr);
}

void finishBatchProgress(BatchProgress* p)
{
    std::lock_guard<std::mutex> hold(p->lock);
    const double elapsed = secondsSince(p);
    FILE* out = p->terminal ? stderr : stdout;
    // The bar ends without a newline, so this keeps the summary off its line.
    if (p->terminal)
        fputs("\n", stderr);
    fprintf(out, "convert: %zu file%s, %zu converted, %zu failed, %llu pages in %.2f s (%.1f pages/s)\n",
            p->files, p->files == 1 ? "" : "s", p->files - p->failed, p->failed,
            (unsigned long long)p->pages, elapsed, elapsed > 0 ? p->pages / elapsed : 0.0);
    fflush(out);
}
