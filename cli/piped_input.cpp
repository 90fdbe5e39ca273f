/*
 * Swaps a pipe or standard input for a seekable copy before the command opens its input.
 * takePipedInput returns at once for ordinary names; otherwise it obtains a descriptor, has
 * copyPipe drain it into a scratch file, and redirects *input only after a complete copy. Each
 * failure is reported where it occurs and its exit status handed up, with *input unchanged.
 */
#include "cli/piped_input.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/cli_common.h"
#include "cli/scratch_file.h"
#include "cli/whole_transfer.h"

namespace
{

const size_t kCopyChunk = 64 * 1024;
const char kStandardInput[] = "-";

bool isFifo(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISFIFO(st.st_mode);
}

/* Copies `from` into `to` up to its end; the exit status. */
int copyPipe(const char* name, int from, int to)
{
    char buffer[kCopyChunk];
    uint64_t total = 0;
    for (;;) {
        struct pollfd ready = {from, POLLIN, 0};
        // The limit applies to each wait, not to the whole copy: a writer that sends a byte every
        // 9 seconds is never cut off by it.
        const int polled = poll(&ready, 1, kPipeIdleSeconds * 1000);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return reportOsError(name, "cannot read the input", strerror(errno));
        if (polled == 0)
            return reportOsError(
                name, "nothing arrived for " + std::to_string(kPipeIdleSeconds) + " seconds", "");
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return reportOsError(name, "cannot read the input", strerror(errno));
        if (n == 0)
            break;
        total += (uint64_t)n;
        // Checked before the write, so the copy never exceeds the limit; an input of exactly
        // 0xFFFFFFFF bytes still passes.
        if (total > kMaxPipedInputBytes)
            return reportOsError(
                name, "the input is larger than 4 GiB - 1 bytes, the most a TIFF file holds", "");
        if (!writeWhole(to, buffer, (size_t)n))
            return reportOsError(name, "cannot copy the input to a temporary file",
                                 strerror(errno ? errno : ENOSPC));
    }
    if (total == 0)
        return reportOsError(name, "the input is empty", "");
    return EXIT_OK;
}

} // namespace

int takePipedInput(const char** input, PipedInput* piped)
{
    const char* name = *input;
    const bool standardInput = strcmp(name, kStandardInput) == 0;
    if (!standardInput && !isFifo(name))
        return EXIT_OK;
    int from = STDIN_FILENO;
    if (!standardInput) {
        /* Opening a FIFO waits for a writer; poll below waits instead, bounded. */
        from = open(name, O_RDONLY | O_NONBLOCK);
        if (from < 0)
            return reportOsError(name, "cannot open the file", strerror(errno));
        // Reads go back to blocking; should that fail, copyPipe meets EAGAIN and simply polls
        // again.
        const int flags = fcntl(from, F_GETFL);
        if (flags >= 0)
            fcntl(from, F_SETFL, flags & ~O_NONBLOCK);
    }
    piped->fd = openScratchFile("input");
    int status = EXIT_OK;
    if (piped->fd < 0)
        status = reportOsError(name, "cannot make a temporary file for the input", strerror(errno));
    else
        status = copyPipe(name, from, piped->fd);
    if (!standardInput)
        close(from);
    if (status != EXIT_OK)
        return status;
    // *input will point into piped->path, so piped must outlive its use with path unchanged, and
    // the path resolves only while fd stays open.
    piped->path = "/proc/self/fd/" + std::to_string(piped->fd);
    nameInputAs(piped->path, name);
    *input = piped->path.c_str();
    return EXIT_OK;
}
