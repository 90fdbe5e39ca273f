/* EXIF saves (codes 96 and 97): exiftool reads every EXIF and GPS field
 * with the values given and finds no error in the file; libtiff and
 * fltLoad read the page and its stamp; refused requests leave no file, or
 * an existing one untouched. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "frame/limits.h"
#include "tests/save/save_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace
{

/* A comment table that owns its values. */
struct Comments {
    // Value-initialised, so a slot that is not put keeps a zero length and a null pointer.
    CommentTable table{};
    // Owns the bytes that table.data points into. When this vector grows, the inner vectors are
    // moved and keep their heap buffers, so pointers stored by earlier puts stay valid. A copy of
    // a Comments object would still point into the original's store, so pass it by reference.
    std::vector<std::vector<uint8_t>> store;

    // Copies the bytes and points the slot at the copy. The length is exactly bytes.size(), with
    // no terminator added, so a caller can store a deliberately wrong length. Putting a slot again
    // redirects it to the new bytes, while the old ones stay in the store until destruction.
    void put(int slot, const std::vector<uint8_t>& bytes)
    {
        store.push_back(bytes);
        table.data[slot] = store.back().data();
        table.length[slot] = (uint32_t)bytes.size();
    }
    void text(int slot, const char* s) /* with its terminating zero */
    {
        put(slot, std::vector<uint8_t>(s, s + strlen(s) + 1));
    }
};

// Packs 32-bit values in little-endian order, two per rational: {1, 100} becomes 01 00 00 00 64 00
// 00 00. Three rationals, as in a GPS position, give 24 bytes.
std::vector<uint8_t> rationals(std::initializer_list<int32_t> numbersAndDenominators)
{
    std::vector<uint8_t> out;
    // The cast to unsigned comes before the shift, so a negative numerator is stored as its two's
    // complement: -3 becomes FD FF FF FF. Signed and unsigned rationals can therefore share this
    // helper.
    for (int32_t v : numbersAndDenominators)
        for (int i = 0; i < 4; i++)
            out.push_back((uint8_t)((uint32_t)v >> (8 * i)));
    return out;
}

std::vector<uint8_t> shortValue(uint16_t v)
{
    return {(uint8_t)v, (uint8_t)(v >> 8)};
}

// Returns what the command writes to standard output, or an empty string if it cannot be started.
// The exit status is dropped, so callers judge by the text alone, and they add 2>&1 to get error
// messages as well.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[512];
    size_t n;
    // Appends by count, so zero bytes in the output are kept.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

/* exiftool's numeric values of the EXIF and GPS groups, by tag name. */
std::map<std::string, std::string> exiftoolValues(const std::string& path)
{
    std::map<std::string, std::string> values;
    // -n asks for raw numbers, -s for tag names instead of descriptions, -a keeps duplicate tags
    // and -G1 puts the specific group in brackets, giving lines such as "[ExifIFD] FNumber : 2.8".
    const std::string text = run("exiftool -n -s -a -G1 -ExifIFD:all -GPS:all '" + path + "' 2>&1");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline ends at the end of the text; at then becomes size + 1 and
        // the loop stops.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t group = line.find("] ");
        // The first ": " separates name and value, so a value that holds colons itself, such as a
        // date, stays whole.
        const size_t colon = line.find(": ");
        // Lines without a bracketed group or a value, such as plain messages from standard error,
        // are skipped.
        if (group == std::string::npos || colon == std::string::npos)
            continue;
        std::string name = line.substr(group + 2, colon - group - 2);
        // The name is padded to a column, so blanks are trimmed on both sides. For a name of
        // blanks alone, npos + 1 wraps to 0 and the whole name is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        name.erase(0, name.find_first_not_of(' '));
        // The key joins group and tag, so "[ExifIFD] FNumber : 2.8" is stored as "ExifIFD:FNumber"
        // with "2.8". If a tag appears twice in one group, the later line wins.
        values[line.substr(1, group - 1) + ":" + name] = line.substr(colon + 2);
    }
    return values;
}

// One comment slot with the bytes to save and the text exiftool should print for them. The same
// rows also serve the read-back through fltComment, where bytes is the expected answer.
struct Field {
    int slot;
    std::vector<uint8_t> bytes;
    const char* name;  /* exiftool group:tag */
    const char* value; /* as exiftool -n prints it */
};

// 19 characters plus the terminating zero, 20 bytes in all, which is the length EXIF fixes for a
// date.
const char kDate[] = "2026:12:24 10:11:12";

// Covers slots 22 to 67 once each; slot 21, the EXIF version, is not among them because the save
// supplies it. Some expected values are not the plain quotient: exiftool converts APEX values, so
// shutter speed 7 prints as 2^-7 = 0.0078125 and aperture 4 as 2^(4/2) = 4. Positions become
// degrees: 48 + 51/60 + 24/3600 = 48.8566666666667. South and west stay positive, since the
// direction is in the Ref tag.
std::vector<Field> allFields()
{
    // sizeof counts the terminating zero, so the vector has all 20 bytes.
    std::vector<uint8_t> date(kDate, kDate + sizeof kDate);
    return {
        {34, rationals({1, 100}), "ExifIFD:ExposureTime", "0.01"},
        {35, rationals({28, 10}), "ExifIFD:FNumber", "2.8"},
        {22, date, "ExifIFD:DateTimeOriginal", kDate},
        {23, date, "ExifIFD:CreateDate", kDate},
        {24, rationals({7, 1}), "ExifIFD:ShutterSpeedValue", "0.0078125"},
        {25, rationals({4, 1}), "ExifIFD:ApertureValue", "4"},
        {26, rationals({-3, 2}), "ExifIFD:BrightnessValue", "-1.5"},
        {27, rationals({-1, 3}), "ExifIFD:ExposureCompensation", "-0.3333333333"},
        {28, rationals({2, 1}), "ExifIFD:MaxApertureValue", "2"},
        {29, rationals({25, 10}), "ExifIFD:SubjectDistance", "2.5"},
        {30, shortValue(5), "ExifIFD:MeteringMode", "5"},
        {31, shortValue(10), "ExifIFD:LightSource", "10"},
        {32, shortValue(16), "ExifIFD:Flash", "16"},
        {33, rationals({50, 1}), "ExifIFD:FocalLength", "50"},
        {36, {'a', 'b', 'c'}, "ExifIFD:MakerNoteUnknownText", "abc"},
        {37,
         {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'e', 'l', 'l', 'o'},
         "ExifIFD:UserComment",
         "hello"},
        {38, {'1', '2', 0}, "ExifIFD:SubSecTime", "12"},
        {39, {'3', '4', '5', 0}, "ExifIFD:SubSecTimeOriginal", "345"},
        {40, {'6', 0}, "ExifIFD:SubSecTimeDigitized", "6"},
        {41, {2, 2, 0, 0}, "GPS:GPSVersionID", "2 2 0 0"},
        {42, {'N', 0}, "GPS:GPSLatitudeRef", "N"},
        {43, rationals({48, 1, 51, 1, 2400, 100}), "GPS:GPSLatitude", "48.8566666666667"},
        {44, {'W', 0}, "GPS:GPSLongitudeRef", "W"},
        {45, rationals({2, 1, 21, 1, 0, 1}), "GPS:GPSLongitude", "2.35"},
        {46, {1}, "GPS:GPSAltitudeRef", "1"},
        {47, rationals({355, 10}), "GPS:GPSAltitude", "35.5"},
        {48, rationals({10, 1, 11, 1, 12, 1}), "GPS:GPSTimeStamp", "10:11:12"},
        {49, {'0', '5', ' ', '0', '7', 0}, "GPS:GPSSatellites", "05 07"},
        {50, {'A', 0}, "GPS:GPSStatus", "A"},
        {51, {'3', 0}, "GPS:GPSMeasureMode", "3"},
        {52, rationals({15, 10}), "GPS:GPSDOP", "1.5"},
        {53, {'K', 0}, "GPS:GPSSpeedRef", "K"},
        {54, rationals({120, 1}), "GPS:GPSSpeed", "120"},
        {55, {'T', 0}, "GPS:GPSTrackRef", "T"},
        {56, rationals({90, 1}), "GPS:GPSTrack", "90"},
        {57, {'M', 0}, "GPS:GPSImgDirectionRef", "M"},
        {58, rationals({180, 1}), "GPS:GPSImgDirection", "180"},
        {59, {'W', 'G', 'S', '-', '8', '4', 0}, "GPS:GPSMapDatum", "WGS-84"},
        {60, {'S', 0}, "GPS:GPSDestLatitudeRef", "S"},
        {61, rationals({33, 1, 52, 1, 0, 1}), "GPS:GPSDestLatitude", "33.8666666666667"},
        {62, {'E', 0}, "GPS:GPSDestLongitudeRef", "E"},
        {63, rationals({151, 1, 12, 1, 0, 1}), "GPS:GPSDestLongitude", "151.2"},
        {64, {'T', 0}, "GPS:GPSDestBearingRef", "T"},
        {65, rationals({45, 1}), "GPS:GPSDestBearing", "45"},
        {66, {'K', 0}, "GPS:GPSDestDistanceRef", "K"},
        {67, rationals({16960, 1}), "GPS:GPSDestDistance", "16960"},
    };
}

/* exiftool -validate: the lines that report errors (warnings are about
 * EXIF tags a save never writes). */
std::string validationErrors(const std::string& path)
{
    const std::string text = run("exiftool -validate -warning -a '" + path + "' 2>&1");
    std::string errors;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find("Error") != std::string::npos && line.find(": 0 Error") == std::string::npos)
            errors += line + "\n";
        else if (line.rfind("Validate", 0) == 0 && line.find("Error") != std::string::npos)
            errors += line + "\n";
    }
    // If exiftool could not run, its output might hold no "Error" at all, so a missing verdict
    // counts as a failure of its own.
    if (text.find("Validate") == std::string::npos)
        errors += "exiftool gave no verdict: " + text;
    return errors;
}

bool fileExists(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f)
        fclose(f);
    return f != nullptr;
}

// Saves every field at once, as plain EXIF and as YCbCr with a YCbCr stamp, and compares what
// exiftool prints with the table in allFields.
TEST(ExifSave, ExiftoolReadsEveryFieldAsGivenAndFindsNoError)
{
    const struct {
        const char* name;
        int code;
        uint32_t optionFlags;
    } kCases[] = {
        {"exif", FMT_EXIF, 0},
        {"exif_ycc_stamp_ycc", FMT_EXIF_YCC, SAVE_STAMP_YCBCR},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        Comments comments;
        comments.text(COMMENT_ARTIST, "An Artist");
        comments.text(COMMENT_MAKE, "Make");
        const std::vector<Field> fields = allFields();
        for (const Field& f : fields)
            comments.put(f.slot, f.bytes);
        SourceBitmap page(40, 30, 24, PIXEL_BGR, 3);
        SourceBitmap stamp(10, 8, 24, PIXEL_BGR, 4);
        SaveCall call;
        call.formatCode = c.code;
        call.optionFlags = c.optionFlags;
        // The call holds pointers to the table and the stamp descriptor, so comments and stamp
        // must outlive saveBitmap.
        call.comments = &comments.table;
        call.stamp = &stamp.desc;
        int stored = 0;
        ASSERT_EQ(saveBitmap(file.path, page, call, &stored), 1);
        EXPECT_EQ(stored, FMT_TIFF); /* the stamp's stored code, 3 also for YCbCr */

        // Not const, because operator[] inserts an empty string for a missing tag; that then
        // differs from the expected value and fails under the tag's name.
        std::map<std::string, std::string> values = exiftoolValues(file.path);
        for (const Field& f : fields)
            EXPECT_EQ(values[f.name], f.value) << f.name;
        // No slot was filled for this tag; the save writes the version itself.
        EXPECT_EQ(values["ExifIFD:ExifVersion"], "0110");
        EXPECT_EQ(validationErrors(file.path), "");
        EXPECT_EQ(tiffToolComplaints(file.path), "");
    }
}

/* Both pages decode in libtiff and in fltLoad; YCbCr pages keep their
 * pixels within the 4:2:2 chroma average. */
TEST(ExifSave, PageAndStampReadBackInLibtiffAndFltLoad)
{
    const struct {
        const char* name;
        int code;
        uint32_t optionFlags;
        int bits;
        int colorOrder;
        PixelKind kind;
        // TIFF photometric codes: 1 is black-is-zero, 2 RGB, 3 palette and 6 YCbCr. Page and stamp
        // have separate codes because the format code chooses YCbCr for the page and
        // SAVE_STAMP_YCBCR chooses it for the stamp.
        int pagePhotometric;
        int stampPhotometric;
    } kCases[] = {
        {"rgb_rgb", FMT_EXIF, 0, 24, PIXEL_BGR, KIND_COLOR, 2, 2},
        {"rgb_ycc", FMT_EXIF, SAVE_STAMP_YCBCR, 24, PIXEL_BGR, KIND_COLOR, 2, 6},
        {"ycc_rgb", FMT_EXIF_YCC, 0, 24, PIXEL_BGR, KIND_COLOR, 6, 2},
        {"ycc_ycc", FMT_EXIF_YCC, SAVE_STAMP_YCBCR, 24, PIXEL_BGR, KIND_COLOR, 6, 6},
        {"rgba", FMT_EXIF, 0, 32, PIXEL_RGB, KIND_COLOR, 2, 2},
        {"grey16", FMT_EXIF, 0, 16, PIXEL_GRAY, KIND_GREY16, 1, 1},
        {"palette4", FMT_EXIF, 0, 4, PIXEL_BGR, KIND_COLOR, 3, 3},
        {"bilevel", FMT_EXIF, 0, 1, PIXEL_BGR, KIND_COLOR, 1, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        // With odd widths of 33 and 9, the last column has no partner in a 4:2:2 pair, and the
        // 1-bit and 4-bit rows end in a partly used byte.
        SourceBitmap page(33, 21, c.bits, c.colorOrder, 5);
        SourceBitmap stamp(9, 7, c.bits, c.colorOrder, 6);
        SaveCall call;
        call.formatCode = c.code;
        call.optionFlags = c.optionFlags;
        call.stamp = &stamp.desc;
        ASSERT_EQ(saveBitmap(file.path, page, call), 1);
        const SourceBitmap* sources[2] = {&page, &stamp};
        const int photometrics[2] = {c.pagePhotometric, c.stampPhotometric};
        // The arrays count from 0 and TIFF pages from 1: page 1 is the bitmap and page 2 the
        // stamp.
        for (int p = 0; p < 2; p++) {
            SCOPED_TRACE(p + 1);
            const BitmapDesc& d = sources[p]->desc;
            // 4:2:2 shares chroma between horizontal neighbours, so a YCbCr page is compared with
            // source pixels averaged in the same way. Other pages are compared with the source
            // itself.
            const std::vector<uint32_t> expected =
                photometrics[p] == 6 ? chromaAveraged(sources[p]->pixels, d.width, d.height)
                                     : sources[p]->pixels;
            // Converting RGB to YCbCr and back rounds, so those pages are allowed a difference of
            // 3. The others must match exactly.
            const int tolerance = photometrics[p] == 6 ? 3 : 0;
            // libtiff reads the page first as an independent reference, so a fault in the writer
            // shows here even if the filter's own reader would share it.
            ReadBack oracle = libtiffReadPage(file.path, p + 1, c.kind);
            ASSERT_TRUE(oracle.ok) << oracle.error;
            EXPECT_EQ(oracle.pages, 2);
            EXPECT_EQ(oracle.photometric, photometrics[p]);
            EXPECT_EQ(comparePixels(expected, oracle.pixels, d.width, c.kind, tolerance), "");
            ReadBack ours = filterReadPage(file.path, p + 1, c.kind);
            ASSERT_TRUE(ours.ok) << ours.error;
            EXPECT_EQ(comparePixels(expected, ours.pixels, d.width, c.kind, tolerance), "");
        }
        /* Neither page has NewSubfileType; only page 1 the sub-IFDs. */
        const std::string dump = run("tiffdump '" + file.path + "' 2>&1");
        EXPECT_EQ(dump.find("SubFileType"), std::string::npos) << dump;
        size_t exifLinks = 0;
        // Counts the occurrences of the EXIF sub-IFD tag in the dump. One is expected although
        // this call passes no comment table, so the link does not depend on comments; a second
        // would mean that the stamp page has one too.
        for (size_t at = dump.find("34665"); at != std::string::npos;
             at = dump.find("34665", at + 1))
            exifLinks++;
        EXPECT_EQ(exifLinks, 1u) << dump;
    }
}

/* Lengths other than a field's own are dropped; no GPS value means no
 * GPSInfo entry; short texts and MakerNotes sit in their entries. */
TEST(ExifSave, FieldsOfAnotherLengthAreLeftOut)
{
    TempFile file;
    Comments comments;
    // 19 bytes instead of the 20 of a date with its zero.
    comments.put(22, std::vector<uint8_t>(kDate, kDate + 19)); /* no terminating zero */
    comments.put(30, {5, 0, 0});                               /* a SHORT of 3 bytes */
    comments.put(46, {0, 0});                                  /* GPSAltitudeRef of 2 */
    comments.put(36, {'a', 'b', 'c', 'd', 'e', 'f', 'g'});     /* MakerNote out of line */
    SourceBitmap page(8, 4, 8, PIXEL_BGR, 7);
    SaveCall call;
    call.formatCode = FMT_EXIF;
    call.comments = &comments.table;
    ASSERT_EQ(saveBitmap(file.path, page, call), 1);
    std::map<std::string, std::string> values = exiftoolValues(file.path);
    // count() is used because operator[] would add the key and could not tell a missing tag from
    // an empty one.
    EXPECT_EQ(values.count("ExifIFD:DateTimeOriginal"), 0u);
    EXPECT_EQ(values.count("ExifIFD:MeteringMode"), 0u);
    EXPECT_EQ(values.count("GPS:GPSAltitudeRef"), 0u);
    EXPECT_EQ(values["ExifIFD:MakerNoteUnknownText"], "abcdefg");
    EXPECT_EQ(values["ExifIFD:ExifVersion"], "0110");
    const std::string dump = run("tiffdump '" + file.path + "' 2>&1");
    // 34853 is the GPS sub-IFD tag. The altitude reference was the only GPS slot filled and it was
    // dropped, so the link must be missing too.
    EXPECT_EQ(dump.find("34853"), std::string::npos) << dump;
    EXPECT_EQ(validationErrors(file.path), "");
}

// Each row breaks one rule for EXIF saves: no appending, whether by flag or by a page number above
// 1, no view layout that is turned or flipped, and no YCbCr stamp from 8-bit pixels. The exact
// result code is checked, then the state of the file.
TEST(ExifSave, RefusalsLeaveNoFileOrTheOldFileUntouched)
{
    const struct {
        const char* name;
        int code;
        int bits;
        uint32_t optionFlags;
        uint32_t saveFlags;
        int pageNumber;
        int viewLayout;
        bool withStamp;
        bool existing;
        FilterResult expected;
    } kCases[] = {
        {"append_by_flag", FMT_EXIF, 24, 0, SAVE_APPEND, 1, VIEW_TOP_LEFT, true, true,
         FLT_BAD_REQUEST},
        {"append_by_page", FMT_EXIF, 24, 0, 0, 2, VIEW_TOP_LEFT, false, true, FLT_BAD_REQUEST},
        {"right_top", FMT_EXIF, 24, 0, 0, 1, VIEW_RIGHT_TOP, false, false, FLT_BAD_REQUEST},
        {"left_bottom", FMT_EXIF_YCC, 24, 0, 0, 1, VIEW_LEFT_BOTTOM, true, false, FLT_BAD_REQUEST},
        {"ycc_stamp_at_8_bits", FMT_EXIF, 8, SAVE_STAMP_YCBCR, 0, 1, VIEW_TOP_LEFT, true, false,
         FLT_BAD_BITS_PER_PIXEL},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        // A minimal little-endian TIFF of 14 bytes: an 8-byte header pointing to offset 8, then a
        // directory with 0 entries and a next offset of 0. The append rows thus start from a file
        // that already has a TIFF header.
        const std::vector<uint8_t> old = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (c.existing) {
            ASSERT_TRUE(file.write(old));
        }
        SourceBitmap page(6, 5, c.bits, PIXEL_BGR, 8);
        page.desc.viewLayout = c.viewLayout;
        SourceBitmap stamp(3, 2, c.bits, PIXEL_BGR, 9);
        SaveCall call;
        call.formatCode = c.code;
        call.bitsPerPixel = c.bits;
        call.optionFlags = c.optionFlags;
        call.saveFlags = c.saveFlags;
        call.pageNumber = c.pageNumber;
        call.stamp = c.withStamp ? &stamp.desc : nullptr;
        EXPECT_EQ(saveBitmap(file.path, page, call), c.expected);
        // An existing file must keep its bytes exactly, not merely remain present; otherwise the
        // refusal must not have created one.
        if (c.existing)
            EXPECT_EQ(readFileBytes(file.path), old);
        else
            EXPECT_FALSE(fileExists(file.path));
    }
}

/* Without a stamp the file has the one EXIF page. */
TEST(ExifSave, NoStampMeansOnePage)
{
    TempFile file;
    SourceBitmap page(5, 3, 8, PIXEL_BGR, 10);
    SaveCall call;
    call.formatCode = FMT_EXIF;
    ASSERT_EQ(saveBitmap(file.path, page, call), 1);
    ReadBack oracle = libtiffReadPage(file.path, 1, KIND_COLOR);
    ASSERT_TRUE(oracle.ok) << oracle.error;
    EXPECT_EQ(oracle.pages, 1);
    EXPECT_EQ(validationErrors(file.path), "");
}

/* fltComment reads every slot back exactly as it was given, on page 1;
 * the stamp page carries the page's texts but no EXIF item. */
FilterResult askComment(const std::string& path, uint32_t slot, int page,
                        std::vector<uint8_t>* bytes)
{
    // Being static, the request survives between calls and is cleared each time. For the same
    // reason this helper cannot be used from two threads at once.
    static CommentRequest request; /* host fields: keep it off the stack */
    memset(&request, 0, sizeof request);
    // Restores the full 4096 bytes, since the last call shrank the vector, and fills them with
    // 0xEE so that bytes counted in the result but not written do not pass as zeros.
    bytes->assign(4096, 0xEE);
    request.fileName = path.c_str();
    request.commentIndex = slot;
    request.buffer = bytes->data();
    request.bufferSize = (uint32_t)bytes->size();
    request.options.pageNumber = page;
    request.format = FMT_TIFF;
    const FilterResult r = fltComment(&request);
    // A positive result is the number of bytes delivered. Zero or a negative error code leaves the
    // vector empty.
    bytes->resize(r > 0 ? (size_t)r : 0);
    return r;
}

TEST(ExifSave, FltCommentReadsEverySlotBackAsGiven)
{
    TempFile file;
    Comments comments;
    comments.text(COMMENT_SOFTWARE, "vxtiff");
    const std::vector<Field> fields = allFields();
    for (const Field& f : fields)
        comments.put(f.slot, f.bytes);
    SourceBitmap page(12, 9, 24, PIXEL_BGR, 11);
    SourceBitmap stamp(4, 3, 24, PIXEL_BGR, 12);
    SaveCall call;
    call.formatCode = FMT_EXIF;
    call.comments = &comments.table;
    call.stamp = &stamp.desc;
    ASSERT_EQ(saveBitmap(file.path, page, call), 1);
    std::vector<uint8_t> bytes;
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        // The result must equal the stored length, terminating zero included where the field has
        // one: the dates give 20, the 3-byte MakerNote 3.
        EXPECT_EQ(askComment(file.path, (uint32_t)f.slot, 1, &bytes), (FilterResult)f.bytes.size());
        EXPECT_EQ(bytes, f.bytes);
        EXPECT_EQ(askComment(file.path, (uint32_t)f.slot, 2, &bytes), 0);
    }
    // Slot 21 is the EXIF version, which no comment set; it comes back as four characters without
    // a terminating zero.
    EXPECT_EQ(askComment(file.path, 21, 1, &bytes), 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0110");
    for (int p = 1; p <= 2; p++) {
        EXPECT_EQ(askComment(file.path, COMMENT_SOFTWARE, p, &bytes), 7);
        // The explicit length 7 takes in the terminating zero, which fltComment returns as part of
        // the text.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("vxtiff", 7));
    }
}

/* The sub-IFDs byte for byte: an EXIF sub-IFD of ExifVersion alone is 18
 * bytes; a GPS sub-IFD of a position alone has four entries and 48 value
 * bytes; a 3-byte MakerNote stands in its entry. */
TEST(ExifSave, SubIfdLayout)
{
    TempFile file;
    Comments comments;
    comments.put(42, {'N', 0});
    comments.put(43, rationals({1, 1, 2, 1, 3, 1}));
    comments.put(44, {'E', 0});
    comments.put(45, rationals({4, 1, 5, 1, 6, 1}));
    SourceBitmap page(4, 2, 8, PIXEL_BGR, 13);
    SaveCall call;
    call.formatCode = FMT_EXIF;
    call.comments = &comments.table;
    ASSERT_EQ(saveBitmap(file.path, page, call), 1);
    const std::vector<uint8_t> b = readFileBytes(file.path);
    // Little-endian reads at a byte offset. The shift binds tighter than the |, so the second byte
    // is the high one.
    auto u16 = [&](size_t at) { return (uint32_t)(b[at] | b[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The first directory is taken to start right after the 8-byte header: the entry count is at 8
    // and entry i at 10 + 12 * i, with its value or offset 8 bytes into the entry.
    const uint32_t entries = u16(8);
    uint32_t exif = 0, gps = 0;
    for (uint32_t i = 0; i < entries; i++) {
        if (u16(10 + 12 * i) == 34665)
            exif = u32(10 + 12 * i + 8);
        if (u16(10 + 12 * i) == 34853)
            gps = u32(10 + 12 * i + 8);
    }
    // Stops here if the link is missing, since the checks below would otherwise read from the
    // file's header.
    ASSERT_NE(exif, 0u);
    // TIFF requires directories to begin on an even offset.
    ASSERT_EQ(exif % 2, 0u);
    EXPECT_EQ(u16(exif), 1u);
    EXPECT_EQ(u16(exif + 2), 36864u);
    EXPECT_EQ(u16(exif + 4), 7u); /* UNDEFINED */
    EXPECT_EQ(u32(exif + 6), 4u);
    // Four bytes fit into the entry's own value field, at exif + 2 + 8, so no offset is involved.
    EXPECT_EQ(std::string(b.begin() + exif + 10, b.begin() + exif + 14), "0110");
    EXPECT_EQ(u32(exif + 14), 0u);
    // The EXIF directory takes 2 bytes of count, 12 of its one entry and 4 of next offset, so the
    // GPS directory follows directly at + 18.
    EXPECT_EQ(gps, exif + 18);
    EXPECT_EQ(u16(gps), 4u);
    EXPECT_EQ(u32(gps + 2 + 48), 0u);
    // Values begin after the count, four entries of 12 bytes and the next offset: gps + 54.
    const uint32_t values = gps + 2 + 48 + 4;
    // Entries are sorted by tag, so latitude is entry 1 at + 12 and longitude entry 3 at + 36. The
    // two references between them are short enough to sit in their entries and take no value
    // bytes.
    EXPECT_EQ(u32(gps + 2 + 12 + 8), values);      /* GPSLatitude */
    EXPECT_EQ(u32(gps + 2 + 36 + 8), values + 24); /* GPSLongitude */
    // The third rational starts 16 bytes into each group of 24, so its numerator is the seconds: 3
    // for the latitude and 6 for the longitude.
    EXPECT_EQ(u32(values + 16), 3u);
    EXPECT_EQ(u32(values + 24 + 16), 6u);
}

/* A length beyond anything a saved value may take is passed over without
 * a byte of it read, however large the host says it is. */
TEST(ExifSave, AnOversizedLengthIsNeverRead)
{
    // The first length past the limit, the largest positive 32-bit signed value, and a value that
    // would be -1 if read as signed.
    const uint32_t kLengths[] = {SAVE_MAX_VALUE_BYTES + 1, 0x7FFFFFFFu, 0xFFFFFFFFu};
    for (uint32_t length : kLengths) {
        SCOPED_TRACE(length);
        TempFile file;
        Comments comments;
        comments.put(36, {'x'}); /* MakerNote of free length */
        // Overwrites the length that put just stored, so this must come after it. The buffer
        // behind it has a single byte, and reading by the claimed length would run past its end.
        comments.table.length[36] = length;
        comments.put(59, {'y', 0}); /* GPSMapDatum */
        comments.table.length[59] = length;
        SourceBitmap page(4, 2, 8, PIXEL_BGR, 14);
        SaveCall call;
        call.formatCode = FMT_EXIF;
        call.comments = &comments.table;
        ASSERT_EQ(saveBitmap(file.path, page, call), 1);
        std::vector<uint8_t> bytes;
        // The save still succeeds; the two fields are simply absent when asked for.
        EXPECT_EQ(askComment(file.path, 36, 1, &bytes), 0);
        EXPECT_EQ(askComment(file.path, 59, 1, &bytes), 0);
        EXPECT_EQ(tiffToolComplaints(file.path), "");
    }
}

/* A stamp the host cannot deliver fails the save, and leaves page 1 a
 * complete one-page file; nothing stays allocated. */
TEST(ExifSave, AFailingStampLeavesACompletePageOne)
{
    TempFile file;
    SourceBitmap page(6, 4, 24, PIXEL_BGR, 15);
    SourceBitmap stamp(3, 2, 24, PIXEL_BGR, 16);
    // A width of 0 makes the stamp unusable. Unlike the refusals above, this failure does not
    // remove the file: the page has been written by then and must remain readable.
    stamp.desc.width = 0;
    SaveCall call;
    call.formatCode = FMT_EXIF;
    call.stamp = &stamp.desc;
    // Taken after the bitmaps are built and just before the save, so the comparison covers the
    // save alone.
    const HostSnapshot before = takeHostSnapshot();
    EXPECT_NE(saveBitmap(file.path, page, call), 1);
    EXPECT_TRUE(hostUnchangedSince(before));
    stamp.desc.width = 3;
    ReadBack oracle = libtiffReadPage(file.path, 1, KIND_COLOR);
    ASSERT_TRUE(oracle.ok) << oracle.error;
    EXPECT_EQ(oracle.pages, 1);
    EXPECT_EQ(comparePixels(page.pixels, oracle.pixels, 6, KIND_COLOR, 0), "");
}

} // namespace
