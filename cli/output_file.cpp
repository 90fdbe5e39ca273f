#include "cli/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace
{

const int kCleanupSlots = kMaxOutputsAtOnce;
/* Symlinks followed before the name is taken as it stands (the kernel's
 * own limit is 40). */
const int kMaxSymlinkHops = 40;
const char kTempSuffix[] = ".tmpXXXXXX";
/* The short name used when OUT's name leaves no room for kTempSuffix. */
const char kShortTempName[] = ".vxtiff-XXXXXX";

/* Read by the signal handler: a slot's name is complete before it is
 * marked used. */
char gCleanupNames[kCleanupSlots][PATH_MAX];
volatile sig_atomic_t gCleanupUsed[kCleanupSlots];
std::mutex gCleanupLock;

void removeTemporaryFiles(int sig)
{
    for (int i = 0; i < kCleanupSlots; i++) {
        if (gCleanupUsed[i])
            unlink(gCleanupNames[i]);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

int registerCleanup(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    std::lock_guard<std::mutex> hold(gCleanupLock);
    for (int i = 0; i < kCleanupSlots; i++) {
        if (gCleanupUsed[i])
            continue;
        memcpy(gCleanupNames[i], path.c_str(), path.size() + 1);
        gCleanupUsed[i] = 1;
        return i;
    }
    return -1;
}

void unregisterCleanup(OutputFile* out)
{
    if (out->cleanupSlot < 0)
        return;
    std::lock_guard<std::mutex> hold(gCleanupLock);
    gCleanupUsed[out->cleanupSlot] = 0;
    out->cleanupSlot = -1;
}

bool fail(OutputFile* out, const std::string& what, int error)
{
    out->what = what;
    out->reason = error ? strerror(error) : "";
    return false;
}

std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/* OUT with its symlinks followed, also a link to a name not yet made. */
std::string followSymlinks(const std::string& output)
{
    std::string path = output;
    for (int hop = 0; hop < kMaxSymlinkHops; hop++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char link[PATH_MAX];
        ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n < 0)
            return path;
        link[n] = '\0';
        path = link[0] == '/' ? std::string(link) : directoryOf(path) + "/" + link;
    }
    return path;
}

size_t lastNameLength(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path.size() : path.size() - slash - 1;
}

/* The longest name the directory's file system takes. */
size_t nameMaxIn(const std::string& dir)
{
    const long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    return nameMax > 0 ? (size_t)nameMax : (size_t)NAME_MAX;
}

/* The temporary name's pattern beside `target`, shortened when the
 * target's own name leaves no room for the suffix. */
std::string temporaryPattern(const std::string& target)
{
    const std::string dir = directoryOf(target);
    if (lastNameLength(target) + sizeof kTempSuffix - 1 <= nameMaxIn(dir))
        return target + kTempSuffix;
    return dir + "/" + kShortTempName;
}

/* A new file gets what any new file of the user gets; an existing one
 * keeps its owner and mode (set-id bits only when the owner is kept). */
void copyModeAndOwner(int fd, const std::string& target)
{
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        return;
    }
    mode_t mode = st.st_mode & 07777;
    if (fchown(fd, st.st_uid, st.st_gid) != 0)
        mode &= ~(mode_t)(S_ISUID | S_ISGID);
    fchmod(fd, mode);
}

bool openDirect(OutputFile* out)
{
    out->direct = true;
    if (out->output == "-") {
        out->target = "/dev/stdout"; /* for writers that open by name */
        out->fd = dup(STDOUT_FILENO);
        if (out->fd < 0)
            return fail(out, "cannot write to standard output", errno);
        return true;
    }
    /* A FIFO nobody reads fails at once (ENXIO) instead of blocking. */
    out->fd = open(out->target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (out->fd < 0) {
        if (errno == ENXIO)
            return fail(out, "cannot write to the FIFO: no process reads it", 0);
        return fail(out, "cannot open the file for writing", errno);
    }
    int flags = fcntl(out->fd, F_GETFL);
    if (flags >= 0)
        fcntl(out->fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

} // namespace

void installOutputCleanup()
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : signals) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = removeTemporaryFiles;
        sigemptyset(&action.sa_mask);
        struct sigaction previous;
        /* A signal ignored by whoever started us stays ignored. */
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

bool outputCleanupIdle()
{
    std::lock_guard<std::mutex> hold(gCleanupLock);
    for (int i = 0; i < kCleanupSlots; i++)
        if (gCleanupUsed[i])
            return false;
    return true;
}

void addFileIdentity(const char* input, FileIdentities* files)
{
    struct stat in;
    if (input && strcmp(input, "-") != 0 && stat(input, &in) == 0)
        files->insert({in.st_dev, in.st_ino});
}

bool checkOutputPathAgainst(const FileIdentities& inputs, const std::string& output,
                            std::string* what)
{
    if (output == "-")
        return true;
    struct stat out;
    if (stat(output.c_str(), &out) != 0)
        return true; /* a new file; opening it reports any other fault */
    if (S_ISDIR(out.st_mode)) {
        *what = "the output is a directory";
        return false;
    }
    if (inputs.count({out.st_dev, out.st_ino})) {
        *what = "the output is the input file";
        return false;
    }
    return true;
}

bool checkOutputPath(const char* input, const std::string& output, std::string* what)
{
    FileIdentities inputs;
    addFileIdentity(input, &inputs);
    return checkOutputPathAgainst(inputs, output, what);
}

bool openOutputFile(OutputFile* out, const std::string& output)
{
    out->output = output;
    if (output == "-")
        return openDirect(out);
    /* What OUT finally names decides: /dev/stdout, a link to a pipe whose
     * name leads nowhere, is written in place like any special file. */
    struct stat st;
    if (stat(output.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return fail(out, "the output is a directory", 0);
        if (!S_ISREG(st.st_mode)) {
            out->target = output;
            return openDirect(out);
        }
    }
    out->target = followSymlinks(output);
    /* A name the file system cannot take: said now, not after the work. */
    if (lastNameLength(out->target) > nameMaxIn(directoryOf(out->target)))
        return fail(out, "cannot create the file", ENAMETOOLONG);
    std::string pattern = temporaryPattern(out->target);
    out->fd = mkstemp(&pattern[0]);
    if (out->fd < 0)
        return fail(out, "cannot create the file", errno);
    out->tempPath = pattern;
    out->cleanupSlot = registerCleanup(out->tempPath);
    copyModeAndOwner(out->fd, out->target);
    return true;
}

const std::string& outputWritePath(const OutputFile* out)
{
    return out->direct ? out->target : out->tempPath;
}

bool commitOutputFile(OutputFile* out)
{
    if (out->fd >= 0) {
        const int closed = close(out->fd);
        out->fd = -1;
        if (closed != 0) {
            const int error = errno;
            abandonOutputFile(out);
            return fail(out, "cannot write the file", error);
        }
    }
    if (out->tempPath.empty())
        return true;
    if (rename(out->tempPath.c_str(), out->target.c_str()) != 0) {
        const int error = errno;
        abandonOutputFile(out);
        return fail(out, "cannot put the file in place", error);
    }
    unregisterCleanup(out);
    out->tempPath.clear();
    return true;
}

void abandonOutputFile(OutputFile* out)
{
    if (out->fd >= 0)
        close(out->fd);
    out->fd = -1;
    if (!out->tempPath.empty())
        unlink(out->tempPath.c_str());
    unregisterCleanup(out);
    out->tempPath.clear();
}
