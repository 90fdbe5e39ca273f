#include "cli/batch_worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/worker_channel.h"
#include "vxhost.h"

const char kBatchWorkerCommand[] = "batch-worker";
const char kWorkerLeaves[] = "leaves";

namespace
{

const char kWorkerStays[] = "stays";

/* Most bytes of a command's stderr sent back: its error is one line. */
const size_t kMaxErrorBytes = 4096;

/* What the process holds between jobs. */
struct Holdings {
    HostStats host;
    int descriptors = 0;
    int threads = 0;
    bool cleanupIdle = true;
};

int entriesIn(const char* folder)
{
    DIR* dir = opendir(folder);
    if (!dir)
        return -1;
    int count = 0;
    while (readdir(dir))
        count++;
    closedir(dir);
    return count;
}

Holdings holdings()
{
    Holdings h;
    std::memset(&h.host, 0, sizeof h.host);
    hostGetStats(&h.host);
    h.descriptors = entriesIn("/proc/self/fd");
    h.threads = entriesIn("/proc/self/task");
    h.cleanupIdle = outputCleanupIdle();
    return h;
}

bool sameHoldings(const Holdings& a, const Holdings& b)
{
    return a.host.liveBlocks == b.host.liveBlocks && a.host.liveBytes == b.host.liveBytes &&
           a.host.openHandles == b.host.openHandles && a.host.liveBitmaps == b.host.liveBitmaps &&
           a.host.livePalettes == b.host.livePalettes && a.descriptors == b.descriptors &&
           a.threads == b.threads && a.cleanupIdle && b.cleanupIdle;
}

/* The commands a batch hands over; any other is a usage error. */
int runCommand(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const int argc = (int)words.size();
    if (argc >= 1 && words[0] == "load")
        return runLoadCommand(argc, argv.data());
    if (argc >= 1 && words[0] == "save")
        return runSaveCommand(argc, argv.data());
    std::fprintf(stderr, "vxtiff: %s: not a command a worker runs\n", kBatchWorkerCommand);
    return EXIT_BAD_USAGE;
}

/* Up to kMaxErrorBytes of what the job wrote to the stderr file. */
std::string readBack(int fd)
{
    std::string text(kMaxErrorBytes, '\0');
    ssize_t n;
    do
        n = pread(fd, &text[0], text.size(), 0);
    while (n < 0 && errno == EINTR);
    text.resize(n > 0 ? (size_t)n : 0);
    return text;
}

} // namespace

int runBatchWorker(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    struct stat channel;
    if (fstat(kWorkerChannelFd, &channel) != 0 || !S_ISSOCK(channel.st_mode)) {
        std::fprintf(stderr, "vxtiff: %s: started by vxtiff convert only\n", kBatchWorkerCommand);
        return EXIT_BAD_USAGE;
    }
    /* The thread that started this worker ended (its batch was killed):
     * leave by SIGTERM, whose handler removes a partly written output. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    /* Each job's stderr goes to a file in memory, read back after it; the
     * worker's own stderr stays for what is not a job's. */
    const int jobErr = memfd_create("vxtiff-job-stderr", MFD_CLOEXEC);
    const int ownErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, kWorkerChannelFd + 1);
    if (jobErr < 0 || ownErr < 0) {
        std::perror("vxtiff: batch-worker");
        return EXIT_BAD_INPUT;
    }
    /* main set the limit from the batch's --max-memory: every job starts
     * with it, whatever the one before did with it. */
    const uint64_t memoryLimit = hostSetMemoryLimit(0);
    hostSetMemoryLimit(memoryLimit);
    const Holdings before = holdings();

    std::vector<std::string> job;
    while (receiveWords(kWorkerChannelFd, &job)) {
        optind = 0; /* a fresh getopt scan (GNU getopt) */
        opterr = 0;
        hostSetMemoryLimit(memoryLimit);
        nameInputAs("", "");
        if (ftruncate(jobErr, 0) != 0 || lseek(jobErr, 0, SEEK_SET) != 0 ||
            dup2(jobErr, STDERR_FILENO) < 0)
            return EXIT_BAD_INPUT;
        const int status = runCommand(job);
        std::fflush(stdout);
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stderr);
        dup2(ownErr, STDERR_FILENO);
        const std::string errText = readBack(jobErr);
        const bool leaves = !sameHoldings(before, holdings());
        if (!sendWords(kWorkerChannelFd,
                       {std::to_string(status), errText, leaves ? kWorkerLeaves : kWorkerStays}) ||
            leaves)
            break;
    }
    return EXIT_OK;
}
