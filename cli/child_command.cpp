/* Child vxtiff commands: posix_spawn of /proc/self/exe with stderr on a
 * pipe.  Pipes are made close-on-exec so that a child started by another
 * thread at the same moment inherits none of this child's ends (it would
 * hold the pipe open and delay the end of its reading here). */
#include "cli/child_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace
{

const char kSelf[] = "/proc/self/exe";

/* Most bytes of a child's stderr kept: its error is one line. */
const size_t kMaxErrorBytes = 4096;

/* Reads the pipe to its end (a child blocked on a full pipe never exits),
 * keeping the first kMaxErrorBytes. */
std::string drain(int fd)
{
    std::string kept;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (kept.size() < kMaxErrorBytes)
            kept.append(buffer, std::min((size_t)n, kMaxErrorBytes - kept.size()));
    }
    return kept;
}

} // namespace

ChildOutcome runChildCommand(const std::vector<std::string>& arguments)
{
    ChildOutcome outcome;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("vxtiff"));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        outcome.osReason = std::strerror(errno);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, kSelf, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(errPipe[1]);
    if (spawned != 0) {
        close(errPipe[0]);
        outcome.osReason = std::strerror(spawned);
        return outcome;
    }
    outcome.started = true;
    std::string err = drain(errPipe[0]);
    close(errPipe[0]);

    int status = 0;
    pid_t waited;
    do
        waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        outcome.osReason = std::strerror(errno);
        return outcome;
    }
    if (WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    size_t end = err.find('\n');
    outcome.errorLine = err.substr(0, end);
    return outcome;
}
