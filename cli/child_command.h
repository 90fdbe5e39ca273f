/* Runs one vxtiff sub-command in a child process of this same program and
 * keeps the first line the child wrote on stderr (its one error line).
 * The batch converter hands each page to the load and save commands this
 * way: every conversion has the commands' own behaviour and checks, and a
 * file that brings a conversion down takes only its own child with it. */
#ifndef VXTIFF_CLI_CHILD_COMMAND_H
#define VXTIFF_CLI_CHILD_COMMAND_H

#include <string>
#include <vector>

struct ChildOutcome {
    bool started = false;  /* the child ran */
    int exitStatus = -1;   /* its exit status when it exited */
    int signal = 0;        /* the signal that ended it, else 0 */
    std::string errorLine; /* its first stderr line, without the newline */
    std::string osReason;  /* why it could not be started or waited for */
};

/* `arguments` follow the program's name ("load", "--page=2", ...); the
 * child's standard output goes to /dev/null.  Safe to call from several
 * threads at once. */
ChildOutcome runChildCommand(const std::vector<std::string>& arguments);

#endif
