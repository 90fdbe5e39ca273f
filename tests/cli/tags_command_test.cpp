/* vxtiff tags and vxtiff tag: every field type, in the entry and out of
 * line, in both byte orders, listed as tiffdump lists it; malformed tables
 * refused with one line and nothing on stdout. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/filter_info.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/vxtiff_run.h"

namespace {

/* One field of the fixture: components of `width` bytes each (a rational
 * has two per value), written in the file's byte order. */
struct Field {
    // The count is the number of TIFF values, not of components: one rational has count 1 and two
    // components of 4 bytes.
    uint16_t tag, type;
    uint32_t count;
    int width;
    // Raw bit patterns, so negative and floating-point values are given as the bits that go into
    // the file.
    std::vector<uint64_t> components;
};

// Copies the bits instead of converting the number: 1.5f gives 0x3FC00000. The upper half of the
// result is 0.
uint64_t floatBits(float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return bits;
}

uint64_t doubleBits(double value) {
    uint64_t bits;
    memcpy(&bits, &value, 8);
    return bits;
}

/* Every TIFF field type, once held in the entry and once out of line. */
const std::vector<Field>& everyTypeFields() {
    // An IFD entry has four bytes for its value. Three BYTEs fit there and ten do not; a RATIONAL
    // or DOUBLE takes 8 bytes, so it lies outside the entry even with count 1. Signed values are
    // written as two's complement, 0xFFFFFFFB being -5.
    static const std::vector<Field> fields = {
        {65000, 1, 3, 1, {1, 2, 255}},
        {65001, 1, 10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {65002, 3, 2, 2, {1, 65535}},
        {65003, 3, 5, 2, {1, 2, 3, 4, 50000}},
        {65004, 4, 1, 4, {4000000000u}},
        {65005, 4, 3, 4, {1, 70000, 3}},
        {65006, 5, 1, 4, {1, 3}},
        {65007, 5, 2, 4, {72, 1, 5, 2}},
        {65008, 6, 3, 1, {0xFF, 0x80, 0x7F}},
        {65009, 6, 6, 1, {0xFF, 0xFE, 1, 2, 0x80, 0x7F}},
        {65010, 7, 4, 1, {0, 1, 2, 3}},
        {65011, 7, 6, 1, {9, 8, 7, 6, 5, 4}},
        {65012, 8, 2, 2, {0xFFFE, 300}},
        {65013, 8, 3, 2, {0x8000, 1, 0x7FFF}},
        {65014, 9, 1, 4, {0xFFFFFFFBu}},
        {65015, 9, 2, 4, {0xFFFFFFFFu, 2}},
        {65016, 10, 1, 4, {0xFFFFFFFFu, 3}},
        {65017, 11, 1, 4, {floatBits(1.5f)}},
        {65018, 11, 2, 4, {floatBits(0.1f), floatBits(-2.25f)}},
        {65019, 12, 1, 8, {doubleBits(3.141592653589793)}},
        {65020, 12, 2, 8, {doubleBits(-1e-300), doubleBits(6.02214076e23)}},
    };
    return fields;
}

std::vector<uint8_t> encode(const Field& field, char order) {
    std::vector<uint8_t> out;
    for (uint64_t c : field.components)
        for (int i = 0; i < field.width; ++i) {
            // 'I' puts the low byte first, any other order the high byte. The SHORT 50000 is
            // 0xC350, so it becomes 50 C3 for 'I' and C3 50 for 'M'.
            int shift = order == 'I' ? i : field.width - 1 - i;
            out.push_back((uint8_t)(c >> (8 * shift)));
        }
    return out;
}

std::string writeEveryTypeFile(const TempFile& file, char order) {
    TiffBuilder tiff(order);
    tiff.addPage().simplePage(2, 2);
    for (const Field& field : everyTypeFields())
        tiff.typed(field.tag, field.type, field.count, encode(field, order));
    // With its closing zero "abc" takes 4 bytes and fits in the entry; "hello world" takes 12 and
    // goes out of line.
    tiff.ascii(65021, "abc");
    tiff.ascii(65022, "hello world");
    // EXPECT is used because gtest's ASSERT macros only work in functions that return void.
    EXPECT_TRUE(writeFileBytes(file.path, tiff.build()));
    return file.path;
}

/* What tiffdump says of one entry of the first IFD. */
struct Dumped {
    int type = 0;
    long count = 0;
    std::string values; /* between the angle brackets */
};

// Keyed by tag number, so the caller can look entries up in whatever order vxtiff lists them.
std::map<int, Dumped> tiffdumpFirstIfd(const std::string& path) {
    CommandRun r = runCommand("tiffdump '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<int, Dumped> entries;
    std::istringstream lines(r.out);
    std::string line;
    int directories = 0;
    while (std::getline(lines, line)) {
        // Stops at the second directory heading, as the comparison is with page 1 only.
        if (line.rfind("Directory ", 0) == 0 && ++directories > 1) break;
        /* "ImageWidth (256) SHORT (3) 1<2>", "OBSOLETE DataType (Silicon Graphics)
         * (32996) SHORT (3) 1<0>", an unknown tag as "65000 (0xfde8) BYTE (1) 3<...>" */
        size_t lt = line.find('<');
        if (lt == std::string::npos) continue;
        // Tag names may contain spaces, so words are counted from the end: count, type number,
        // type name, tag. In "ImageWidth (256) SHORT (3) 1" the fourth from the end is "(256)".
        std::istringstream head(line.substr(0, lt));
        std::vector<std::string> words;
        for (std::string word; head >> word;) words.push_back(word);
        if (words.size() < 4) continue;
        const std::string& tagWord = words[words.size() - 4];
        if (tagWord.size() < 3 || tagWord.front() != '(') continue;
        // An unknown tag has its hexadecimal form in the brackets, where atoi would stop after the
        // 0. Its decimal number is the first word instead.
        int tag = tagWord.compare(0, 3, "(0x") == 0 ? atoi(words[0].c_str())
                                                     : atoi(tagWord.c_str() + 1);
        // Skips the opening bracket; atoi stops at the closing one.
        int type = atoi(words[words.size() - 2].c_str() + 1);
        long count = atol(words.back().c_str());
        // Searching from the end keeps a '>' inside a text value from cutting it short.
        size_t start = lt + 1, end = line.rfind('>');
        entries[tag] = Dumped{type, count, line.substr(start, end - start)};
    }
    return entries;
}

/* The text after "key": up to the next ", \"" or the object's end. */
std::string jsonValue(const std::string& object, const std::string& key) {
    // Matches the exact spacing of vxtiff's JSON, so a change in that spacing makes the lookup
    // return an empty string.
    std::string label = "\"" + key + "\": ";
    size_t at = object.find(label);
    if (at == std::string::npos) return "";
    at += label.size();
    size_t end = object.find(", \"", at);
    // An array is taken up to its closing bracket, which also leaves out the object's brace when
    // the array comes last.
    if (object[at] == '[') end = object.find(']', at) + 1;
    // A string keeps both its quotes; callers compare with them or strip them.
    if (object[at] == '"') end = object.find('"', at + 1) + 1;
    return object.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Takes a copy because brackets and commas are overwritten with spaces. "[1, 2]" and tiffdump's "1
// 2" then give the same list, and the "..." mark is dropped.
std::vector<double> numbers(std::string text) {
    for (char& c : text)
        if (c == '[' || c == ']' || c == ',') c = ' ';
    std::istringstream in(text);
    std::vector<double> out;
    std::string word;
    while (in >> word)
        if (word != "...") out.push_back(strtod(word.c_str(), nullptr));
    return out;
}

// Indexed by the TIFF type code, which starts at 1; the empty slot 0 keeps name and code aligned.
const char* const kTypeNames[] = {"", "BYTE", "ASCII", "SHORT", "LONG", "RATIONAL", "SBYTE",
                                  "UNDEFINED", "SSHORT", "SLONG", "SRATIONAL", "FLOAT", "DOUBLE"};

/* `vxtiff tags --json` of page 1 against tiffdump's first directory:
 * every entry, type, count and value. */
void expectTiffdumpListing(const std::string& path) {
    // Works one way through vxtiff's lines, looking each tag up in tiffdump's map, and compares
    // the totals at the end to catch entries that were left out.
    std::map<int, Dumped> dumped = tiffdumpFirstIfd(path);
    CommandRun r = runVxtiff("tags --json '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    size_t listed = 0;
    while (std::getline(lines, line)) {
        int tag = atoi(jsonValue(line, "tag").c_str());
        SCOPED_TRACE(line.substr(0, 200));
        // Has to stop here on an unknown tag: the lookup below would add an empty entry and so
        // change the size compared at the end.
        ASSERT_EQ(dumped.count(tag), 1u);
        const Dumped& d = dumped[tag];
        ++listed;
        // Keeps the type within kTypeNames before it is used as an index.
        ASSERT_GE(d.type, 1);
        ASSERT_LE(d.type, 12);
        EXPECT_EQ(jsonValue(line, "type"), std::string("\"") + kTypeNames[d.type] + "\"");
        EXPECT_EQ(atol(jsonValue(line, "count").c_str()), d.count);
        std::string values = jsonValue(line, "values");
        if (d.type == 2) {
            /* tiffdump shows the terminating zero as \0 */
            if (d.values.find('\\') == d.values.size() - 2) {
                // Removes the JSON quotes and adds the mark tiffdump prints, so "abc" becomes
                // abc\0. Text with an earlier backslash is compared by type and count only.
                EXPECT_EQ(values.substr(1, values.size() - 2) + "\\0", d.values);
            }
            continue;
        }
        std::vector<double> ours = numbers(values), theirs = numbers(d.values);
        /* tiffdump shows the first values of a long array, then "..." */
        bool shortened =
            d.values.size() >= 3 && d.values.compare(d.values.size() - 3, 3, "...") == 0;
        // Only the values tiffdump printed can be checked, so ours must be the longer list and is
        // cut to the same length.
        if (shortened) {
            ASSERT_GT(ours.size(), theirs.size());
            ours.resize(theirs.size());
        }
        ASSERT_EQ(ours.size(), theirs.size());
        // The tolerance is relative because tiffdump prints floating-point values with few digits.
        // Where it shows 0 the tolerance is 0 too, and ours must be exactly 0.
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_NEAR(ours[i], theirs[i], 1e-5 * std::fabs(theirs[i])) << i;
    }
    EXPECT_EQ(listed, dumped.size());
}

TEST(VxtiffTags, EveryFieldTypeInBothByteOrdersAsTiffdumpListsIt) {
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(std::string("byte order ") + order);
        TempFile file(".tif");
        writeEveryTypeFile(file, order);
        expectTiffdumpListing(file.path);
    }
}

TEST(VxtiffTags, EveryCorpusFileAsTiffdumpListsIt) {
    for (const std::string& name : corpusTiffFiles()) {
        SCOPED_TRACE(name);
        expectTiffdumpListing(corpusPath(name));
    }
}

TEST(VxtiffTags, TextShortensLongArraysAndOneTagIsAskedByNumber) {
    TempFile file(".tif");
    // Big-endian, so the values expected below also depend on bytes being swapped correctly on a
    // little-endian host.
    writeEveryTypeFile(file, 'M');
    CommandRun all = runVxtiff("tags '" + file.path + "'");
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("65003 unknown SHORT 5: 1 2 3 4 50000\n"), std::string::npos);
    EXPECT_NE(all.out.find("65022 unknown ASCII 12: \"hello world\"\n"), std::string::npos);
    EXPECT_NE(all.out.find("256 ImageWidth "), std::string::npos);

    // The tag may be given in hexadecimal; the stored bytes FF 80 7F must come out signed.
    CommandRun hex = runVxtiff("tag '" + file.path + "' 0xFDF0");  /* 65008 */
    EXPECT_EQ(hex.status, 0) << hex.err;
    EXPECT_EQ(hex.out, "65008 unknown SBYTE 3: -1 -128 127\n");
    CommandRun json = runVxtiff("tag --json '" + file.path + "' 65016");
    EXPECT_EQ(json.out.find("{\"tag\": 65016, \"name\": null, \"type\": \"SRATIONAL\", "
                            "\"count\": 1, \"values\": [-0.333"),
              0u)
        << json.out;
    // The quotient must carry full double precision; a value printed with six digits would miss by
    // far more than 1e-15.
    EXPECT_NEAR(numbers(jsonValue(json.out, "values"))[0], -1.0 / 3, 1e-15);

    TiffBuilder longArray('I');
    std::vector<uint32_t> offsets(40);
    // The values are multiples of 7 up to 273, so the last one shown tells how many were printed.
    for (uint32_t i = 0; i < 40; ++i) offsets[i] = i * 7;
    longArray.addPage().simplePage(2, 2).longs(65100, offsets);
    TempFile arrayFile(".tif");
    ASSERT_TRUE(writeFileBytes(arrayFile.path, longArray.build()));
    CommandRun text = runVxtiff("tag '" + arrayFile.path + "' 65100");
    EXPECT_EQ(text.out.find("65100 unknown LONG 40: 0 7 14"), 0u) << text.out;
    // 105 is 15 * 7, so the text ends after 16 of the 40 values with the UTF-8 ellipsis. JSON
    // output below is not shortened.
    EXPECT_NE(text.out.find(" 105 \xE2\x80\xA6\n"), std::string::npos) << text.out;
    CommandRun whole = runVxtiff("tag --json '" + arrayFile.path + "' 65100");
    EXPECT_EQ(numbers(jsonValue(whole.out, "values")).size(), 40u);
}

TEST(VxtiffTags, APageIsChosenAndARepeatedTagListedOnceWithItsFirstEntry) {
    TiffBuilder tiff('M');
    // The two pages differ in width, 4 and 7, so the ImageWidth line shows which page was read.
    tiff.addPage().simplePage(4, 3);
    tiff.addPage().simplePage(7, 5).shorts(65200, {1}).shorts(65200, {2});
    TempFile file(".tif");
    ASSERT_TRUE(writeFileBytes(file.path, tiff.build()));
    // Without --page the first page is used. The next two calls give the page as a separate word
    // and after an equals sign.
    EXPECT_EQ(runVxtiff("tag '" + file.path + "' 256").out, "256 ImageWidth SHORT 1: 4\n");
    EXPECT_EQ(runVxtiff("tag --page 2 '" + file.path + "' 256").out, "256 ImageWidth SHORT 1: 7\n");
    CommandRun page2 = runVxtiff("tags --page=2 '" + file.path + "'");
    EXPECT_EQ(page2.status, 0) << page2.err;
    size_t first = page2.out.find("65200 unknown SHORT 1: 1\n");
    EXPECT_NE(first, std::string::npos) << page2.out;
    // Searches on from just past the first match, so a second line for the tag would be found.
    EXPECT_EQ(page2.out.find("65200", first + 1), std::string::npos) << page2.out;
}

/* Bad input: exit 1, one line naming the file, nothing on stdout. */
TEST(VxtiffTags, MalformedTablesAreRefusedWithOneLine) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // The tag number for the tag command goes in the part after the file; the other cases
        // leave that empty.
        const char* args; /* before the file */
        const char* after;
    };
    TiffBuilder countPastEnd('I');
    // 0x40000000 values of 4 bytes are 2^32 bytes, which becomes 0 in 32-bit arithmetic. The size
    // has to be worked out in more bits to be refused.
    countPastEnd.addPage().simplePage(2, 2).rawEntry(65000, kTiffLong, 0x40000000u, 8);
    TiffBuilder offsetOutside('M');
    // Two DOUBLEs from 0x7FFFFFF0 end at 0x80000000, far beyond the file and one above the largest
    // signed 32-bit number.
    offsetOutside.addPage().simplePage(2, 2).rawEntry(65000, kTiffDouble, 2, 0x7FFFFFF0u);
    TiffBuilder plain('I');
    plain.addPage().simplePage(2, 2);
    const std::vector<Case> cases = {
        {"count beyond the file", countPastEnd.build(), "tags", ""},
        {"offset outside the file", offsetOutside.build(), "tags --json", ""},
        {"offset outside, one tag", offsetOutside.build(), "tag", "65000"},
        {"absent tag", plain.build(), "tag", "999"},
        {"page past the end", plain.build(), "tags --page 2", ""},
        {"not a TIFF file", std::vector<uint8_t>{'n', 'o', 't', ' ', 'T', 'I', 'F', 'F'}, "tags",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(".tif");
        ASSERT_TRUE(writeFileBytes(file.path, c.bytes));
        CommandRun r = runVxtiff(std::string(c.args) + " '" + file.path + "' " + c.after);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Must hold before the next check, where size() - 1 would wrap on an empty string.
        ASSERT_FALSE(r.err.empty());
        // The first newline being the last character means exactly one complete line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.err.find("vxtiff: " + file.path + ": "), 0u) << r.err;
    }
}

TEST(VxtiffTags, UsageErrorsExitTwo) {
    // The file names are placeholders: the arguments alone must give status 2, not the 1 of a file
    // that can't be read. 65536 is the first number too large for a 16-bit tag, and page 0 is
    // refused because pages count from 1.
    for (const char* args : {"tags", "tag x.tif", "tag x.tif 65536", "tag x.tif 0xZZ",
                             "tag x.tif -1", "tags --page 0 x.tif", "tags a.tif b.tif",
                             "tags --bogus x.tif"}) {
        SCOPED_TRACE(args);
        CommandRun r = runVxtiff(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
