/* Every command runs under the host's memory limit: 2 GiB unless
 * --max-memory SIZE says otherwise (0: none).  A turned page whose working
 * bitmaps would pass it is turned through a temporary file instead; what
 * cannot be loaded even so is refused with FLT_NO_MEMORY on the usual line. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/vxtiff_run.h"

namespace
{

const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

/* A 3000 x 3000 8-bit grey PackBits page turned by Orientation 8: the
 * filter gathers it whole (about 9 MB per working bitmap) to turn it. */
std::vector<uint8_t> rotatedPage()
{
    const uint32_t side = 3000;
    std::vector<uint8_t> row;
    for (uint32_t left = side; left > 0;) {
        const uint32_t n = left < 128 ? left : 128;
        row.push_back((uint8_t)(257 - n));
        row.push_back(0x80);
        left -= n;
    }
    std::vector<uint8_t> strip;
    for (uint32_t y = 0; y < side; y++)
        strip.insert(strip.end(), row.begin(), row.end());
    TiffBuilder tiff('I');
    tiff.addPage().longs(256, {side}).longs(257, {side}).shorts(258, {8}).shorts(259, {32773})
        .shorts(262, {1}).shorts(274, {8}).longs(278, {side}).strip(strip);
    return tiff.build();
}

TEST(MemoryLimit, APageBeyondTheLimitIsRefused)
{
    TempFile page(".tif");
    ASSERT_TRUE(page.write(rotatedPage()));
    TempFile png(".png");
    const struct {
        const char* options;
        int status;
    } cases[] = {
        {"", 0},                         /* the default limit holds it */
        {"--max-memory 0", 0},           /* no limit */
        {"--max-memory=64M", 0},
        {"--max-memory 4M", 0},          /* turned through a temporary file */
        {"--max-memory 16K", 1},         /* not even the file's bands fit */
        {"--max-memory=16K", 1},
    };
    for (const auto& c : cases) {
        CommandRun r = runVxtiff("load " + shellQuoted(page.path) + " " + shellQuoted(png.path) +
                                 " " + c.options);
        EXPECT_EQ(r.status, c.status) << c.options << ": " << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.err.rfind("vxtiff: " + page.path + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("(FLT_NO_MEMORY)\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
    }
}

TEST(MemoryLimit, EveryCommandTakesTheOption)
{
    TempFile out(".out");
    const char* const commands[] = {"info", "tags", "comments", "load", "save"};
    for (const char* command : commands) {
        std::string args = std::string(command) + " --max-memory 256M " + shellQuoted(kTwoPages);
        if (std::string(command) == "load" || std::string(command) == "save")
            args += " " + shellQuoted(out.path);
        CommandRun r = runVxtiff(args);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        /* A file named like the option, after "--", is a file. */
        CommandRun named =
            runVxtiff(std::string(command) + " -- --max-memory" +
                      (std::string(command) == "load" || std::string(command) == "save"
                           ? " " + shellQuoted(out.path)
                           : std::string()));
        EXPECT_EQ(named.status, 1) << command << ": " << named.err;
        CommandRun bad =
            runVxtiff(std::string(command) + " " + shellQuoted(kTwoPages) + " --max-memory 2T");
        EXPECT_EQ(bad.status, 2) << command;
        EXPECT_EQ(bad.err.rfind(std::string("vxtiff: ") + command + ": --max-memory takes", 0), 0u)
            << bad.err;
    }
}

/* main takes the option for every command: every command's help says so. */
TEST(MemoryLimit, EveryCommandsHelpNamesTheOption)
{
    const char* const commands[] = {"info", "load",  "save",  "tags", "tag",    "comments",
                                    "stamp", "copy", "split", "join", "convert"};
    for (const char* command : commands) {
        const CommandRun help = runVxtiff(std::string(command) + " --help");
        EXPECT_EQ(help.status, 0) << command;
        const std::string& text = help.out;
        EXPECT_EQ(text.rfind(std::string("usage: vxtiff ") + command, 0), 0u) << text;
        EXPECT_NE(text.find("--max-memory SIZE"), std::string::npos) << command << ":\n" << text;
    }
}

} // namespace
