/* Runs vxtiff sub-commands in a worker process of this same program and
 * keeps the first line each wrote on stderr (its one error line).  The
 * batch converter hands each page to the load and save commands this way:
 * every conversion has the commands' own behaviour and checks, and a file
 * that brings a conversion down takes only its worker with it.
 *
 * A worker (cli/batch_worker.h) is started at its first job and runs one
 * job after another, so that a page costs no process start; a worker that
 * died, or that left after a job, is started again for the next one. */
#ifndef VXTIFF_CLI_CHILD_COMMAND_H
#define VXTIFF_CLI_CHILD_COMMAND_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct ChildOutcome {
    bool started = false;  /* a worker took the command */
    bool answered = false; /* the command finished and its worker said how */
    int exitStatus = -1;   /* the command's exit status; unanswered: the worker's */
    int signal = 0;        /* the signal that ended the worker, else 0 */
    std::string errorLine; /* its first stderr line, without the newline */
    std::string osReason;  /* why no worker could be started or heard */
};

/* One worker, owned by one thread of the caller. */
struct CommandWorker {
    uint64_t memoryLimit = 0; /* the host kernel's limit in the worker (0: none) */
    pid_t pid = -1;
    int channel = -1; /* this side of the socket */
};

/* Runs `arguments` ("load", "--page=2", ...) in the worker, starting it
 * first when none is running.  The command's standard output goes to
 * /dev/null. */
ChildOutcome runInWorker(CommandWorker* worker, const std::vector<std::string>& arguments);

/* Ends the worker (it leaves at the end of its channel) and waits for it. */
void stopWorker(CommandWorker* worker);

#endif
