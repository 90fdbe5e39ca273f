/* The batch converter's side of its command workers: posix_spawn of
 * /proc/self/exe in the hidden worker mode, a socket on the worker's
 * descriptor 3.  The socket is made close-on-exec so that a worker started
 * by another thread at the same moment inherits no end of this one's (it
 * would hold the channel open past this worker's death). */
#include "cli/child_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/batch_worker.h"
#include "cli/worker_channel.h"

extern char** environ;

namespace
{

const char kSelf[] = "/proc/self/exe";

/* Words of a worker's answer: exit status, stderr text, whether it leaves. */
const size_t kAnswerWords = 3;

bool startWorker(CommandWorker* w, std::string* reason)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    const std::string limit = "--max-memory=" + std::to_string(w->memoryLimit);
    char* argv[] = {const_cast<char*>("vxtiff"), const_cast<char*>(kBatchWorkerCommand),
                    const_cast<char*>(limit.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    /* dup2 onto the same number clears close-on-exec in the child. */
    posix_spawn_file_actions_adddup2(&actions, ends[1], kWorkerChannelFd);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, kSelf, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        *reason = std::strerror(spawned);
        return false;
    }
    w->pid = pid;
    w->channel = ends[0];
    return true;
}

/* Closes the channel and reaps the worker; its wait status, or -1. */
int endWorker(CommandWorker* w)
{
    if (w->channel >= 0)
        close(w->channel);
    w->channel = -1;
    int status = -1;
    if (w->pid > 0) {
        pid_t waited;
        do
            waited = waitpid(w->pid, &status, 0);
        while (waited < 0 && errno == EINTR);
        if (waited < 0)
            status = -1;
    }
    w->pid = -1;
    return status;
}

} // namespace

ChildOutcome runInWorker(CommandWorker* worker, const std::vector<std::string>& arguments)
{
    ChildOutcome outcome;
    if (worker->pid < 0 && !startWorker(worker, &outcome.osReason))
        return outcome;
    outcome.started = true;
    std::vector<std::string> answer;
    /* A send to a worker that died fails or is never read: either way the
     * answer does not come, and how the worker ended says why. */
    const bool answered = sendWords(worker->channel, arguments) &&
                          receiveWords(worker->channel, &answer) && answer.size() == kAnswerWords;
    if (!answered) {
        const int status = endWorker(worker);
        if (status == -1)
            outcome.osReason = "the worker could not be waited for";
        else if (WIFSIGNALED(status))
            outcome.signal = WTERMSIG(status);
        else if (WIFEXITED(status))
            outcome.exitStatus = WEXITSTATUS(status);
        return outcome;
    }
    outcome.answered = true;
    outcome.exitStatus = std::atoi(answer[0].c_str());
    outcome.errorLine = answer[1].substr(0, answer[1].find('\n'));
    if (answer[2] == kWorkerLeaves)
        endWorker(worker);
    return outcome;
}

void stopWorker(CommandWorker* worker)
{
    endWorker(worker);
}
