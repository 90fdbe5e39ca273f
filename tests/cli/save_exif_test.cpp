/* vxtiff save --exif: EXIF and GPS fields given as --comment NAME=VALUE
 * read back by exiftool as given; the stamp (a PNG given, or a reduced
 * copy) is page 2 with the right pixels in libtiff; values the filter
 * would drop are refused in one line with exit status 1 and no file. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace
{

const std::string kSample = std::string(VX_SOURCE_DIR) + "/samples/rgb-lzw.tif";

// Runs the command through the shell and collects its standard output; error text is included only
// where the caller adds 2>&1. An empty string comes back if the pipe can't be opened.
std::string output(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[512];
    size_t n;
    // Appends exactly the n bytes read, so zero bytes in the output are kept; a read of 0 ends the
    // loop.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

/* exiftool's numeric value of one tag (group:name). */
std::string exiftoolValue(const std::string& path, const std::string& tag)
{
    // The -n switch turns off exiftool's readable formatting and -s3 prints the bare value. Error
    // text is merged in, so a complaint shows up as a mismatch.
    std::string v = output("exiftool -n -s3 -" + tag + " '" + path + "' 2>&1");
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
        v.pop_back();
    return v;
}

struct Pixels {
    uint32_t width = 0, height = 0;
    // Packed pixels as libtiff makes them, one 32-bit word each, which lets tests compare colour
    // and alpha together.
    std::vector<uint32_t> rgba; /* top-down */
};

// Pages are counted from 1 here, while libtiff counts directories from 0. A missing page or a
// failed decode returns false.
bool readRgba(const std::string& path, int page, Pixels* out)
{
    // These handlers are global to the process, so libtiff stays quiet for later calls too.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    bool ok = TIFFSetDirectory(tif, (tdir_t)(page - 1)) != 0;
    if (ok) {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out->width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out->height);
        // Widening before the multiplication keeps the pixel count from wrapping at 32 bits.
        out->rgba.resize((size_t)out->width * out->height);
        // The plain libtiff call puts the bottom row first; asking for top-left makes row 0 the
        // top one, as the index arithmetic in the stamp test expects.
        ok = TIFFReadRGBAImageOriented(tif, out->width, out->height, out->rgba.data(),
                                       ORIENTATION_TOPLEFT, 0) != 0;
    }
    TIFFClose(tif);
    return ok;
}

TEST(SaveExifCommand, FieldsReadBackInExiftoolAsGiven)
{
    // The comment is shell text, hence the quotes around the date with its space. The value is
    // exiftool's form: 1/250 reads as 0.004, and 151,12,30 as 151 + 12/60 + 30/3600 = 151.208333.
    const struct {
        const char* comment;
        const char* tag;
        const char* value;
    } kCases[] = {
        {"ExposureTime=1/250", "ExifIFD:ExposureTime", "0.004"},
        {"FNumber=5.6", "ExifIFD:FNumber", "5.6"},
        {"ExposureBiasValue=-2/3", "ExifIFD:ExposureCompensation", "-0.6666666667"},
        {"BrightnessValue=-1.25", "ExifIFD:BrightnessValue", "-1.25"},
        {"'DateTimeOriginal=2026:12:24 10:11:12'", "ExifIFD:DateTimeOriginal",
         "2026:12:24 10:11:12"},
        {"MeteringMode=5", "ExifIFD:MeteringMode", "5"},
        {"UserComment=hello", "ExifIFD:UserComment", "hello"},
        {"SubSecTime=042", "ExifIFD:SubSecTime", "042"},
        {"GPSVersionID=2.2.0.0", "GPS:GPSVersionID", "2 2 0 0"},
        {"GPSLatitudeRef=S", "GPS:GPSLatitudeRef", "S"},
        {"GPSLatitude=33.865", "GPS:GPSLatitude", "33.865"},
        {"GPSLongitudeRef=E", "GPS:GPSLongitudeRef", "E"},
        {"GPSLongitude=151,12,30", "GPS:GPSLongitude", "151.208333333333"},
        {"GPSAltitudeRef=0", "GPS:GPSAltitudeRef", "0"},
        {"GPSAltitude=58.5", "GPS:GPSAltitude", "58.5"},
        {"GPSTimeStamp=23:59:30.5", "GPS:GPSTimeStamp", "23:59:30.5"},
        {"GPSMapDatum=WGS-84", "GPS:GPSMapDatum", "WGS-84"},
        {"GPSDestLongitude=2.5", "GPS:GPSDestLongitude", "2.5"},
        {"Artist=Someone", "IFD0:Artist", "Someone"},
    };
    // All the fields go into one save, so they are also tested together in the same directories;
    // each is then read back separately.
    std::string args;
    for (const auto& c : kCases)
        args += std::string(" --comment ") + c.comment;
    TempFile out;
    const CommandRun r = runVxtiff("save '" + kSample + "' '" + out.path + "' --exif" + args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& c : kCases)
        EXPECT_EQ(exiftoolValue(out.path, c.tag), c.value) << c.comment;
    // Checks the file's structure as a whole. Only the word "Error" fails the test; warnings are
    // let through.
    const std::string verdict = output("exiftool -validate -warning -a '" + out.path + "' 2>&1");
    EXPECT_EQ(verdict.find("Error"), std::string::npos) << verdict;
}

/* A stamp PNG given is page 2 pixel for pixel; --ycbcr stores both pages
 * in YCbCr. */
TEST(SaveExifCommand, TheStampIsPageTwo)
{
    Pixels original;
    ASSERT_TRUE(readRgba(kSample, 1, &original));
    // The stamp is made from the sample itself, so page 2 of the saved file can be compared
    // directly with the sample's own pixels.
    TempFile png(".png");
    ASSERT_EQ(runVxtiff("load '" + kSample + "' '" + png.path + "'").status, 0);

    TempFile given;
    CommandRun r =
        runVxtiff("save '" + kSample + "' '" + given.path + "' --exif --stamp '" + png.path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    Pixels stamp;
    ASSERT_TRUE(readRgba(given.path, 2, &stamp));
    EXPECT_EQ(stamp.width, original.width);
    // With the width already equal, an equal number of pixels fixes the height as well.
    EXPECT_TRUE(stamp.rgba == original.rgba);

    /* The round trip through the stamp query: `vxtiff stamp` writes the
     * stamp given, pixel for pixel (read back by Pillow). */
    TempFile back(".png");
    r = runVxtiff("stamp '" + given.path + "' '" + back.path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // Both images are converted to RGBA first, so a different PNG colour type does not matter,
    // only size and pixels. A Python error lands in the string and is shown on failure.
    const std::string same = output(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "a, b = (Image.open(f).convert('RGBA') for f in sys.argv[1:]); "
        "print(a.size == b.size and a.tobytes() == b.tobytes())\" '" +
        png.path + "' '" + back.path + "' 2>&1");
    EXPECT_EQ(same, "True\n");

    /* --ycbcr: both pages YCbCr. */
    TempFile ycc;
    // No stamp is given, so the second page is the reduced copy and must follow --ycbcr too.
    r = runVxtiff("save '" + kSample + "' '" + ycc.path + "' --exif --ycbcr");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string info = output("tiffinfo '" + ycc.path + "' 2>&1");
    size_t ycbcrPages = 0;
    // The newline in the search text leaves out lines where YCbCr is followed by more words, such
    // as subsampling. Starting again at at + 1 moves past each match.
    for (size_t at = info.find("YCbCr\n"); at != std::string::npos;
         at = info.find("YCbCr\n", at + 1))
        ycbcrPages++;
    EXPECT_EQ(ycbcrPages, 2u) << info;
}

/* Without --stamp, page 2 is page 1 reduced to 160 pixels on its longer
 * side, nearest pixel, at every depth: bilevel, palette, grey, RGB. */
TEST(SaveExifCommand, TheReducedStampSamplesThePage)
{
    const std::string corpus = std::string(VX_CORPUS_DIR) + "/";
    const std::string kInputs[] = {kSample,
                                   corpus + "fax2d.tif",
                                   corpus + "jello.tif",
                                   corpus + "jim___cg.tif",
                                   corpus + "oxford.tif",
                                   corpus + "strike.tif"};
    for (const std::string& input : kInputs) {
        SCOPED_TRACE(input);
        TempFile out;
        const CommandRun r = runVxtiff("save '" + input + "' '" + out.path + "' --exif");
        ASSERT_EQ(r.status, 0) << r.err;
        Pixels page, stamp;
        ASSERT_TRUE(readRgba(out.path, 1, &page));
        ASSERT_TRUE(readRgba(out.path, 2, &stamp));
        // The scale comes from the longer side, so the other side follows in proportion.
        const uint32_t longer = page.width > page.height ? page.width : page.height;
        // A page already within 160 pixels keeps its size; it is never enlarged.
        const uint32_t side = longer < 160 ? longer : 160;
        // For a page of 300 x 2000 the sides become 300 * 160 / 2000 = 24 and 160. A side of 5
        // would round down to 0 and is raised to 1. The product is taken in 64 bits to avoid
        // wrapping.
        auto reduced = [&](uint32_t n) {
            const uint32_t v = (uint32_t)((uint64_t)n * side / longer);
            return v < 1 ? 1u : v;
        };
        // The sizes must match before the loop, which uses them to find each source pixel.
        ASSERT_EQ(stamp.width, reduced(page.width));
        ASSERT_EQ(stamp.height, reduced(page.height));
        int differences = 0;
        for (uint32_t y = 0; y < stamp.height; y++)
            for (uint32_t x = 0; x < stamp.width; x++) {
                // Rounds down to the source row: with 2000 rows reduced to 160, stamp row 1 comes
                // from page row 12. The result stays below the page height because y is below the
                // stamp height.
                const uint32_t sy = y * page.height / stamp.height;
                const uint32_t sx = x * page.width / stamp.width;
                differences += stamp.rgba[y * stamp.width + x] != page.rgba[sy * page.width + sx];
            }
        // Mismatches are counted and checked once, so a wrong stamp gives one failure instead of
        // thousands.
        EXPECT_EQ(differences, 0);
    }
}

TEST(SaveExifCommand, ValuesTheFilterWouldDropAreRefusedInOneLine)
{
    // Each entry breaks one rule: a wrong sign or zero denominator, a letter outside the allowed
    // set, too few parts, or a number too big for its type, such as 256 in a byte or 70000 in a
    // SHORT. The last ones are options that clash with --exif or need it.
    const char* kCases[] = {
        "--comment FNumber=2",         /* no --exif */
        "--exif --comment FNumber=-2", /* RATIONAL is not signed */
        "--exif --comment FNumber=1/0",
        "--exif --comment ExposureTime=fast",
        "--exif --comment DateTimeOriginal=2026:12:24", /* not 19 characters */
        "--exif --comment GPSLatitudeRef=E",
        "--exif --comment GPSLongitudeRef=N",
        "--exif --comment GPSSpeedRef=KM",
        "--exif --comment GPSLatitude=1,2",
        "--exif --comment GPSLatitude=-12.5",
        "--exif --comment GPSVersionID=2.2.0",
        "--exif --comment GPSAltitudeRef=256",
        "--exif --comment MeteringMode=70000",
        "--exif --comment MakerNote=",
        "--exif --compression lzw",
        "--exif --cmyk",
        "--stamp x.png",
    };
    for (const char* c : kCases) {
        SCOPED_TRACE(c);
        TempFile out;
        const CommandRun r = runVxtiff("save '" + kSample + "' '" + out.path + "' " + c);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Refusal has to come before output: a run that wrote part of a file and then failed would
        // leave bytes here.
        EXPECT_TRUE(readFileBytes(out.path).empty());
    }
}

} // namespace
