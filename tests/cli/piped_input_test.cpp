/* A TIFF from a pipe: "-" (standard input) or a FIFO is copied first, so
 * every command reads it as it reads a file, names it as the user did, and
 * never waits forever for a writer that does not come. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace
{

const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

/* Runs a shell line in which $VX is vxtiff. */
CommandRun runShell(const std::string& line)
{
    // Quoted twice: the path for the assignment, then the whole line as the single argument of sh
    // -c, so $VX is expanded by that inner shell.
    return runCommand("sh -c " + shellQuoted("VX=" + shellQuoted(vxtiffPath()) + "; " + line));
}

/* The listing of a file with its "file:" lines taken out. */
std::string withoutFileLines(const std::string& text)
{
    std::string kept;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // The last line may lack a newline. Without this case npos + 1 would wrap to 0 and the
        // loop would start over forever.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, 6, "file: ") != 0)
            kept += text.substr(at, end - at);
        at = end;
    }
    return kept;
}

// A named pipe in a private directory of its own, removed with the directory when the object goes
// out of scope, also when an ASSERT leaves the test early.
struct Fifo {
    std::string dir, path;
    Fifo()
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/vxtiff-pipe-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        path = dir + "/in.tif";
        mkfifo(path.c_str(), 0600);
    }
    ~Fifo() { std::system(("rm -rf " + shellQuoted(dir)).c_str()); }
};

TEST(PipedInput, EveryReadingCommandTakesStandardInput)
{
    const char* const commands[] = {"info", "tags", "comments", "tag --page 2 256"};
    for (const char* command : commands) {
        std::string args = command;
        std::string tagNumber;
        // The tag number follows the file name on the command line, so it is split off and added
        // after the file or "-". The space in the prefix keeps "tags" out of this case.
        if (args.rfind("tag ", 0) == 0) {
            tagNumber = " 256";
            args = "tag --page 2";
        }
        const CommandRun fromFile =
            runShell("$VX " + args + " " + shellQuoted(kTwoPages) + tagNumber);
        // Checked first, since two failing runs could have equal, empty listings.
        ASSERT_EQ(fromFile.status, 0) << command << ": " << fromFile.err;
        const CommandRun piped =
            runShell("cat " + shellQuoted(kTwoPages) + " | $VX " + args + " -" + tagNumber);
        EXPECT_EQ(piped.status, 0) << command << ": " << piped.err;
        // The "file:" lines differ by design, a path against "-", so they are left out of the
        // comparison.
        EXPECT_EQ(withoutFileLines(piped.out), withoutFileLines(fromFile.out)) << command;
    }
    // Here standard input is a regular file rather than a pipe, and it is still named "-".
    const CommandRun info = runShell("$VX info - <" + shellQuoted(kTwoPages));
    EXPECT_EQ(info.out.rfind("file: -\n", 0), 0u) << info.out;
}

TEST(PipedInput, WritingCommandsTakeStandardInputAndAFifo)
{
    TempFile fromFile(".png"), fromPipe(".png"), fromFifo(".png");
    ASSERT_EQ(
        runShell("$VX load " + shellQuoted(kTwoPages) + " " + shellQuoted(fromFile.path)).status,
        0);
    const CommandRun piped =
        runShell("cat " + shellQuoted(kTwoPages) + " | $VX load - " + shellQuoted(fromPipe.path));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(readFileBytes(fromPipe.path), readFileBytes(fromFile.path));
    Fifo fifo;
    // Opening a FIFO blocks until the other end is opened, so cat runs in the background. The
    // status is that of the foreground load.
    const CommandRun viaFifo =
        runShell("cat " + shellQuoted(kTwoPages) + " >" + shellQuoted(fifo.path) + " & $VX load " +
                 shellQuoted(fifo.path) + " " + shellQuoted(fromFifo.path));
    ASSERT_EQ(viaFifo.status, 0) << viaFifo.err;
    EXPECT_EQ(readFileBytes(fromFifo.path), readFileBytes(fromFile.path));
    TempFile saved(".tif");
    const CommandRun save =
        runShell("$VX save - " + shellQuoted(saved.path) + " <" + shellQuoted(kTwoPages));
    EXPECT_EQ(save.status, 0) << save.err;
}

TEST(PipedInput, FailuresNameThePipeAsGiven)
{
    Fifo fifo;
    // `err` is the start of the expected message. The redirection of ":" opens the FIFO and closes
    // it unwritten, so the reader meets end of file at once, unlike the last case, where no writer
    // ever opens it.
    const struct {
        const char* name;
        std::string line;
        std::string err;
    } cases[] = {
        {"not a TIFF", "echo garbage | $VX info -", "vxtiff: -: "},
        {"empty standard input", "$VX info - </dev/null", "vxtiff: -: the input is empty\n"},
        {"writer that writes nothing",
         ": >" + shellQuoted(fifo.path) + " & $VX info " + shellQuoted(fifo.path),
         "vxtiff: " + fifo.path + ": the input is empty\n"},
        /* Nobody opens the FIFO for writing: the wait is bounded. */
        {"no writer", "$VX info " + shellQuoted(fifo.path),
         "vxtiff: " + fifo.path + ": nothing arrived for 10 seconds\n"},
    };
    for (const auto& c : cases) {
        const CommandRun r = runShell(c.line);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.name << ": " << r.err;
        // The first newline is also the last character: exactly one line of error output.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
        // The message must name the input as the user gave it, not by a path under /proc/self.
        EXPECT_EQ(r.err.find("/proc/self"), std::string::npos) << c.name << ": " << r.err;
    }
}

} // namespace
