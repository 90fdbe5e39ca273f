/* Where the writing commands put their output: never over their own input,
 * never into a directory, through a symlink to its target, straight into a
 * device or FIFO, an existing file's mode kept, and no temporary file left
 * behind by a failure or a signal. */
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/output_file.h"
#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace
{

const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

struct TempDir {
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/vxtiff-out-XXXXXX";
        path = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir()
    {
        if (!path.empty())
            std::system(("rm -rf " + shellQuoted(path)).c_str());
    }
    /* Names in the folder, dot files included. */
    size_t entries() const
    {
        glob_t g;
        size_t n = 0;
        if (glob((path + "/{.[!.],}*").c_str(), GLOB_BRACE, nullptr, &g) == 0)
            n = g.gl_pathc;
        globfree(&g);
        return n;
    }
};

bool copyFile(const std::string& from, const std::string& to)
{
    return writeFileBytes(to, readFileBytes(from));
}

/* A PNG or a TIFF as the command writes it. */
bool startsLike(const std::string& path, const std::string& command)
{
    std::vector<uint8_t> bytes = readFileBytes(path);
    if (bytes.size() < 4)
        return false;
    if (command == "save")
        return (bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M');
    return bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
}

const char* const kWritingCommands[] = {"load", "save"};

TEST(OutputFile, TheInputIsNeverItsOwnOutput)
{
    for (const char* command : kWritingCommands) {
        TempDir dir;
        const std::string input = dir.path + "/in.tif";
        ASSERT_TRUE(copyFile(kTwoPages, input));
        const std::vector<uint8_t> before = readFileBytes(input);
        const std::string hardLink = dir.path + "/same.tif";
        ASSERT_EQ(link(input.c_str(), hardLink.c_str()), 0);
        const std::string softLink = dir.path + "/soft.tif";
        ASSERT_EQ(symlink("in.tif", softLink.c_str()), 0);
        for (const std::string& out : {input, hardLink, softLink}) {
            CommandRun r =
                runVxtiff(std::string(command) + " " + shellQuoted(input) + " " + shellQuoted(out));
            EXPECT_EQ(r.status, 1) << command << " " << out;
            EXPECT_EQ(r.err, "vxtiff: " + out + ": the output is the input file\n") << command;
            EXPECT_EQ(readFileBytes(input), before) << command << " " << out;
        }
        EXPECT_EQ(dir.entries(), 3u) << command << ": no temporary file left";
    }
}

TEST(OutputFile, ADirectoryIsRefusedBeforeTheInputIsRead)
{
    TempDir dir;
    TempFile garbage(".tif");
    ASSERT_TRUE(garbage.write({'n', 'o', 't', ' ', 'T', 'I', 'F', 'F'}));
    for (const char* command : kWritingCommands) {
        /* The input is not even a TIFF: the directory is what is named. */
        CommandRun r = runVxtiff(std::string(command) + " " + shellQuoted(garbage.path) + " " +
                                 shellQuoted(dir.path));
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "vxtiff: " + dir.path + ": the output is a directory\n") << command;
    }
    EXPECT_EQ(dir.entries(), 0u);
}

TEST(OutputFile, ASymlinkIsFollowedAndKept)
{
    for (const char* command : kWritingCommands) {
        TempDir dir;
        TempDir elsewhere;
        const std::string target = elsewhere.path + "/real.out";
        ASSERT_TRUE(writeFileBytes(target, {'o', 'l', 'd'}));
        const std::string linkPath = dir.path + "/link.out";
        ASSERT_EQ(symlink(target.c_str(), linkPath.c_str()), 0);
        /* A link to a name not made yet is followed too. */
        const std::string dangling = dir.path + "/dangling.out";
        const std::string newTarget = elsewhere.path + "/new.out";
        const std::string relative =
            "../" + elsewhere.path.substr(elsewhere.path.rfind('/') + 1) + "/new.out";
        ASSERT_EQ(symlink(relative.c_str(), dangling.c_str()), 0);
        for (const std::string& out : {linkPath, dangling}) {
            CommandRun r = runVxtiff(std::string(command) + " " + shellQuoted(kTwoPages) + " " +
                                     shellQuoted(out));
            ASSERT_EQ(r.status, 0) << command << ": " << r.err;
            struct stat st;
            ASSERT_EQ(lstat(out.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << command << " " << out;
        }
        EXPECT_TRUE(startsLike(target, command)) << command;
        EXPECT_TRUE(startsLike(newTarget, command)) << command;
        EXPECT_EQ(dir.entries(), 2u) << command;
        EXPECT_EQ(elsewhere.entries(), 2u) << command << ": temporary file beside the target, gone";
    }
}

TEST(OutputFile, AnExistingFileKeepsItsMode)
{
    const mode_t modes[] = {0600, 0640, 0604};
    for (const char* command : kWritingCommands) {
        for (mode_t mode : modes) {
            TempDir dir;
            const std::string out = dir.path + "/kept.out";
            ASSERT_TRUE(writeFileBytes(out, {'o', 'l', 'd'}));
            ASSERT_EQ(chmod(out.c_str(), mode), 0);
            CommandRun r = runVxtiff(std::string(command) + " " + shellQuoted(kTwoPages) + " " +
                                     shellQuoted(out));
            ASSERT_EQ(r.status, 0) << command << ": " << r.err;
            struct stat st;
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode) << command;
            EXPECT_EQ(st.st_uid, getuid()) << command;
            EXPECT_TRUE(startsLike(out, command)) << command;
        }
    }
}

TEST(OutputFile, SpecialFilesAreWrittenInPlace)
{
    /* /dev/null stays the device (as root a rename would replace it). */
    CommandRun r = runVxtiff("load " + shellQuoted(kTwoPages) + " /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    /* /dev/stdout on a pipe: a link to a name that leads nowhere. */
    TempFile received(".png");
    const int piped = std::system((shellQuoted(vxtiffPath()) + " load " + shellQuoted(kTwoPages) +
                                   " /dev/stdout | cat >" + shellQuoted(received.path))
                                      .c_str());
    EXPECT_TRUE(WIFEXITED(piped) && WEXITSTATUS(piped) == 0) << piped;
    EXPECT_TRUE(startsLike(received.path, "load"));

    TempDir dir;
    const std::string fifo = dir.path + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    /* Nobody reads: the command fails at once instead of waiting. */
    CommandRun lonely = runVxtiff("load " + shellQuoted(kTwoPages) + " " + shellQuoted(fifo));
    EXPECT_EQ(lonely.status, 1);
    EXPECT_EQ(lonely.err, "vxtiff: " + fifo + ": cannot write to the FIFO: no process reads it\n");
    /* With a reader the PNG goes through the FIFO, which stays a FIFO.  The
     * reader is there before the command starts. */
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    std::vector<uint8_t> fromFifo;
    std::thread drain([&] {
        /* poll waits for the writer; read then runs to its end. */
        struct pollfd ready = {reader, POLLIN, 0};
        if (poll(&ready, 1, 30000) <= 0)
            return;
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = read(reader, buffer, sizeof buffer)) > 0)
            fromFifo.insert(fromFifo.end(), buffer, buffer + n);
    });
    CommandRun written = runVxtiff("load " + shellQuoted(kTwoPages) + " " + shellQuoted(fifo));
    drain.join();
    close(reader);
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_TRUE(fromFifo.size() > 8 && fromFifo[1] == 'P' && fromFifo[2] == 'N');
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.entries(), 1u);
}

TEST(OutputFile, ANameWithNoRoomForTheTemporarySuffix)
{
    for (const char* command : kWritingCommands) {
        TempDir dir;
        /* 250 bytes: the name itself fits, the name plus ".tmpXXXXXX" does not. */
        const std::string out = dir.path + "/" + std::string(246, 'n') + ".out";
        CommandRun r =
            runVxtiff(std::string(command) + " " + shellQuoted(kTwoPages) + " " + shellQuoted(out));
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_TRUE(startsLike(out, command)) << command;
        EXPECT_EQ(dir.entries(), 1u) << command;
    }
    /* A name the file system cannot hold at all: the cause is named. */
    TempDir dir;
    const std::string tooLong = dir.path + "/" + std::string(300, 'n') + ".png";
    CommandRun r = runVxtiff("load " + shellQuoted(kTwoPages) + " " + shellQuoted(tooLong));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vxtiff: " + tooLong + ": cannot create the file (File name too long)\n");
    EXPECT_EQ(dir.entries(), 0u);
}

/* The handler removes the temporary file and ends the process by the
 * signal that came, so the parent sees the signal. */
TEST(OutputFile, ASignalRemovesTheTemporaryFile)
{
    const struct {
        int sig;
        int outputs; /* written at once */
    } kCases[] = {{SIGINT, 1}, {SIGTERM, 1}, {SIGHUP, 1}, {SIGTERM, kMaxOutputsAtOnce}};
    for (const auto& c : kCases) {
        const int sig = c.sig;
        TempDir dir;
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            signal(sig, SIG_DFL); /* an inherited SIG_IGN would be kept */
            installOutputCleanup();
            std::vector<OutputFile> files((size_t)c.outputs);
            for (int i = 0; i < c.outputs; i++)
                if (!openOutputFile(&files[(size_t)i],
                                    dir.path + "/out" + std::to_string(i) + ".png"))
                    _exit(126);
            char made = 1;
            if (write(report[1], &made, 1) != 1)
                _exit(125);
            pause();
            _exit(0);
        }
        close(report[1]);
        char made = 0;
        ASSERT_EQ(read(report[0], &made, 1), 1);
        close(report[0]);
        EXPECT_EQ(dir.entries(), (size_t)c.outputs) << "the temporary files, while the child runs";
        kill(child, sig);
        int raw = 0;
        waitpid(child, &raw, 0);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << raw;
        EXPECT_EQ(dir.entries(), 0u) << "signal " << sig << ", " << c.outputs << " outputs";
    }
}

} // namespace
