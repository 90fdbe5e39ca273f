/*
 * Builds shell command lines, runs them with system() and returns the exit status with the
 * captured output. Both runners send stdout and stderr to temporary files, which runCaptured reads
 * back before the TempFile objects remove them.
 */
#include "tests/support/vxtiff_run.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <vector>

#include "tests/support/temp_file.h"

std::string shellQuoted(const std::string& s)
{
    std::string quoted = "'";
    for (char c : s) {
        // The shell has no escape inside single quotes, so the quote is closed, an escaped one
        // added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

const std::string& vxtiffPath()
{
    static const std::string path = std::string(VX_BINARY_DIR) + "/vxtiff";
    return path;
}

static std::string textOf(const std::string& path)
{
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

/* Runs `shellLine`, whose redirections put stdout and stderr into the two files. */
static CommandRun runCaptured(const std::string& shellLine, const TempFile& outFile,
                              const TempFile& errFile)
{
    const int raw = system(shellLine.c_str());
    CommandRun r;
    // system() returns a wait status, not an exit code, so it has to be decoded first.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = textOf(outFile.path);
    r.err = textOf(errFile.path);
    return r;
}

CommandRun runVxtiff(const std::string& args, const VxtiffRunOptions& options)
{
    TempFile outFile(".out"), errFile(".txt");
    std::string line;
    if (!options.directory.empty())
        line += "cd " + shellQuoted(options.directory) + " && ";
    // The prefix goes in unquoted because it is shell text, and it must bring its own separator.
    line += options.prefix + shellQuoted(vxtiffPath());
    if (!options.input.empty())
        line += " <" + shellQuoted(options.input);
    line += " >" + shellQuoted(outFile.path) + " 2>" + shellQuoted(errFile.path) + " " + args;
    return runCaptured(line, outFile, errFile);
}

CommandRun runCommand(const std::string& commandLine)
{
    TempFile outFile(".out"), errFile(".txt");
    // Here the redirections come last, so they override one for the same stream in a simple
    // command, the reverse of runVxtiff.
    return runCaptured(commandLine + " >" + shellQuoted(outFile.path) + " 2>" +
                           shellQuoted(errFile.path),
                       outFile, errFile);
}
