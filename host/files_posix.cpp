/* POSIX side of the file services.
 *
 * Open flags: 0x0002 read-write (else read-only), 0x0100 O_CREAT, 0x0200
 * O_TRUNC; 0x8000 (raw bytes) changes nothing here.
 *
 * Permission applies only when a file is created, and follows the host's
 * own platform, where a file is always readable and 0x80 decides whether
 * it may be written: 0x100 (readable) gives S_IRUSR, 0x80 (writable) gives
 * S_IWUSR, and a created file is always readable by its owner, because
 * the create call of a save passes 0x80 alone and the same file is read
 * back when a page is appended to it.  Group and others get read access
 * too (S_IRGRP | S_IROTH, trimmed by the umask), as for any document file
 * a program writes. */
#if !defined(_WIN32)

/* 64-bit off_t on 32-bit builds too: files of 2 to 4 GiB must seek and
 * report their length there. */
#if !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/native_file.h"
#include "vxhost.h"

static mode_t creationMode(uint32_t permission)
{
    mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
    if (permission & HOST_PERM_WRITE)
        mode |= S_IWUSR;
    return mode;
}

bool nativeOpen(const char* name, uint32_t flags, uint32_t permission, NativeFile* file)
{
    int mode = (flags & HOST_OPEN_READWRITE) ? O_RDWR : O_RDONLY;
    if (flags & HOST_OPEN_CREATE)
        mode |= O_CREAT;
    if (flags & HOST_OPEN_TRUNCATE)
        mode |= O_TRUNC;
    mode |= O_CLOEXEC;
    int fd;
    do {
        fd = open(name, mode, creationMode(permission));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    /* Directories open read-only without complaint; they are not files. */
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return false;
    }
    *file = fd;
    return true;
}

void nativeClose(NativeFile file)
{
    close((int)file);
}

int32_t nativeRead(NativeFile file, void* buffer, int32_t count)
{
    int32_t done = 0;
    while (done < count) {
        ssize_t got = read((int)file, (uint8_t*)buffer + done, (size_t)(count - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return done > 0 ? done : -1;
        if (got == 0)
            break;                        /* end of file */
        done += (int32_t)got;
    }
    return done;
}

int32_t nativeWrite(NativeFile file, const void* buffer, int32_t count)
{
    int32_t done = 0;
    while (done < count) {
        ssize_t put = write((int)file, (const uint8_t*)buffer + done, (size_t)(count - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return done > 0 ? done : -1;
        done += (int32_t)put;
    }
    return done;
}

int64_t nativeTell(NativeFile file)
{
    off_t at = lseek((int)file, 0, SEEK_CUR);
    return at < 0 ? -1 : (int64_t)at;
}

int64_t nativeLength(NativeFile file)
{
    struct stat info;
    if (fstat((int)file, &info) != 0)
        return -1;
    return (int64_t)info.st_size;
}

static_assert(sizeof(off_t) == 8, "file offsets are 64-bit");

bool nativeSeekTo(NativeFile file, int64_t position)
{
    return lseek((int)file, (off_t)position, SEEK_SET) == (off_t)position;
}

#endif
