/* A TIFF from a pipe: "-" (standard input) or a FIFO is copied first, so
 * every command reads it as it reads a file, names it as the user did, and
 * never waits forever for a writer that does not come. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_file.h"

namespace
{

const std::string kVxtiff = std::string(VX_BINARY_DIR) + "/vxtiff";
const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

std::string q(const std::string& s)
{
    return "'" + s + "'";
}

struct ShellRun {
    int status = -1;
    std::string out, err;
};

/* Runs a shell line in which $VX is vxtiff. */
ShellRun runShell(const std::string& line)
{
    TempFile outFile(".out"), errFile(".txt");
    const std::string script = "VX=" + q(kVxtiff) + "; " + line;
    const std::string cmd = "sh -c " + q(script) + " >" + q(outFile.path) + " 2>" + q(errFile.path);
    const int raw = std::system(cmd.c_str());
    ShellRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::vector<uint8_t> out = readFileBytes(outFile.path), err = readFileBytes(errFile.path);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

/* The listing of a file with its "file:" lines taken out. */
std::string withoutFileLines(const std::string& text)
{
    std::string kept;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, 6, "file: ") != 0)
            kept += text.substr(at, end - at);
        at = end;
    }
    return kept;
}

struct Fifo {
    std::string dir, path;
    Fifo()
    {
        char pattern[] = "/tmp/vxtiff-pipe-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        path = dir + "/in.tif";
        mkfifo(path.c_str(), 0600);
    }
    ~Fifo()
    {
        std::system(("rm -rf " + q(dir)).c_str());
    }
};

TEST(PipedInput, EveryReadingCommandTakesStandardInput)
{
    const char* const commands[] = {"info", "tags", "comments", "tag --page 2 256"};
    for (const char* command : commands) {
        std::string args = command;
        std::string tagNumber;
        if (args.rfind("tag ", 0) == 0) {
            tagNumber = " 256";
            args = "tag --page 2";
        }
        const ShellRun fromFile = runShell("$VX " + args + " " + q(kTwoPages) + tagNumber);
        ASSERT_EQ(fromFile.status, 0) << command << ": " << fromFile.err;
        const ShellRun piped = runShell("cat " + q(kTwoPages) + " | $VX " + args + " -" + tagNumber);
        EXPECT_EQ(piped.status, 0) << command << ": " << piped.err;
        EXPECT_EQ(withoutFileLines(piped.out), withoutFileLines(fromFile.out)) << command;
    }
    const ShellRun info = runShell("$VX info - <" + q(kTwoPages));
    EXPECT_EQ(info.out.rfind("file: -\n", 0), 0u) << info.out;
}

TEST(PipedInput, WritingCommandsTakeStandardInputAndAFifo)
{
    TempFile fromFile(".png"), fromPipe(".png"), fromFifo(".png");
    ASSERT_EQ(runShell("$VX load " + q(kTwoPages) + " " + q(fromFile.path)).status, 0);
    const ShellRun piped = runShell("cat " + q(kTwoPages) + " | $VX load - " + q(fromPipe.path));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(readFileBytes(fromPipe.path), readFileBytes(fromFile.path));
    Fifo fifo;
    const ShellRun viaFifo = runShell("cat " + q(kTwoPages) + " >" + q(fifo.path) + " & $VX load " +
                                      q(fifo.path) + " " + q(fromFifo.path));
    ASSERT_EQ(viaFifo.status, 0) << viaFifo.err;
    EXPECT_EQ(readFileBytes(fromFifo.path), readFileBytes(fromFile.path));
    TempFile saved(".tif");
    const ShellRun save = runShell("$VX save - " + q(saved.path) + " <" + q(kTwoPages));
    EXPECT_EQ(save.status, 0) << save.err;
}

TEST(PipedInput, FailuresNameThePipeAsGiven)
{
    Fifo fifo;
    const struct {
        const char* name;
        std::string line;
        std::string err;
    } cases[] = {
        {"not a TIFF", "echo garbage | $VX info -", "vxtiff: -: "},
        {"empty standard input", "$VX info - </dev/null", "vxtiff: -: the input is empty\n"},
        {"writer that writes nothing", ": >" + q(fifo.path) + " & $VX info " + q(fifo.path),
         "vxtiff: " + fifo.path + ": the input is empty\n"},
        /* Nobody opens the FIFO for writing: the wait is bounded. */
        {"no writer", "$VX info " + q(fifo.path),
         "vxtiff: " + fifo.path + ": nothing arrived for 10 seconds\n"},
    };
    for (const auto& c : cases) {
        const ShellRun r = runShell(c.line);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find("/proc/self"), std::string::npos) << c.name << ": " << r.err;
    }
}

} // namespace
