/* Running the built vxtiff (and other command lines) from tests: the exit
 * status and what the command wrote on stdout and stderr. */
#ifndef VXTIFF_TESTS_SUPPORT_VXTIFF_RUN_H
#define VXTIFF_TESTS_SUPPORT_VXTIFF_RUN_H

#include <string>

struct CommandRun {
    int status = -1; /* the exit status; -1 when a signal ended the command */
    std::string out, err;
};

struct VxtiffRunOptions {
    std::string input;     /* file on standard input; empty: the test's own */
    std::string directory; /* folder to run in; empty: the current one */
    std::string prefix;    /* shell text run just before, e.g. "ulimit -f 10; " */
};

/* `s` in single quotes for the shell, inner quotes escaped. */
std::string shellQuoted(const std::string& s);

/* The built vxtiff's path. */
const std::string& vxtiffPath();

/* Runs `args` (shell text) with the built vxtiff.  Standard output and
 * error are captured by redirections placed before `args`, so a
 * redirection inside `args` (e.g. "- >/dev/full") takes precedence. */
CommandRun runVxtiff(const std::string& args, const VxtiffRunOptions& options = {});

/* Runs a whole shell command line, capturing its stdout and stderr. */
CommandRun runCommand(const std::string& commandLine);

#endif
