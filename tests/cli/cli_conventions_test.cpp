/* What every vxtiff command does alike: options anywhere, --page=N and
 * '--' (getopt_long), --version, OUT '-' for standard output, one error
 * line "vxtiff: FILE: what (WHY)" whose FILE is the one the user named and
 * whose WHY is the filter code's name or the OS's reason, the temporary
 * file made beside OUT and never left behind. */
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace
{

// Absolute, because several tests run the command in a folder of their own, where a relative
// sample path would not resolve.
const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

/* Runs `vxtiff ARGS` in the folder `dir`. */
CommandRun runVxtiffIn(const std::string& dir, const std::string& args)
{
    VxtiffRunOptions options;
    // Running inside the folder lets a test pass bare names such as "-two.tif"; with the folder in
    // front, the argument would start with '/' and never look like an option.
    options.directory = dir;
    return runVxtiff(args, options);
}

/* A folder of its own for one test, removed with what is left in it. */
struct TempDir {
    std::string path;
    TempDir()
    {
        // A writable array, since mkdtemp puts the chosen name in place of the X's. If it fails,
        // path stays empty, which the destructor takes as nothing to remove.
        char pattern[] = "/tmp/vxtiff-cli-XXXXXX";
        path = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    // Counts hidden names as well, so a temporary file whose name starts with a dot is noticed. A
    // folder holding one file gives 3 matches and returns 1; a failed glob returns 0.
    size_t entries() const
    {
        glob_t g;
        size_t n = 0;
        if (glob((path + "/*").c_str(), GLOB_PERIOD, nullptr, &g) == 0)
            n = g.gl_pathc;
        globfree(&g);
        /* "." and ".." match GLOB_PERIOD too */
        return n >= 2 ? n - 2 : n;
    }
};

TEST(CliConventions, OptionsAnywhereWithEqualsAndDoubleDash)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    /* A file whose name starts with '-' can follow '--'. */
    ASSERT_EQ(
        std::system(
            ("cp " + shellQuoted(kTwoPages) + " " + shellQuoted(dir.path + "/-two.tif")).c_str()),
        0);
    ASSERT_EQ(
        std::system(
            ("cp " + shellQuoted(kTwoPages) + " " + shellQuoted(dir.path + "/two.tif")).c_str()),
        0);
    const struct {
        const char* name;
        std::string args;
        std::string output; /* the PNG it should make, "" for info */
    } cases[] = {
        {"--page=2 before the file", "info --page=2 --json -- -two.tif", ""},
        {"--page 2 after the file", "info two.tif --page 2 --json", ""},
        {"after '--' an option is a name", "info --page 2 --json -- -two.tif", ""},
        {"load with --page=2", "load --page=2 -- -two.tif -out.png", "-out.png"},
        {"load with options last", "load two.tif out2.png --page=2", "out2.png"},
    };
    for (const auto& c : cases) {
        // The cases share one folder, so each load case has an output name of its own: a PNG left
        // by an earlier case cannot satisfy the stat below.
        CommandRun r = runVxtiffIn(dir.path, c.args);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        if (c.output.empty()) {
            // Exit status 0 would also come from an option that was accepted and ignored; the page
            // number in the output shows that its value was used.
            EXPECT_NE(r.out.find("\"page\": 2,"), std::string::npos) << c.name << ": " << r.out;
        } else {
            struct stat st;
            EXPECT_EQ(stat((dir.path + "/" + c.output).c_str(), &st), 0) << c.name;
        }
    }
    /* Without '--' such a name is an option, and an unknown one; after
     * '--' an option is a name. */
    EXPECT_EQ(runVxtiffIn(dir.path, "info -two.tif").status, 2);
    // Here --json counts as a second file name, which info refuses with status 2, the status of a
    // wrong command line. A file that cannot be handled gives 1.
    EXPECT_EQ(runVxtiffIn(dir.path, "info -- two.tif --json").status, 2);
}

TEST(CliConventions, VersionFromEveryCommand)
{
    for (const char* args : {"--version", "info --version", "load --version"}) {
        CommandRun r = runVxtiff(args);
        EXPECT_EQ(r.status, 0) << args;
        // With a start position of 0, rfind can only match at the very beginning, so this tests
        // the prefix.
        EXPECT_EQ(r.out.rfind("vxtiff ", 0), 0u) << args << ": " << r.out;
        // The first line break must be the last character, so the output is one line. For empty
        // output both sides would be npos; the prefix check above rules that out.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << args;
    }
}

TEST(CliConventions, DashWritesThePngToStandardOutput)
{
    TempDir dir;
    CommandRun piped = runVxtiffIn(dir.path, "load " + shellQuoted(kTwoPages) + " -");
    ASSERT_EQ(piped.status, 0) << piped.err;
    // The run's working folder started out empty, so any file it made there would be counted.
    EXPECT_EQ(dir.entries(), 0u) << "no file named '-' (nor a temporary one)";
    TempFile png(".png");
    ASSERT_EQ(runVxtiff("load " + shellQuoted(kTwoPages) + " " + shellQuoted(png.path)).status, 0);
    std::vector<uint8_t> written = readFileBytes(png.path);
    // The string is built from iterators, not from a C string, because PNG data contains zero
    // bytes that would cut it short.
    EXPECT_EQ(std::string(written.begin(), written.end()), piped.out);
}

TEST(CliConventions, OsErrorsNameTheUsersFileAndTheReason)
{
    TempDir dir;
    const std::string missingDir = dir.path + "/no/such/folder/out.png";
    const std::string isDir = dir.path + "/taken";
    ASSERT_EQ(mkdir(isDir.c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string output;
        std::string line;
    } cases[] = {
        {"folder missing", missingDir,
         "vxtiff: " + missingDir + ": cannot create the file (No such file or directory)\n"},
        {"OUT is a folder", isDir,
         "vxtiff: " + isDir + ": the output is a directory\n"},
    };
    for (const auto& c : cases) {
        CommandRun r = runVxtiff("load " + shellQuoted(kTwoPages) + " " + shellQuoted(c.output));
        EXPECT_EQ(r.status, 1) << c.name;
        // The whole text is compared, so a second line, or the name of the temporary file in place
        // of the user's, fails the case.
        EXPECT_EQ(r.err, c.line) << c.name;
        EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << c.name;
    }
    EXPECT_EQ(dir.entries(), 1u) << "only the folder 'taken': no temporary file left";
}

TEST(CliConventions, OneMessageShapeInEveryCommand)
{
    TempFile text(".tif");
    ASSERT_TRUE(text.write(std::vector<uint8_t>{'n', 'o', 't', ' ', 'T', 'I', 'F', 'F'}));
    // Derived from a temporary file's own path, so the name is unlikely to exist.
    const std::string missing = text.path + ".missing";
    const struct {
        std::string file;
        std::string line;
    } cases[] = {
        {text.path, "vxtiff: " + text.path + ": not a TIFF file (FLT_NOT_HANDLED)\n"},
        {missing, "vxtiff: " + missing +
                      ": cannot open the file: No such file or directory (FLT_OPEN_FAILED)\n"},
    };
    for (const auto& c : cases) {
        TempFile png(".png");
        CommandRun info = runVxtiff("info " + shellQuoted(c.file));
        CommandRun load = runVxtiff("load " + shellQuoted(c.file) + " " + shellQuoted(png.path));
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(load.status, 1);
        // Both commands are held to the same expected line, so a change of wording in just one of
        // them fails here.
        EXPECT_EQ(info.err, c.line);
        EXPECT_EQ(load.err, c.line);
    }
}

TEST(CliConventions, ThePngGetsTheModeOfANewFile)
{
    TempDir dir;
    const std::string out = dir.path + "/page.png";
    CommandRun r = runVxtiff("load " + shellQuoted(kTwoPages) + " " + shellQuoted(out));
    ASSERT_EQ(r.status, 0) << r.err;
    // umask can be read only by setting it, so it is set to 0 and put back at once. The command
    // has already run by then, under the mask it inherited.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // With a mask of 022 this expects 0644; a temporary file's private 0600, carried over by a
    // rename, would fail.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    EXPECT_EQ(dir.entries(), 1u);
}

} // namespace
