/* File names are bytes from anyone: in --json output they are valid JSON
 * whatever they hold, and in text output and on stderr their control
 * characters are escaped so that a name cannot start a line of its own. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace
{

// Puts awkward file names through jsonString and printableText directly, then through the vxtiff
// program, and compares the exact bytes that come out. The table tests call the functions in
// process, parseByteSize among them; the last two tests pass HostileName's path to runToText,
// which runs the program and hands back its stdout, stderr and status. Each HostileName makes its
// own temporary folder and removes it when it goes out of scope, so the tests share only the
// sample file's path.
const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

TEST(NameText, JsonStringsForAnyBytes)
{
    const struct {
        const char* name;
        std::string bytes;
        std::string json;
    } cases[] = {
        {"plain", "a.tif", "\"a.tif\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"controls", std::string("a\nb\tc\x01\x1f\x7f", 8), "\"a\\nb\\tc\\u0001\\u001f\\u007f\""},
        {"UTF-8 kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"Latin-1 byte", "caf\xe9.tif", "\"caf\\ufffd.tif\""},
        {"lone continuation", "\x80x", "\"\\ufffdx\""},
        {"cut sequence at the end", "a\xe2\x82", "\"a\\ufffd\\ufffd\""},
        {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonString(c.bytes), c.json) << c.name;
}

TEST(NameText, PrintableTextEscapesControls)
{
    EXPECT_EQ(printableText("a.tif"), "a.tif");
    EXPECT_EQ(printableText("a\nfile: b"), "a\\nfile: b");
    // Only the control bytes change: ESC becomes the text \x1b while the "[2J" after it stays, so
    // a terminal no longer sees a sequence.
    EXPECT_EQ(printableText(std::string("\r\t\x1b[2J\x7f", 7)), "\\r\\t\\x1b[2J\\x7f");
    EXPECT_EQ(printableText("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(NameText, ByteSizes)
{
    // K, M and G are powers of 1024 in either case. Overflow is refused both in the digits
    // (18446744073709551616 is 2^64) and after scaling: 17179869184G is 2^34 * 2^30, again 2^64.
    const struct {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {
        {"0", true, 0},          {"4096", true, 4096},
        {"64K", true, 65536},    {"512m", true, 512ull << 20},
        {"2G", true, 2ull << 30}, {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0}, {"17179869184G", false, 0},
        {"", false, 0},          {"G", false, 0},
        {"-1", false, 0},        {"1T", false, 0},
        {"1KB", false, 0},       {" 1", false, 0},
    };
    for (const auto& c : cases) {
        uint64_t got = 0;
        EXPECT_EQ(parseByteSize(c.text, &got), c.ok) << c.text;
        // The result is compared only on success; what a refused text leaves in got is not pinned
        // down.
        if (c.ok) {
            EXPECT_EQ(got, c.bytes) << c.text;
        }
    }
}

std::string q(const std::string& s)
{
    return shellQuoted(s);
}

/* The name a user gave, with a newline and a byte that is not UTF-8. */
struct HostileName {
    std::string dir;
    std::string path;
    HostileName()
    {
        char pattern[] = "/tmp/vxtiff-names-XXXXXX";
        // mkdtemp fills in the X's in place, so pattern has to be a writable array.
        dir = mkdtemp(pattern) ? pattern : "";
        path = dir + "/x\nfile: forged\xff.tif";
    }
    ~HostileName()
    {
        std::system(("rm -rf " + q(dir)).c_str());
    }
};

// Overwrites *err and *status on every call, so both must point to real objects.
std::string runToText(const std::string& args, std::string* err, int* status)
{
    const CommandRun run = runVxtiff(args);
    *status = run.status;
    *err = run.err;
    return run.out;
}

TEST(NameText, InfoCannotBeForgedByAName)
{
    HostileName name;
    ASSERT_TRUE(writeFileBytes(name.path, readFileBytes(kTwoPages)));
    std::string err;
    int status = 0;
    const std::string text = runToText("info " + q(name.path), &err, &status);
    ASSERT_EQ(status, 0) << err;
    /* One line per field of each page: every "file:" line is the whole name. */
    size_t fileLines = 0;
    // Splits on raw newlines. An unescaped name would put "file: forged" at the start of a line of
    // its own, failing the comparison and raising the count above two.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.rfind("file: ", 0) == 0) {
            EXPECT_EQ(line, "file: " + name.dir + "/x\\nfile: forged\xff.tif");
            fileLines++;
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    EXPECT_EQ(fileLines, 2u) << "one per page of the two:\n" << text;

    /* The JSON oracle: python's parser takes the output as it stands. */
    TempFile json(".json");
    const std::string jsonText = runToText("info --json " + q(name.path), &err, &status);
    ASSERT_EQ(status, 0) << err;
    ASSERT_TRUE(writeFileBytes(json.path, std::vector<uint8_t>(jsonText.begin(), jsonText.end())));
    const std::string check = "python3 -c 'import json,sys; lines=open(sys.argv[1], "
                              "encoding=\"utf-8\").read().splitlines(); ok=len(lines)==2 and all("
                              "json.loads(l)[\"file\"].endswith(\"/x\\nfile: forged\\ufffd.tif\") "
                              "for l in lines); sys.exit(0 if ok else 3)' " +
                              q(json.path);
    EXPECT_EQ(std::system(check.c_str()), 0) << jsonText;
}

TEST(NameText, ErrorLinesEscapeTheName)
{
    HostileName name;
    ASSERT_TRUE(writeFileBytes(name.path, {'n', 'o', 't', ' ', 'T', 'I', 'F', 'F'}));
    const char* const commands[] = {"info", "tags", "comments", "load", "save"};
    for (const char* command : commands) {
        std::string err;
        int status = 0;
        std::string args = std::string(command) + " " + q(name.path);
        if (std::string(command) == "load" || std::string(command) == "save")
            args += " " + q(name.dir + "/out");
        runToText(args, &err, &status);
        EXPECT_EQ(status, 1) << command;
        EXPECT_EQ(err.rfind("vxtiff: " + name.dir + "/x\\nfile: forged\xff.tif: ", 0), 0u)
            << command << ": " << err;
        // The first newline must be the last byte. Empty output would pass here, npos on both
        // sides, so the prefix check before it is needed.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << command << ": one line";
    }
}

} // namespace
