/* copy, split, join and convert never write over one of their inputs nor
 * into a directory: the refusal is one line and exit status 1, before any
 * input is read, and every input is left byte for byte as it was. */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace
{

const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

struct RefusalCase {
    const char* name;
    const char* args; /* IN, OTHER and DIR stand for the files below */
    const char* says;
};

/* IN and OTHER are two-page TIFF files in DIR; FILE is a plain file. */
const RefusalCase kCases[] = {
    {"copy onto its input", "copy IN IN", "the output is the input file"},
    {"copy appended onto its input", "copy --append IN IN", "the output is the input file"},
    {"copy into a directory", "copy IN DIR", "the output is a directory"},
    {"join onto its first input", "join IN IN OTHER", "the output is the input file"},
    {"join onto a later input", "join OTHER IN OTHER", "the output is the input file"},
    {"split into a plain file", "split IN FILE", "not a folder"},
    {"convert to TIFF beside its inputs", "convert --to tiff --out DIR IN",
     "the output is the input file"},
};

std::string substitute(std::string text, const std::string& dir)
{
    const std::pair<std::string, std::string> names[] = {{"OTHER", dir + "/other.tif"},
                                                         {"IN", dir + "/in.tif"},
                                                         {"FILE", dir + "/file.txt"},
                                                         {"DIR", dir}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& n : names)
            if (text.compare(i, n.first.size(), n.first) == 0) {
                out += shellQuoted(n.second);
                i += n.first.size();
                replaced = true;
                break;
            }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

class PageCommandRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(PageCommandRefusal, OneLineExitOneInputsUntouched)
{
    const RefusalCase& c = GetParam();
    char pattern[] = "/tmp/vxtiff-refuse-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::vector<uint8_t> tiff = readFileBytes(kTwoPages);
    ASSERT_FALSE(tiff.empty());
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'F', 'F', '\n'};
    ASSERT_TRUE(writeFileBytes(dir + "/in.tif", tiff));
    ASSERT_TRUE(writeFileBytes(dir + "/other.tif", tiff));
    ASSERT_TRUE(writeFileBytes(dir + "/file.txt", text));

    const CommandRun r = runVxtiff(substitute(c.args, dir));
    const std::vector<std::string> lines = linesOf(r.err);

    EXPECT_EQ(r.status, 1) << c.name;
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << c.name << ": " << lines[0];
    EXPECT_EQ(readFileBytes(dir + "/in.tif"), tiff) << c.name;
    EXPECT_EQ(readFileBytes(dir + "/other.tif"), tiff) << c.name;
    EXPECT_EQ(readFileBytes(dir + "/file.txt"), text) << c.name;
    /* Nothing else appeared: no page file, no temporary file. */
    /* (The count goes beside the folder: made inside it, it would race
     * with the listing.) */
    const std::string count = dir + ".count";
    std::system(("ls -A " + shellQuoted(dir) + " | wc -l >" + shellQuoted(count)).c_str());
    const std::vector<uint8_t> n = readFileBytes(count);
    std::remove(count.c_str());
    EXPECT_EQ(std::string(n.begin(), n.end()), "3\n") << c.name; /* the three files */
    std::system(("rm -rf " + shellQuoted(dir)).c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, PageCommandRefusal, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

} // namespace
