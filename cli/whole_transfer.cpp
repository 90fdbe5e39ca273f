/*
 * Runs one retry loop for write, send and read: each function passes its system call as a lambda,
 * and the loop repeats it on what remains.
 */
#include "cli/whole_transfer.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

/* Calls `step` until `count` bytes have moved; a step of 0 bytes is an
 * early end. */
template <typename Step, typename Byte> bool transferWhole(Step step, Byte* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = step(bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes moved by earlier steps stay moved, so false can follow a partial transfer.
        if (n <= 0)
            return false;
        // After 4 of 10 bytes, the next step gets bytes + 4 and 6.
        bytes += n;
        count -= (size_t)n;
    }
    return true;
}

} // namespace

bool writeWhole(int fd, const char* bytes, size_t count)
{
    return transferWhole([fd](const char* b, size_t n) { return write(fd, b, n); }, bytes, count);
}

bool sendWhole(int fd, const char* bytes, size_t count)
{
    return transferWhole([fd](const char* b, size_t n) { return send(fd, b, n, MSG_NOSIGNAL); },
                         bytes, count);
}

bool readWhole(int fd, char* bytes, size_t count)
{
    return transferWhole([fd](char* b, size_t n) { return read(fd, b, n); }, bytes, count);
}
