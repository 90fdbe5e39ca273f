/* vxtiff --help, vxtiff info: the help texts, the JSON keys and values (the
 * same as fltInfo's), and bad input: exit status 1 and one line on stderr
 * naming the file and the result code. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/filter_info.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/vxtiff_run.h"

namespace {

// The tests below count on this sample having exactly two pages: page 2 is the last one that can
// be asked for, and page 3 has to be refused.
const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

/* The value of "key": in a one-line JSON object, as text ("" when absent);
 * strings come without their quotes. */
std::string jsonField(const std::string& json, const std::string& key) {
    // The label takes in both quotes, the colon and one space, so "page" can't match inside
    // "pages". Only the first match is read: with one object per line, the value comes from the
    // first page listed.
    const std::string label = "\"" + key + "\": ";
    size_t at = json.find(label);
    if (at == std::string::npos) return "";
    at += label.size();
    // A string runs to the next quote, with no regard for backslash escapes; one that is never
    // closed gives "".
    if (at < json.size() && json[at] == '"') {
        size_t end = json.find('"', at + 1);
        return end == std::string::npos ? "" : json.substr(at + 1, end - at - 1);
    }
    // A number is the run of digits and minus signs at this point, so `"width": 13, ...` gives
    // "13" and a fraction would be cut at its point.
    size_t end = json.find_first_not_of("-0123456789", at);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Gives a result code the spelling the command prints between parentheses. A code without a case,
// FLT_OK among them, becomes "?", and expectRefusal then looks for "(?)".
const char* codeName(FilterResult code) {
    switch (code) {
    case FLT_NOT_HANDLED: return "FLT_NOT_HANDLED";
    case FLT_NO_MEMORY: return "FLT_NO_MEMORY";
    case FLT_SEEK_FAILED: return "FLT_SEEK_FAILED";
    case FLT_READ_FAILED: return "FLT_READ_FAILED";
    case FLT_INVALID_FILE: return "FLT_INVALID_FILE";
    case FLT_OPEN_FAILED: return "FLT_OPEN_FAILED";
    case FLT_BAD_SUBSAMPLING: return "FLT_BAD_SUBSAMPLING";
    case FLT_UNSUPPORTED_LAYOUT: return "FLT_UNSUPPORTED_LAYOUT";
    case FLT_BAD_BITS_PER_PIXEL: return "FLT_BAD_BITS_PER_PIXEL";
    default: return "?";
    }
}

/* One line on stderr that names the file and the code, nothing on stdout. */
void expectRefusal(const CommandRun& r, const std::string& file, const std::string& code) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Stops here on empty stderr, because size() - 1 below would wrap around. ASSERT_ leaves only
    // this helper, so a caller's loop goes on with its next case.
    ASSERT_FALSE(r.err.empty());
    // The first newline has to be the last character, which demands both a single line and its
    // line end.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    // The parentheses make the code match as a whole word, not as the start of a longer name.
    EXPECT_NE(r.err.find("(" + code + ")"), std::string::npos) << r.err;
}

TEST(VxtiffHelp, TheCommandAndInfoDescribeTheirOptions) {
    CommandRun top = runVxtiff("--help");
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("info FILE"), std::string::npos) << top.out;
    EXPECT_NE(top.out.find("load FILE"), std::string::npos) << top.out;

    CommandRun info = runVxtiff("info --help");
    EXPECT_EQ(info.status, 0);
    // Both spellings of the page option have to be in the help text, the one with a space and the
    // one with an equals sign.
    for (const char* option : {"--page N", "--page=N", "--json", "--help", "--version"})
        EXPECT_NE(info.out.find(option), std::string::npos) << option << "\n" << info.out;

    // A command line that can't be understood gives status 2, apart from the 1 that stands for a
    // file or page that was refused.
    CommandRun none = runVxtiff("");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("usage"), std::string::npos);
}

TEST(VxtiffInfo, JsonHasEveryKeyWithTheFilterValues) {
    // With --page the output is one object, so the first match jsonField finds belongs to page 2.
    CommandRun r = runVxtiff("info " + shellQuoted(kTwoPages) + " --page 2 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    ImageInfo info;
    // The expected numbers come from calling the filter in this process for the same page, not
    // from constants, so command and filter can't drift apart unnoticed.
    ASSERT_EQ(filterInfo(kTwoPages, 2, 0, &info), FLT_OK);
    EXPECT_EQ(jsonField(r.out, "page"), "2");
    EXPECT_EQ(jsonField(r.out, "pages"), "2");
    EXPECT_EQ(jsonField(r.out, "width"), std::to_string(info.width));
    EXPECT_EQ(jsonField(r.out, "height"), std::to_string(info.height));
    EXPECT_EQ(jsonField(r.out, "bits_per_pixel"), std::to_string(info.bitsPerPixel));
    EXPECT_EQ(jsonField(r.out, "format"), std::to_string(info.format));
    EXPECT_EQ(jsonField(r.out, "format_name"), "FMT_TIFF_LZW");
    EXPECT_EQ(jsonField(r.out, "compression"), "LZW");
    EXPECT_EQ(jsonField(r.out, "x_res"), std::to_string(info.xResolution));
    EXPECT_EQ(jsonField(r.out, "y_res"), std::to_string(info.yResolution));
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one JSON object on one line";

    // Without --page the text lists the whole file, so only parts of it are searched for. The
    // newline in "pages: 2\n" keeps a count such as 20 from passing.
    CommandRun text = runVxtiff("info " + shellQuoted(kTwoPages));
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("pages: 2\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("format: 17 (FMT_TIFF_LZW)"), std::string::npos) << text.out;
}

/* Every corpus file: described as fltInfo describes it, or refused with
 * fltInfo's code; never a crash. */
TEST(VxtiffInfo, EveryCorpusFileIsDescribedOrRefusedWithTheFilterCode) {
    for (const std::string& name : corpusTiffFiles()) {
        SCOPED_TRACE(name);
        const std::string path = corpusPath(name);
        // No page is asked for here, yet the values are compared with page 1: jsonField reads the
        // first object, and "page" is checked to be 1 below.
        CommandRun r = runVxtiff("info " + shellQuoted(path) + " --json");
        ImageInfo info;
        FilterResult result = filterInfo(path, 1, 0, &info);
        // The filter's own answer decides which way a file is checked, so no list of bad corpus
        // files has to be kept. A refused file has no JSON, hence the early continue.
        if (result != FLT_OK) {
            expectRefusal(r, path, codeName(result));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(jsonField(r.out, "width"), std::to_string(info.width));
        EXPECT_EQ(jsonField(r.out, "height"), std::to_string(info.height));
        EXPECT_EQ(jsonField(r.out, "bits_per_pixel"), std::to_string(info.bitsPerPixel));
        EXPECT_EQ(jsonField(r.out, "format"), std::to_string(info.format));
        EXPECT_EQ(jsonField(r.out, "page"), "1");
        EXPECT_EQ(jsonField(r.out, "pages"), std::to_string(filterPageCount(path)));
    }
}

TEST(VxtiffInfo, BadInputIsOneLineNamingTheFileAndCode) {
    TempFile text(".tif");
    ASSERT_TRUE(text.write(std::vector<uint8_t>{'n', 'o', 't', ' ', 'T', 'I', 'F', 'F', '\n'}));
    TempFile truncated(".tif");
    std::vector<uint8_t> head = readFileBytes(kTwoPages);
    // Makes sure the resize below shortens the data; on a smaller sample it could append zero
    // bytes instead.
    ASSERT_GT(head.size(), 16u);
    head.resize(12);  /* the header, and the first IFD's offset pointing past the end */
    ASSERT_TRUE(truncated.write(head));
    const std::string missing = text.path + ".missing";

    struct Case {
        std::string file;
        std::string args;
        std::string code;
    } cases[] = {
        {missing, "", "FLT_OPEN_FAILED"},
        {text.path, "", "FLT_NOT_HANDLED"},
        {truncated.path, " --json", ""},  /* fltInfo's own code, below */
        {kTwoPages, " --page 3", "FLT_BAD_REQUEST"},
    };
    ImageInfo info;
    // Filled in before the loop, since the code depends on what the filter makes of the cut file.
    // If the filter accepted it, the name would be "?" and the refusal check would fail.
    cases[2].code = codeName(filterInfo(truncated.path, 1, 0, &info));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + c.args);
        // The arguments are joined straight onto the quoted name, so each non-empty args in the
        // table starts with a space.
        expectRefusal(runVxtiff("info " + shellQuoted(c.file) + c.args), c.file, c.code);
    }
    // Page 0 and an unknown option are wrong whatever the file holds and give status 2; page 3
    // above is a well-formed request that this file can't meet and gives 1.
    EXPECT_EQ(runVxtiff("info " + shellQuoted(kTwoPages) + " --page 0").status, 2);
    EXPECT_EQ(runVxtiff("info " + shellQuoted(kTwoPages) + " --frobnicate").status, 2);
}

/* Every page the filter reaches is described, one JSON object per line,
 * and a chain that stops early is described up to its last page with the
 * reason, not refused. */
TEST(VxtiffInfo, EveryPageReachedAndWhyTheChainEnds) {
    // Page i, counted from 0, is 4 + i wide, so a width tells which page an object describes. The
    // builder is returned by value, letting each case below damage its own copy.
    auto chain = [](int pages) {
        TiffBuilder tiff('I');
        for (int i = 0; i < pages; i++) tiff.addPage().simplePage(4 + i, 2);
        tiff.padEnd(128);
        return tiff;
    };
    // The builder counts pages from 0 and the messages from 1, so selectPage(1) changes page 2. A
    // page with a bad outgoing link still counts, as its own IFD was read: the loop gives 2 pages.
    // A page whose IFD is cut off doesn't count, which leaves 1.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int pages;
        std::string chain;
    } cases[] = {
        {"two pages", chain(2).build(), 2, "complete"},
        {"second IFD links back to the first", chain(2).selectPage(1).nextIfdToPage(0).build(), 2,
         "ends early after page 2: the next IFD link loops back to an earlier IFD"},
        {"link past the end", chain(1).nextIfd(900000).build(), 1,
         "ends early after page 1: the next IFD link points past the end of the file"},
        {"second IFD cut off", chain(2).selectPage(1).entryCount(60000).build(), 1,
         "ends early after page 1: the next IFD is cut off by the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        ASSERT_TRUE(file.write(c.bytes));
        CommandRun r = runVxtiff("info --json '" + file.path + "'");
        // A damaged chain is still a success with nothing on stderr; the reason travels in the
        // output as chain_end.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        size_t lines = 0, at = 0;
        // Stepping at past each newline found makes the next search move on; without it the loop
        // would find the same one for ever.
        for (; (at = r.out.find('\n', at)) != std::string::npos; at++) lines++;
        EXPECT_EQ(lines, (size_t)c.pages) << r.out;
        EXPECT_EQ(jsonField(r.out, "pages"), std::to_string(c.pages));
        EXPECT_EQ(jsonField(r.out, "chain_end"), c.chain);
        /* the last object is the last page, its width told apart */
        size_t last = r.out.rfind("{");
        // Two pages give 4 + 2 - 1 = 5 and one page gives 4. A listing that repeated the first
        // page would have the right number of lines but fail here.
        EXPECT_EQ(jsonField(r.out.substr(last), "width"), std::to_string(4 + c.pages - 1));
        CommandRun text = runVxtiff("info '" + file.path + "'");
        EXPECT_NE(text.out.find("chain: " + c.chain + "\n"), std::string::npos) << text.out;
    }
}

/* A listing is bounded (each fltInfo walks from the first page): a chain
 * longer than the bound is counted whole and listed up to the bound. */
TEST(VxtiffInfo, ALongChainIsCountedWholeAndListedUpToTheBound) {
    TiffBuilder tiff('I');
    // Six pages more than the 1024 that are listed, so the text has to name pages 1025 to 1030 as
    // left out.
    const int pages = 1030;
    for (int i = 0; i < pages; i++) tiff.addPage().simplePage(1, 1);
    TempFile file;
    ASSERT_TRUE(file.write(tiff.padEnd(128).build()));
    CommandRun r = runVxtiff("info --json '" + file.path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (char c : r.out) lines += c == '\n';
    EXPECT_EQ(lines, 1024u);
    // The first object already carries the full count, 1030, although only 1024 objects follow
    // from it.
    EXPECT_EQ(jsonField(r.out, "pages"), std::to_string(pages));
    CommandRun text = runVxtiff("info '" + file.path + "'");
    EXPECT_NE(text.out.find("(pages 1025 to 1030 not listed"), std::string::npos);
    // The bound limits the listing only: a page beyond it can still be asked for by number.
    CommandRun one = runVxtiff("info --json --page 1030 '" + file.path + "'");
    EXPECT_EQ(jsonField(one.out, "page"), "1030");
}

}  // namespace
