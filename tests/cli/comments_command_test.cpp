/* vxtiff comments and vxtiff stamp: comment items that exiftool wrote into
 * TIFF files of both byte orders listed with exiftool's values; the stamp
 * as the file's second page; bad input refused with one line. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/filter_info.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/vxtiff_run.h"

namespace {

/* "key": value pairs of a flat JSON object, values as their text (strings
 * without quotes; arrays with their brackets). */
std::map<std::string, std::string> flatJson(const std::string& json) {
    // Walks from quote to quote, so opening brackets and braces are skipped without being parsed.
    // It relies on strings without escaped quotes and on values that are not objects; a repeated
    // key keeps its last value.
    std::map<std::string, std::string> out;
    size_t at = 0;
    while ((at = json.find('"', at)) != std::string::npos) {
        size_t keyEnd = json.find('"', at + 1);
        std::string key = json.substr(at + 1, keyEnd - at - 1);
        size_t value = json.find_first_not_of(" :", keyEnd + 1);
        size_t end;
        if (json[value] == '"') {
            end = json.find('"', value + 1);
            out[key] = json.substr(value + 1, end - value - 1);
            ++end;
        } else {
            // An array runs up to and including its ']', so the commas inside it do not end it. A
            // bare value stops before the next comma, brace or line break: in "page": 2, the text
            // is 2.
            end = json[value] == '[' ? json.find(']', value) + 1
                                     : json.find_first_of(",}\n", value);
            out[key] = json.substr(value, end - value);
        }
        // Goes on behind the value, so the quotes of a string value are not taken for the next
        // key.
        at = end;
    }
    return out;
}

// Takes its own copy of the text and blanks the array punctuation in it, then reads until
// something is not a number. "[51, 30, 0]" gives three values, "hello there" none, and
// "2026:12:24" just 2026, so a caller must still check whether the whole text was numeric.
std::vector<double> numbers(std::string text) {
    for (char& c : text)
        if (c == '[' || c == ']' || c == ',') c = ' ';
    std::istringstream in(text);
    std::vector<double> out;
    double value;
    while (in >> value) out.push_back(value);
    return out;
}

const char* const kExiftoolArgs =
    "-Artist='Ann Example' -Copyright='(c) 2026' -Make=Vx -Model='M 1' -Software=vxtest "
    "-ImageDescription='a test page' -ModifyDate='2026:12:24 09:00:00' -ExposureTime=1/250 "
    "-FNumber=2.8 -ExposureCompensation=-0.7 -MeteringMode#=2 -ExifIFD:Flash#=1 -FocalLength=35 "
    "-DateTimeOriginal='2026:12:24 10:00:00' "
    "-SubSecTime=42 -UserComment='hello there' -GPSVersionID=2.3.0.0 -GPSLatitude=51.5 "
    "-GPSLatitudeRef=N -GPSLongitude=0.1278 -GPSLongitudeRef=W -GPSAltitude=35 "
    "-GPSAltitudeRef=0 -GPSMapDatum=WGS-84 -GPSSpeed=12.5 -GPSSpeedRef#=K";

/* Names whose exiftool -n value is computed (APEX values, the time stamp):
 * not compared here. */
bool exiftoolConverts(const std::string& name) {
    return name == "GPSTimeStamp" || name == "ShutterSpeedValue" || name == "ApertureValue" ||
           name == "MaxApertureValue";
}

/* exiftool's names where they differ from the tag's own. */
std::string exiftoolName(const std::string& name) {
    if (name == "DateTime") return "ModifyDate";
    if (name == "ExposureBiasValue") return "ExposureCompensation";
    return name;
}

TEST(VxtiffComments, ItemsExiftoolWroteComeBackWithItsValues) {
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(std::string("byte order ") + order);
        TempFile file(".tif");
        TiffBuilder tiff(order);
        tiff.addPage().simplePage(4, 3);
        ASSERT_TRUE(writeFileBytes(file.path, tiff.build()));
        // -overwrite_original keeps exiftool from leaving a backup copy beside the temporary file,
        // which nothing here would remove.
        CommandRun wrote = runCommand("exiftool -q -q -overwrite_original " +
                                      std::string(kExiftoolArgs) + " '" + file.path + "'");
        ASSERT_EQ(wrote.status, 0) << wrote.err;
        // -n asks for plain numbers instead of worded values, and -s for tag names instead of
        // descriptions, so that the keys can be matched with the command's item names.
        CommandRun theirs = runCommand("exiftool -j -n -s '" + file.path + "'");
        ASSERT_EQ(theirs.status, 0);
        std::map<std::string, std::string> expected = flatJson(theirs.out);

        CommandRun ours = runVxtiff("comments --json '" + file.path + "'");
        ASSERT_EQ(ours.status, 0) << ours.err;
        std::map<std::string, std::string> got = flatJson(ours.out);
        // The loop further down checks just the items that were listed, so one left out would go
        // unnoticed without this list. ExifVersion is not among the arguments: exiftool adds it by
        // itself when it creates the EXIF data.
        for (const char* name : {"Artist", "Copyright", "Make", "Model", "Software",
                                 "ImageDescription", "DateTime", "ExposureTime", "FNumber",
                                 "ExposureBiasValue", "MeteringMode", "Flash", "FocalLength",
                                 "DateTimeOriginal",
                                 "SubSecTime", "UserComment", "ExifVersion", "GPSVersionID",
                                 "GPSLatitude", "GPSLatitudeRef", "GPSLongitude",
                                 "GPSLongitudeRef", "GPSAltitude", "GPSAltitudeRef", "GPSMapDatum",
                                 "GPSSpeed", "GPSSpeedRef"})
            EXPECT_EQ(got.count(name), 1u) << name << " missing in " << ours.out;
        for (const auto& item : got) {
            SCOPED_TRACE(item.first + " = " + item.second);
            if (exiftoolConverts(item.first)) continue;
            const std::string theirName = exiftoolName(item.first);
            // An item unknown to exiftool ends the test here, before the [] below would quietly
            // add an empty entry for it.
            ASSERT_EQ(expected.count(theirName), 1u);
            const std::string& want = expected[theirName];
            // The numbers only help to choose the comparison. Three against one means an angle:
            // 51, 30, 0 is 51 + 30/60 + 0/3600 = 51.5. The west longitude reads as -0.1278 in
            // exiftool's output, hence the fabs there. Dates also begin with a number, but their
            // colons send them to the text comparison.
            std::vector<double> mine = numbers(item.second), wanted = numbers(want);
            if (item.first == "GPSVersionID") {
                std::string spaced = item.second;
                for (char& c : spaced)
                    if (c == '.') c = ' ';
                EXPECT_EQ(spaced, want);
            } else if (mine.size() == 3 && wanted.size() == 1) {
                /* degrees, minutes, seconds against exiftool's decimal degrees,
                 * which carry the reference's sign */
                EXPECT_NEAR(mine[0] + mine[1] / 60 + mine[2] / 3600, std::fabs(wanted[0]), 1e-9);
            } else if (!mine.empty() && item.second.find_first_not_of("-0123456789.e") ==
                                            std::string::npos) {
                ASSERT_EQ(wanted.size(), 1u);
                // The tolerance is relative to the expected value, so an expected 0, as for
                // GPSAltitudeRef, must be met exactly.
                EXPECT_NEAR(mine[0], wanted[0], 1e-12 * std::fabs(wanted[0]));
            } else
                EXPECT_EQ(item.second, want);
        }

        CommandRun text = runVxtiff("comments '" + file.path + "'");
        EXPECT_EQ(text.status, 0);
        // The plain listing puts text in quotes, while numbers stand bare and separated by spaces.
        EXPECT_NE(text.out.find("Artist: \"Ann Example\"\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("GPSLatitude: 51 30 0\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("ExposureTime: 0.004\n"), std::string::npos) << text.out;
    }
}

TEST(VxtiffComments, APageWithoutItemsListsNothing) {
    TempFile file(".tif");
    TiffBuilder tiff('I');
    tiff.addPage().simplePage(2, 2);
    ASSERT_TRUE(writeFileBytes(file.path, tiff.build()));
    // Having no items is a success, not an error: the JSON form is still a valid, empty object,
    // and the plain form prints nothing at all.
    EXPECT_EQ(runVxtiff("comments --json '" + file.path + "'").out, "{}\n");
    CommandRun text = runVxtiff("comments '" + file.path + "'");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "");
}

/* Every corpus file answers: its items (libtiff's samples carry a few text
 * tags), and a stamp where the file has a second page the load takes (a
 * refusal is one line, as the load of page 2 refuses it). */
TEST(VxtiffComments, EveryCorpusFileListsItsItemsAndStamp) {
    for (const std::string& name : corpusTiffFiles()) {
        SCOPED_TRACE(name);
        const std::string path = corpusPath(name);
        CommandRun items = runVxtiff("comments --json '" + path + "'");
        EXPECT_EQ(items.status, 0) << items.err;
        EXPECT_EQ(items.out.front(), '{');
        TempFile png(".png");
        CommandRun stamp = runVxtiff("stamp '" + path + "' '" + png.path + "'");
        // A failed stamp is accepted if it is explained: exit status 1, one line, and either
        // FLT_NO_STAMP or a second page that load refuses as well.
        if (stamp.status != 0) {
            EXPECT_EQ(stamp.status, 1);
            EXPECT_EQ(stamp.err.find('\n'), stamp.err.size() - 1) << stamp.err;
            if (stamp.err.find("(FLT_NO_STAMP)") == std::string::npos) {
                EXPECT_EQ(runVxtiff("load --page 2 '" + path + "' '" + png.path + "'").status, 1)
                    << stamp.err;
            }
        }
    }
}

/* Bad input: exit 1, one line naming the file, nothing on stdout. */
TEST(VxtiffComments, MalformedFilesAreRefusedWithOneLine) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* args;
    };
    TiffBuilder textPastEnd('M');
    // The offset 8 lies inside the file; it is the count, close to 2 GiB, that reaches past the
    // end.
    textPastEnd.addPage().simplePage(2, 2).rawEntry(315, kTiffAscii, 0x7FFFFFF0u, 8);
    TiffBuilder exifOutside('I');
    // The reverse of the case above: the count is a harmless 1, and the value, which is the
    // position to follow, lies far outside the file.
    exifOutside.addPage().simplePage(2, 2).rawEntry(34665, kTiffLong, 1, 0x7FFFFFF0u);
    // A sound file with a single page, so that asking for page 3 is the one thing wrong.
    TiffBuilder plain('I');
    plain.addPage().simplePage(2, 2);
    const std::vector<Case> cases = {
        {"text count beyond the file", textPastEnd.build(), "comments"},
        {"EXIF pointer outside the file", exifOutside.build(), "comments --json"},
        {"page past the end", plain.build(), "comments --page 3"},
        {"not a TIFF file", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, "comments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(".tif");
        ASSERT_TRUE(writeFileBytes(file.path, c.bytes));
        CommandRun r = runVxtiff(std::string(c.args) + " '" + file.path + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Must come before the one-line check: for an empty string, find gives npos and size() - 1
        // wraps to the same value, so the two would compare equal.
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        // Position 0 means that the line starts with the program's name and the path just as the
        // user gave it.
        EXPECT_EQ(r.err.find("vxtiff: " + file.path + ": "), 0u) << r.err;
    }
}

TEST(VxtiffStamp, TheSecondPageIsWrittenAsLoadWritesIt) {
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(std::string("byte order ") + order);
        TiffBuilder tiff(order);
        // 6 by 4 pixels of three bytes make 72 bytes. Multiplying by 37 modulo 256 gives each of
        // them a different value, so the page is not a flat colour.
        std::vector<uint8_t> small(6 * 4 * 3);
        for (size_t i = 0; i < small.size(); ++i) small[i] = (uint8_t)(i * 37);
        // The first page has another size than the second, so a stamp taken from the wrong page
        // cannot match.
        tiff.addPage().simplePage(16, 12);
        tiff.addPage()
            .shorts(256, {6}).shorts(257, {4}).shorts(258, {8, 8, 8}).shorts(277, {3})
            .shorts(262, {2}).strip(small);
        TempFile file(".tif"), stamp(".png"), page2(".png");
        ASSERT_TRUE(writeFileBytes(file.path, tiff.build()));
        CommandRun r = runVxtiff("stamp '" + file.path + "' '" + stamp.path + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(runVxtiff("load --page 2 '" + file.path + "' '" + page2.path + "'").status, 0);
        std::vector<uint8_t> written = readFileBytes(stamp.path);
        // Two empty results would be equal, so the comparison below proves something only once
        // this holds.
        EXPECT_FALSE(written.empty());
        EXPECT_EQ(written, readFileBytes(page2.path));
    }
}

TEST(VxtiffStamp, AOnePageFileHasNoStampAndNothingIsWritten) {
    TiffBuilder tiff('I');
    tiff.addPage().simplePage(4, 4);
    TempFile file(".tif");
    ASSERT_TRUE(writeFileBytes(file.path, tiff.build()));
    // No TempFile makes this name, so a file found there after the run would have come from the
    // command.
    std::string out = file.path + ".stamp.png";
    CommandRun r = runVxtiff("stamp '" + file.path + "' '" + out + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("(FLT_NO_STAMP)"), std::string::npos) << r.err;
    // test -e exits with 0 when the path exists, so any other status means that no PNG was
    // written.
    EXPECT_NE(std::system(("test -e '" + out + "'").c_str()), 0) << "a PNG was left";

    // A missing output name and an unknown option are command-line errors with status 2, kept
    // apart from the 1 for a file without a stamp.
    EXPECT_EQ(runVxtiff("stamp '" + file.path + "'").status, 2);
    EXPECT_EQ(runVxtiff("stamp --bogus a b").status, 2);
}

}  // namespace
