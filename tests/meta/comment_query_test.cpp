// fltComment: comment items of a page and of its EXIF and GPS sub-IFDs, from
// files built in code (every kind, both byte orders, malformed tables) and
// from files whose EXIF and GPS fields exiftool wrote (checked against what
// exiftool reads back).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "meta/comment_slots.h"
#include "reader/tiff_names.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "vxtiff.h"

namespace {

// Filler for answer buffers. A position that still holds 0xA5 after a call was not written, which
// is how the tests catch a query that stores more than the size it was given.
constexpr uint8_t kUntouched = 0xA5;
// The real size of an answer buffer, whatever size a request claims. A test may claim less, but a
// larger bufferBytes would describe memory the vector does not have.
constexpr uint32_t kAnyBuffer = 256;

// The outcome of one query. result is the item's size in bytes when positive, 0 when there is
// nothing to tell, or an FLT_ code.
struct CommentAnswer {
    FilterResult result = 0;
    std::vector<uint8_t> data;  /* the whole buffer, kUntouched where not written */
};

// Runs one query on a freshly filled buffer. bufferBytes goes into the request but does not size
// the vector, so a test can claim 3 bytes and then look at byte 3 for an overrun. With wantBuffer
// false the request carries a null buffer, which asks for the size alone.
CommentAnswer getComment(const std::string& path, uint32_t index, int page = 1,
                         uint32_t bufferBytes = kAnyBuffer, int32_t format = FMT_TIFF,
                         bool wantBuffer = true) {
    CommentAnswer answer;
    answer.data.assign(kAnyBuffer, kUntouched);
    static CommentRequest request;  /* large: keep it off the test's stack */
    // The request is static and keeps what the previous call left in it, so it must be cleared
    // before the fields are set. Sharing it also means that getComment cannot run on two threads
    // at once.
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.commentIndex = index;
    request.buffer = wantBuffer ? answer.data.data() : nullptr;
    request.bufferSize = bufferBytes;
    request.options.pageNumber = page;
    request.format = format;
    answer.result = fltComment(&request);
    return answer;
}

// Compared with a whole answer buffer, this proves that a refused query wrote nothing at all, not
// even a partial value.
std::vector<uint8_t> untouched() { return std::vector<uint8_t>(kAnyBuffer, kUntouched); }

// Puts a number together byte by byte, so the result does not depend on the host's own order. The
// bytes 00 00 00 FA give 250 for 'M', where the first byte is shifted by 24; any other order value
// reads them low byte first. The caller must leave four bytes from at.
uint32_t fileU32(const std::vector<uint8_t>& data, size_t at, char order) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int shift = order == 'M' ? 8 * (3 - i) : 8 * i;
        // Without the cast the byte would be promoted to int, and shifting 0x80 or more by 24
        // would run into the sign bit.
        v |= (uint32_t)data[at + i] << shift;
    }
    return v;
}

// An IFD opens with a two-byte entry count in the file's order; ifd is its byte offset in the
// file.
uint32_t readEntryCount(const std::vector<uint8_t>& bytes, char order, uint32_t ifd) {
    return order == 'M' ? (uint32_t)bytes[ifd] << 8 | bytes[ifd + 1] : (uint32_t)bytes[ifd + 1] << 8 | bytes[ifd];
}

/* Sets the value field of the entry `tag` in the IFD at `ifd`. */
void patchField(std::vector<uint8_t>& bytes, char order, uint32_t ifd, uint16_t tag, uint32_t field) {
    uint32_t entries = readEntryCount(bytes, order, ifd);
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes each and follow the two-byte count, so entry 3 starts 38 bytes into
        // the IFD. Within an entry the tag is at 0, the type at 2, the count at 4 and the value
        // field at 8.
        size_t at = ifd + 2 + 12 * i;
        uint32_t here = order == 'M' ? (uint32_t)bytes[at] << 8 | bytes[at + 1] : (uint32_t)bytes[at + 1] << 8 | bytes[at];
        if (here != tag) continue;
        for (int b = 0; b < 4; ++b) {
            int shift = order == 'M' ? 8 * (3 - b) : 8 * b;
            // All four bytes are written as one 32-bit number. That suits an offset; a big-endian
            // SHORT would have to sit in the first two bytes of the field instead.
            bytes[at + 8 + b] = (uint8_t)(field >> shift);
        }
        return;
    }
    // A missing tag fails the test without stopping it, and the bytes stay as they were.
    ADD_FAILURE() << "no tag " << tag;
}

/* A page with its EXIF and GPS sub-IFDs, laid out as builder pages 1 and 2
 * outside the chain; page 3 is a second page of the chain. */
enum SubIfdPointer { kPointerToExif, kPointerToMainIfd, kPointerIntoMainIfd, kPointerPastFile };

// Builds the file in two passes. IFD offsets are known only after build(), so both sub-IFD
// pointers start as 0 and are patched afterwards. exifPointer chooses where the EXIF pointer leads
// and exifPointerType what type its entry claims, while the rest of the content stays the same.
std::vector<uint8_t> exifFile(char order, SubIfdPointer exifPointer = kPointerToExif,
                              uint16_t exifPointerType = kTiffLong) {
    TiffBuilder tiff(order);
    tiff.addPage()
        .shorts(TAG_IMAGE_WIDTH, {4})
        .ascii(TAG_ARTIST, "abcd")                                            /* 5 bytes, out of line */
        .ascii(TAG_MAKE, "abc")                                               /* 4 bytes, in the entry */
        .bytes(TAG_MODEL, kTiffAscii, {'x', 'y', 'z'})                        /* 3 bytes, no zero */
        .bytes(TAG_SOFTWARE, kTiffUndefined, {'n', 'o', ' ', 'z', 'e', 'r', 'o', '!'})
        .shorts(TAG_DOCUMENT_NAME, {7})                                       /* wrong type for text */
        .rawEntry(TAG_HOST_COMPUTER, kTiffAscii, 0x40000000u, 8)              /* count past the file */
        .rawEntry(TAG_PAGE_NAME, kTiffAscii, 6, 0x7FFFFFF0u)                  /* offset past the file */
        .rawEntry(TAG_EXIF_IFD, exifPointerType, 1, 0)
        .rawEntry(TAG_GPS_IFD, kTiffLong, 1, 0)
        .nextIfdToPage(3);
    // The two broken rationals are chosen to wrap in 32 bits: 0x20000001 values of 8 bytes are
    // 0x100000008 bytes, which would be cut to a harmless 8, and offset 0xFFFFFFFC plus 8 would
    // become 4. A bounds check done in 32 bits would accept both.
    tiff.addPage()  /* the EXIF sub-IFD */
        .rationals(33434, {{1, 250}})                                         /* ExposureTime */
        .bytes(36864, kTiffUndefined, {'0', '2', '3', '0'})                   /* ExifVersion */
        .shorts(37377, {5})                                                   /* ShutterSpeedValue as SHORT */
        .shorts(37383, {2})                                                   /* MeteringMode */
        .shorts(37384, {3, 4, 5})                                             /* LightSource, out of line */
        .rawEntry(37386, kTiffRational, 0x20000001u, 8)                       /* 8n beyond 32 bits */
        .rawEntry(37378, kTiffRational, 1, 0xFFFFFFFCu)                       /* offset past the file */
        .nextIfd(0);
    // The latitude is 48 degrees, 51 minutes and 29.99 seconds, three rationals of 8 bytes, hence
    // the 24 bytes the tests expect.
    tiff.addPage()  /* the GPS sub-IFD */
        .bytes(0, kTiffByte, {2, 3, 0, 0})                                    /* GPSVersionID */
        .ascii(1, "N")
        .rationals(2, {{48, 1}, {51, 1}, {2999, 100}})
        .nextIfd(0);
    // The artist here is 11 characters and a zero, 12 bytes against 5 on the first page, so the
    // size alone tells which page answered.
    tiff.addPage().shorts(TAG_IMAGE_WIDTH, {5}).ascii(TAG_ARTIST, "second page").nextIfd(0);
    tiff.padEnd(64);
    std::vector<uint8_t> bytes = tiff.build();
    std::vector<uint32_t> ifds = tiff.ifdOffsets();
    // The GPS pointer is correct whatever is asked for EXIF; the malformed-pointer test relies on
    // this to show that one bad sub-IFD does not spoil the other.
    patchField(bytes, order, ifds[0], TAG_GPS_IFD, ifds[2]);
    uint32_t exif = ifds[1];
    if (exifPointer == kPointerToMainIfd) exif = ifds[0];
    // This lands on the entry at index 3, 38 bytes into the page's own IFD. Comparing the pointer
    // with the IFD's start alone would not notice it.
    if (exifPointer == kPointerIntoMainIfd) exif = ifds[0] + 2 + 12 * 3;
    // The offset itself is inside the file, but the two-byte entry count that should start there
    // is not.
    if (exifPointer == kPointerPastFile) exif = (uint32_t)bytes.size() - 1;
    patchField(bytes, order, ifds[0], TAG_EXIF_IFD, exif);
    return bytes;
}


TEST(CommentQuery, EveryKindInBothByteOrders) {
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(order == 'I' ? "II" : "MM");
        TempFile file;
        ASSERT_TRUE(file.write(exifFile(order)));
        // Taken once the file is written, so the comparison at the end of the pass covers the
        // queries alone.
        HostSnapshot before = takeHostSnapshot();

        // Text: the full size whatever the buffer; a small buffer gets its
        // size and nothing more; bytes are delivered as stored.
        EXPECT_EQ(5, getComment(file.path, 0, 1, 0, FMT_TIFF, false).result);
        CommentAnswer artist = getComment(file.path, 0, 1, 3);
        EXPECT_EQ(5, artist.result);
        EXPECT_EQ(0, memcmp(artist.data.data(), "abc", 3));
        EXPECT_EQ(kUntouched, artist.data[3]);
        CommentAnswer make = getComment(file.path, 5);
        // Four bytes are "abc" and its zero, the most that fits in an entry's value field, so this
        // text is read from the entry and not from an offset.
        EXPECT_EQ(4, make.result);
        EXPECT_EQ(0, memcmp(make.data.data(), "abc", 4));
        CommentAnswer model = getComment(file.path, 6);
        EXPECT_EQ(3, model.result);
        EXPECT_EQ(0, memcmp(model.data.data(), "xyz", 3));
        EXPECT_EQ(kUntouched, model.data[3]);
        CommentAnswer software = getComment(file.path, 9);  /* UNDEFINED, no terminating zero */
        EXPECT_EQ(8, software.result);
        EXPECT_EQ(0, memcmp(software.data.data(), "no zero!", 8));
        EXPECT_EQ(kUntouched, software.data[8]);
        // The entry holds one SHORT where text is expected. A size query still answers 1, the
        // entry's count as one-byte characters; the wrong type is reported only when the data is
        // asked for.
        EXPECT_EQ(1, getComment(file.path, 7, 1, 0, FMT_TIFF, false).result);
        EXPECT_EQ(FLT_BAD_FIELD_TYPE, getComment(file.path, 7).result);

        // EXIF: rationals in the file's byte order, SHORT in host order.
        CommentAnswer exposure = getComment(file.path, COMMENT_SLOT_EXPOSURE_TIME);
        EXPECT_EQ(8, exposure.result);
        EXPECT_EQ(1u, fileU32(exposure.data, 0, order));
        EXPECT_EQ(250u, fileU32(exposure.data, 4, order));
        EXPECT_EQ(kUntouched, exposure.data[8]);
        CommentAnswer metering = getComment(file.path, COMMENT_SLOT_METERING_MODE);
        EXPECT_EQ(2, metering.result);
        // The low byte comes first for both file orders: a SHORT is converted to host order,
        // unlike the rationals above, which keep the file's order. The check assumes a
        // little-endian host.
        EXPECT_EQ(2, metering.data[0]);
        EXPECT_EQ(0, metering.data[1]);
        EXPECT_EQ(kUntouched, metering.data[2]);
        // Three SHORTs are stored but one is reported, so the size is 2 and not 6. The one-byte
        // buffer then receives the low byte of that value, 3, and nothing behind it.
        CommentAnswer light = getComment(file.path, 31, 1, 1);  /* first of 3 values, 1-byte buffer */
        EXPECT_EQ(2, light.result);
        EXPECT_EQ(3, light.data[0]);
        EXPECT_EQ(kUntouched, light.data[1]);
        CommentAnswer version = getComment(file.path, COMMENT_SLOT_EXIF_VERSION);
        EXPECT_EQ(4, version.result);
        EXPECT_EQ(0, memcmp(version.data.data(), "0230", 4));
        // Same rule as for text: one value counts as one 8-byte rational in the size query
        // although a SHORT is stored, and the data query refuses the type.
        EXPECT_EQ(8, getComment(file.path, COMMENT_SLOT_SHUTTER_SPEED, 1, 0, FMT_TIFF, false).result);
        EXPECT_EQ(FLT_BAD_FIELD_TYPE, getComment(file.path, COMMENT_SLOT_SHUTTER_SPEED).result);
        EXPECT_EQ(0, getComment(file.path, COMMENT_SLOT_DATE_ORIGINAL).result);  /* absent */

        // GPS: tag 0 is an item like any other.
        CommentAnswer gpsVersion = getComment(file.path, COMMENT_SLOT_GPS_VERSION);
        EXPECT_EQ(4, gpsVersion.result);
        EXPECT_EQ((std::vector<uint8_t>{2, 3, 0, 0}), std::vector<uint8_t>(gpsVersion.data.begin(), gpsVersion.data.begin() + 4));
        CommentAnswer ref = getComment(file.path, COMMENT_SLOT_GPS_LATITUDE_REF);
        EXPECT_EQ(2, ref.result);
        EXPECT_EQ(0, memcmp(ref.data.data(), "N", 2));
        CommentAnswer latitude = getComment(file.path, COMMENT_SLOT_GPS_LATITUDE);
        EXPECT_EQ(24, latitude.result);
        EXPECT_EQ(2999u, fileU32(latitude.data, 16, order));
        EXPECT_EQ(100u, fileU32(latitude.data, 20, order));

        // Values the file cannot hold are refused before anything is told.
        for (uint32_t index : {4u, 8u, 33u, 25u}) {
            // Both forms of the query must fail. A size could be worked out from the count alone,
            // but it would promise bytes the file does not have, so here, unlike with a wrong
            // type, the size query is refused too.
            for (bool wantBuffer : {true, false}) {
                CommentAnswer refused = getComment(file.path, index, 1, kAnyBuffer, FMT_TIFF, wantBuffer);
                EXPECT_EQ(FLT_READ_FAILED, refused.result) << index;
                EXPECT_EQ(untouched(), refused.data) << index;
            }
        }

        // Pages: page 2 has its own items and no sub-IFDs; past the chain's
        // end the last page answers.
        EXPECT_EQ(12, getComment(file.path, 0, 2).result);
        // The chain has two pages, so page 3 gets the second page's 12 bytes rather than an error.
        EXPECT_EQ(12, getComment(file.path, 0, 3).result);
        // Page 2 has no sub-IFD pointers. A size of 8 here would mean that the first page's EXIF
        // data had leaked into the answer.
        EXPECT_EQ(0, getComment(file.path, COMMENT_SLOT_EXPOSURE_TIME, 2).result);
        EXPECT_EQ(0, getComment(file.path, COMMENT_SLOT_GPS_LATITUDE, 2).result);
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

// Fixes the order of the checks: first the slot number, then the format code, then opening the
// file. Several requests are wrong in two ways at once, and the code that comes back shows which
// check ran first.
TEST(CommentQuery, RequestsThatDoNotApply) {
    TempFile file;
    ASSERT_TRUE(file.write(exifFile('I')));
    // Slots that name nothing are refused before the format code is looked at.
    for (uint32_t index : {10u, 15u, 20u, 68u, 0xFFFFFFFFu})
        EXPECT_EQ(FLT_BAD_REQUEST, getComment(file.path, index, 1, kAnyBuffer, 10).result) << index;
    // These slots are valid but the file has no such items, so they give 0 and not
    // FLT_BAD_REQUEST.
    for (uint32_t index : {40u, 50u, 67u}) EXPECT_EQ(0, getComment(file.path, index).result) << index;
    // A format code not ours answers 0 without opening the file.
    EXPECT_EQ(0, getComment("/nonexistent/file.tif", 0, 1, kAnyBuffer, 10).result);
    // The same missing path with a format that is handled does reach the open, which shows that
    // the 0 above came from the format code.
    EXPECT_EQ(FLT_OPEN_FAILED, getComment("/nonexistent/file.tif", 0).result);
    for (int32_t format : {FMT_TIFF_LZW, FMT_TIFF_G4, FMT_EXIF, FMT_EXIF_YCC})
        EXPECT_EQ(5, getComment(file.path, 0, 1, kAnyBuffer, format).result) << format;

    TempFile notTiff;
    ASSERT_TRUE(notTiff.write({'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0}));
    // A file without a TIFF header counts as having no comment: 0, not an error.
    EXPECT_EQ(0, getComment(notTiff.path, 0).result);
}

// A pointer of the wrong type is treated as if there were no sub-IFD and gives 0, although its
// offset is good. A LONG pointer that leads somewhere impossible gives an error instead.
TEST(CommentQuery, MalformedSubIfdPointersGiveClearCodes) {
    struct Case {
        const char* name;
        SubIfdPointer pointer;
        uint16_t pointerType;
        FilterResult expected;
    } cases[] = {
        {"pointer typed IFD, not LONG", kPointerToExif, 13, 0},
        {"pointer to the page's own IFD", kPointerToMainIfd, kTiffLong, FLT_INVALID_FILE},
        {"pointer into the page's entries", kPointerIntoMainIfd, kTiffLong, FLT_INVALID_FILE},
        {"pointer to the file's last byte", kPointerPastFile, kTiffLong, FLT_READ_FAILED},
    };
    for (char order : {'I', 'M'}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (order == 'I' ? " II" : " MM"));
            TempFile file;
            ASSERT_TRUE(file.write(exifFile(order, c.pointer, c.pointerType)));
            HostSnapshot before = takeHostSnapshot();
            // Slot 40 is not in the EXIF sub-IFD at all and gives 0 with a good pointer. Here it
            // must give the pointer's error like the others, because without a readable table
            // nobody can say that the item is absent.
            for (uint32_t index : {21u, 30u, 34u, 40u}) {
                CommentAnswer answer = getComment(file.path, index);
                EXPECT_EQ(c.expected, answer.result) << index;
                EXPECT_EQ(untouched(), answer.data) << index;
            }
            // The page's own items and its GPS sub-IFD still answer.
            EXPECT_EQ(5, getComment(file.path, 0).result);
            EXPECT_EQ(24, getComment(file.path, COMMENT_SLOT_GPS_LATITUDE).result);
            EXPECT_TRUE(hostUnchangedSince(before));
        }
    }
}

TEST(CommentQuery, ChainsThatLoopOrBreakStillAnswerSafely) {
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(order == 'I' ? "II" : "MM");
        // Page 2 links back to page 1: page 9 is page 2.
        TiffBuilder loop(order);
        loop.addPage().ascii(TAG_ARTIST, "first");
        loop.addPage().ascii(TAG_ARTIST, "second!").nextIfdToPage(0);
        loop.padEnd(64);
        TempFile loopFile;
        ASSERT_TRUE(loopFile.write(loop.build()));
        // A sub-IFD cut short: the entries before the cut answer.
        TiffBuilder cut(order);
        cut.addPage().shorts(TAG_IMAGE_WIDTH, {1}).rawEntry(TAG_EXIF_IFD, kTiffLong, 1, 0).nextIfd(0);
        cut.addPage().shorts(37383, {2}).shorts(37384, {1}).shorts(37385, {0}).truncateAfterEntries(1);
        std::vector<uint8_t> cutBytes = cut.build();
        patchField(cutBytes, order, cut.ifdOffsets()[0], TAG_EXIF_IFD, cut.ifdOffsets()[1]);
        TempFile cutFile;
        ASSERT_TRUE(cutFile.write(cutBytes));

        HostSnapshot before = takeHostSnapshot();
        EXPECT_EQ(6, getComment(loopFile.path, 0, 1).result);
        EXPECT_EQ(8, getComment(loopFile.path, 0, 2).result);
        // Following the links round and round would put page 9 on page 1, whose text is 6 bytes.
        // The 8 shows that the link back is taken as the end of the chain and the last page
        // answers.
        EXPECT_EQ(8, getComment(loopFile.path, 0, 9).result);
        // The largest page number must end at the loop as well, not follow the links two billion
        // times.
        EXPECT_EQ(8, getComment(loopFile.path, 0, 0x7FFFFFFF).result);
        // Slot 30 is tag 37383, the one entry in front of the cut.
        EXPECT_EQ(2, getComment(cutFile.path, 30).result);
        // Slot 32 is tag 37385, behind the cut. The answer is a read failure and not 0, since the
        // missing part of the table could have held it.
        EXPECT_EQ(FLT_READ_FAILED, getComment(cutFile.path, 32).result);
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

// ---- files whose EXIF and GPS fields exiftool wrote ----

bool haveTool(const char* command) {
    // The shell's "command -v" exits with 0 when the name can be run. The name goes in unquoted,
    // so it must be a plain word.
    std::string probe = std::string("command -v ") + command + " >/dev/null 2>&1";
    return system(probe.c_str()) == 0;
}

// Returns what the command wrote to standard output. A command that cannot be started gives an
// empty string and the exit status is not looked at, so callers notice a failure by the output
// they miss.
std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    pclose(pipe);
    return output;
}

/* exiftool's numeric view of every tag of a file: "Group:Name" -> value. */
std::map<std::string, std::string> exiftoolValues(const std::string& path) {
    std::map<std::string, std::string> values;
    // The options ask for duplicate tags too (-a), numbers instead of descriptions (-n), tag names
    // (-s) and the specific group in brackets (-G1), so IFD0, ExifIFD and GPS fields can be told
    // apart.
    std::string text = runCommand("exiftool -a -n -s -G1 -q '" + path + "'");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t close = line.find(']');
        // A line such as "[GPS] GPSLatitude : 48.8583" becomes the key "GPS:GPSLatitude". The
        // first colon with spaces around it separates name and value, so the colons inside a date
        // or time stay in the value.
        size_t colon = line.find(" : ");
        if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
        std::string group = line.substr(1, close - 1);
        std::string name = line.substr(close + 1, colon - close - 1);
        // Names are padded with spaces to line up the columns; both ends are trimmed or the keys
        // would not match.
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        values[group + ":" + name] = line.substr(colon + 3);
    }
    return values;
}

// Reads numerator and denominator in the file's order. For a signed rational the same 32 bits are
// taken as two's complement: 0xFFFFFFFF over 3 is -1/3, not about 1.4 billion.
double rationalAt(const std::vector<uint8_t>& data, size_t at, char order, bool isSigned) {
    uint32_t num = fileU32(data, at, order), den = fileU32(data, at + 4, order);
    double n = isSigned ? (double)(int32_t)num : (double)num;
    double d = isSigned ? (double)(int32_t)den : (double)den;
    return n / d;
}

// The tolerance is relative above 1 and absolute below it: about 4.9e-8 for 48.8583, but 1e-9 for
// 0.004.
void expectNear(double expected, double actual) {
    EXPECT_NEAR(expected, actual, 1e-9 * std::fmax(1.0, std::fabs(expected)));
}

/* A small grey page made with tiffcp in the given byte order. */
bool makeTiffcpPage(const std::string& path, char order) {
    // The source is little-endian in both cases; tiffcp's -B or -L sets the order of the copy,
    // which exiftool then extends.
    TiffBuilder tiff('I');
    tiff.addPage().simplePage(4, 3);
    TempFile source;
    if (!source.write(tiff.build())) return false;
    std::string command = std::string("tiffcp ") + (order == 'M' ? "-B" : "-L") + " '" + source.path + "' '" + path + "' 2>/dev/null";
    return system(command.c_str()) == 0;
}

TEST(CommentQuery, GivesExiftoolsValuesForFieldsExiftoolWrote) {
    if (!haveTool("exiftool") || !haveTool("tiffcp")) GTEST_SKIP() << "exiftool or tiffcp not installed";
    // A "#" after a tag name makes exiftool take the raw value instead of the printed description.
    // ShutterSpeedValue is given in seconds, so 7.965784 is stored as about -2.99 in APEX units,
    // which puts the signed path to use.
    const char* assignments =
        "-Artist='Ann Example' -Copyright='(c) 2024 Ann' -Make=Vx -Model='Model 7' -Software=vxtest "
        "-ImageDescription='a grey page' -ModifyDate='2024:05:06 07:08:09' "
        "-ExposureTime=1/250 -FNumber=2.8 -MeteringMode#=5 -LightSource#=4 -ExifIFD:Flash#=16 "
        "-ShutterSpeedValue=7.965784 -ApertureValue=2.97 -ExposureCompensation=-1/3 "
        "-BrightnessValue=-2.5 -MaxApertureValue=2.8 -SubjectDistance=3.25 -FocalLength=35 "
        "-DateTimeOriginal='2024:05:06 07:08:09' -CreateDate='2024:05:06 07:08:10' "
        "-UserComment='hello there' -SubSecTime=123 -SubSecTimeOriginal=45 -SubSecTimeDigitized=6 "
        "-GPSVersionID=2.3.0.0 -GPSLatitude=48.8583 -GPSLatitudeRef=N -GPSLongitude=2.2945 "
        "-GPSLongitudeRef=W -GPSAltitude=35.5 -GPSAltitudeRef#=1 -GPSTimeStamp=10:20:30.5 "
        "-GPSSatellites=7 -GPSStatus#=A -GPSMeasureMode#=3 -GPSDOP=1.5 -GPSSpeedRef#=K -GPSSpeed=12.5 "
        "-GPSTrackRef#=T -GPSTrack=90.25 -GPSImgDirectionRef#=M -GPSImgDirection=180.5 "
        "-GPSMapDatum=WGS-84 -GPSDestLatitudeRef=S -GPSDestLatitude=33.5 -GPSDestLongitudeRef=E "
        "-GPSDestLongitude=151.25 -GPSDestBearingRef#=T -GPSDestBearing=45.5 -GPSDestDistanceRef#=K "
        "-GPSDestDistance=2.75";
    // Each key must be in exiftool's listing or the test stops. ExifVersion is not among the
    // assignments; exiftool adds it itself when it creates the EXIF directory.
    struct Item {
        uint32_t slot;
        const char* key;  /* exiftool's Group:Name */
    } items[] = {
        {0, "IFD0:Artist"}, {1, "IFD0:Copyright"}, {2, "IFD0:ModifyDate"}, {3, "IFD0:ImageDescription"},
        {5, "IFD0:Make"}, {6, "IFD0:Model"}, {9, "IFD0:Software"},
        {21, "ExifIFD:ExifVersion"}, {22, "ExifIFD:DateTimeOriginal"}, {23, "ExifIFD:CreateDate"},
        {24, "ExifIFD:ShutterSpeedValue"}, {25, "ExifIFD:ApertureValue"}, {26, "ExifIFD:BrightnessValue"},
        {27, "ExifIFD:ExposureCompensation"}, {28, "ExifIFD:MaxApertureValue"},
        {29, "ExifIFD:SubjectDistance"}, {30, "ExifIFD:MeteringMode"}, {31, "ExifIFD:LightSource"},
        {32, "ExifIFD:Flash"}, {33, "ExifIFD:FocalLength"}, {34, "ExifIFD:ExposureTime"},
        {35, "ExifIFD:FNumber"}, {37, "ExifIFD:UserComment"}, {38, "ExifIFD:SubSecTime"}, {39, "ExifIFD:SubSecTimeOriginal"},
        {40, "ExifIFD:SubSecTimeDigitized"},
        {41, "GPS:GPSVersionID"}, {42, "GPS:GPSLatitudeRef"}, {43, "GPS:GPSLatitude"},
        {44, "GPS:GPSLongitudeRef"}, {45, "GPS:GPSLongitude"}, {46, "GPS:GPSAltitudeRef"},
        {47, "GPS:GPSAltitude"}, {48, "GPS:GPSTimeStamp"}, {49, "GPS:GPSSatellites"},
        {50, "GPS:GPSStatus"}, {51, "GPS:GPSMeasureMode"}, {52, "GPS:GPSDOP"}, {53, "GPS:GPSSpeedRef"},
        {54, "GPS:GPSSpeed"}, {55, "GPS:GPSTrackRef"}, {56, "GPS:GPSTrack"},
        {57, "GPS:GPSImgDirectionRef"}, {58, "GPS:GPSImgDirection"}, {59, "GPS:GPSMapDatum"},
        {60, "GPS:GPSDestLatitudeRef"}, {61, "GPS:GPSDestLatitude"}, {62, "GPS:GPSDestLongitudeRef"},
        {63, "GPS:GPSDestLongitude"}, {64, "GPS:GPSDestBearingRef"}, {65, "GPS:GPSDestBearing"},
        {66, "GPS:GPSDestDistanceRef"}, {67, "GPS:GPSDestDistance"},
    };
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(order == 'I' ? "II" : "MM");
        TempFile file;
        ASSERT_TRUE(makeTiffcpPage(file.path, order));
        // With -overwrite_original exiftool leaves no backup copy beside the temporary file.
        std::string write = std::string("exiftool -q -q -overwrite_original ") + assignments + " '" + file.path + "'";
        ASSERT_EQ(0, system(write.c_str()));
        std::map<std::string, std::string> expected = exiftoolValues(file.path);
        // The rationals below are decoded with order, so this must hold before any value is
        // compared.
        ASSERT_EQ(order == 'M' ? "MM" : "II", expected["File:ExifByteOrder"]);

        HostSnapshot before = takeHostSnapshot();
        for (const Item& item : items) {
            SCOPED_TRACE(item.key);
            // Checked before the lookup, because operator[] on the map would quietly add an empty
            // value for a missing key.
            ASSERT_TRUE(expected.count(item.key)) << "exiftool did not write it";
            const std::string& value = expected[item.key];
            const CommentSlot* slot = commentSlot(item.slot);
            ASSERT_NE(nullptr, slot);
            CommentAnswer answer = getComment(file.path, item.slot);
            ASSERT_GT(answer.result, 0);
            EXPECT_EQ(answer.result, getComment(file.path, item.slot, 1, 0, FMT_TIFF, false).result);
            const std::vector<uint8_t>& d = answer.data;
            if (slot->kind == COMMENT_SHORT) {
                EXPECT_EQ(2, answer.result);
                EXPECT_EQ(atoi(value.c_str()), d[0] | d[1] << 8);
            } else if (slot->kind == COMMENT_RATIONAL) {
                // Shutter speed, brightness and exposure compensation (24, 26, 27) are signed
                // rationals. ApertureValue, 25, lies between them but is unsigned.
                bool isSigned = item.slot >= 24 && item.slot <= 27 && item.slot != 25;
                int count = answer.result / 8;
                // The time also has three rationals, so it must be taken out before the branch
                // that reads three values as degrees.
                if (item.slot == 48) {  /* H:M:S as exiftool prints it */
                    ASSERT_EQ(3, count);
                    double h = 0, m = 0, s = 0;
                    ASSERT_EQ(3, sscanf(value.c_str(), "%lf:%lf:%lf", &h, &m, &s));
                    expectNear(h, rationalAt(d, 0, order, false));
                    expectNear(m, rationalAt(d, 8, order, false));
                    expectNear(s, rationalAt(d, 16, order, false));
                } else if (count == 3) {  /* degrees, minutes, seconds as decimal degrees */
                    // For 48.8583 the parts are 48, 51 and 29.88: 48 + 51/60 + 29.88/3600. The
                    // hemisphere is a separate item, so west and south values are positive here as
                    // well.
                    double degrees = rationalAt(d, 0, order, false) + rationalAt(d, 8, order, false) / 60 +
                                     rationalAt(d, 16, order, false) / 3600;
                    expectNear(atof(value.c_str()), degrees);
                } else {
                    ASSERT_EQ(1, count);
                    // exiftool gives the APEX values converted: shutter
                    // speed as seconds, apertures as f-numbers.
                    double stored = rationalAt(d, 0, order, isSigned);
                    if (item.slot == 24) stored = std::pow(2.0, -stored);
                    // An APEX aperture is twice the base-2 logarithm of the f-number: a stored
                    // 2.97 gives 2 to the power 1.485, about f/2.8.
                    if (item.slot == 25 || item.slot == 28) stored = std::pow(2.0, stored / 2);
                    expectNear(atof(value.c_str()), stored);
                }
            } else if (item.slot == 41) {  /* BYTE values, printed as numbers */
                ASSERT_EQ(4, answer.result);
                EXPECT_EQ(value, std::to_string(d[0]) + " " + std::to_string(d[1]) + " " +
                                     std::to_string(d[2]) + " " + std::to_string(d[3]));
            } else if (item.slot == 37) {  /* an 8-byte character code, then the text */
                ASSERT_GE(answer.result, 8);
                // The code is "ASCII" and three zero bytes, so it is compared by length; a string
                // comparison would stop at the first zero.
                EXPECT_EQ(0, memcmp(d.data(), "ASCII\0\0\0", 8));
                EXPECT_EQ(value, std::string((const char*)d.data() + 8, (size_t)answer.result - 8));
            } else if (item.slot == 46) {
                ASSERT_EQ(1, answer.result);
                EXPECT_EQ(value, std::to_string(d[0]));
            } else {
                // Text: exactly exiftool's string, then its terminating zero
                // where the file has one (ExifVersion has none).
                std::string text((const char*)d.data(), (size_t)answer.result);
                // At most one zero is dropped. A second one would stay in the text and fail the
                // comparison.
                if (!text.empty() && text.back() == '\0') text.pop_back();
                EXPECT_EQ(value, text);
            }
        }
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

}  // namespace

namespace {

// ---- host services failing ----

/* Every read, seek and open of a query failing in turn (the k-th call, for
 * k past the last the query makes): each run ends in a documented code -
 * 0 when the header or first IFD cannot be read, FLT_READ_FAILED,
 * FLT_SEEK_FAILED, FLT_OPEN_FAILED - or exactly as the clean run, and
 * leaves nothing open or allocated. */
TEST(CommentQuery, HostServicesFailingAtEveryCallEndAsDocumented) {
    struct Fault {
        // One way for a host service to fail, with the results a query may then give. 0 is allowed
        // for reads and seeks, as a header that cannot be read looks like a file without comments,
        // but not for a failed open.
        const char* name;
        int32_t kind, shortBy;
        std::vector<FilterResult> codes;
    } faults[] = {
        {"open", HOST_FAULT_OPEN, 0, {FLT_OPEN_FAILED}},
        {"read", HOST_FAULT_READ, 0, {0, FLT_READ_FAILED, FLT_SEEK_FAILED}},
        {"short read", HOST_FAULT_READ, 1, {0, FLT_READ_FAILED, FLT_SEEK_FAILED}},
        {"seek", HOST_FAULT_SEEK, 0, {0, FLT_READ_FAILED, FLT_SEEK_FAILED}},
    };
    // The items take different paths: text out of line, text inside the entry, a SHORT and a
    // rational behind the EXIF pointer, and a GPS value. Together they put the k-th call at
    // different stages of a query.
    const uint32_t kItems[] = {0, 5, COMMENT_SLOT_METERING_MODE, COMMENT_SLOT_EXPOSURE_TIME,
                               COMMENT_SLOT_GPS_LATITUDE};
    const int kLastCall = 80;  /* more calls of one service than any of these queries makes */
    // Counts 2 byte orders x 5 items x 4 faults x 80 calls, 3200 runs, for the line printed at the
    // end.
    int runs = 0;
    for (char order : {'I', 'M'}) {
        TempFile file;
        ASSERT_TRUE(file.write(exifFile(order)));
        for (uint32_t item : kItems) {
            CommentAnswer clean = getComment(file.path, item);
            ASSERT_GT(clean.result, 0);
            for (const Fault& fault : faults) {
                SCOPED_TRACE(std::string(fault.name) + " slot " + std::to_string(item) + (order == 'I' ? " II" : " MM"));
                ScopedFaultReset reset;
                HostSnapshot before = takeHostSnapshot();
                int failures = 0;
                for (int k = 1; k <= kLastCall; ++k) {
                    // Armed anew for each k and cleared right after the query. A fault the query
                    // did not reach would otherwise still be waiting for the next one.
                    hostInjectFault(fault.kind, k, fault.shortBy);
                    ++runs;
                    CommentAnswer answer = getComment(file.path, item);
                    hostClearFaults();
                    // The result and the whole buffer must match the clean run. A right size with
                    // wrong or missing bytes counts as a failure and then does not pass as a
                    // documented code.
                    if (answer.result == clean.result && answer.data == clean.data) continue;
                    failures += 1;
                    bool documented = false;
                    for (FilterResult code : fault.codes) documented |= answer.result == code;
                    EXPECT_TRUE(documented) << "k " << k << ": " << answer.result;
                    // The last k must lie past the query's final call. If it still fails,
                    // kLastCall is too small and later calls went untested.
                    if (k == kLastCall) ADD_FAILURE() << "the query still meets the fault at call " << k;
                }
                // At least one k must have hurt the query; otherwise the injected fault did not
                // reach it and the loop proved nothing.
                EXPECT_GT(failures, 0);
                EXPECT_TRUE(hostUnchangedSince(before));
            }
        }
    }    printf("comment fault table: %d runs\n", runs);
}

}  // namespace
