// fltGetTag: the raw values of one tag, in host order, from files built in
// code (every edge of the entry layout) and from files written by libtiff
// (checked against what libtiff reads back).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "reader/tiff_names.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "vxtiff.h"

namespace {

// Filler that getTag spreads over the whole buffer before a query. A byte past the values that
// still holds it shows the query stopped where it should, so the tests look at the first byte
// after the last value.
constexpr uint8_t kUntouched = 0xA5;

// The defaults of type and count are markers, not plausible answers: a test that finds 0xFFFF and
// 0xFFFFFFFF still in place knows the query handed nothing over. Keep them different from what any
// case in these tests expects.
struct TagAnswer {
    FilterResult result = 0;
    uint16_t type = 0xFFFF;
    uint32_t count = 0xFFFFFFFFu;
    std::vector<uint8_t> data;  /* the whole buffer, kUntouched where not written */
};

// Runs one query and gathers everything it wrote. The request set up here carries no buffer size,
// so dataBytes must be large enough for the values of the tag asked for; the default 256 covers
// the longest list in edgeCaseFile, 40 LONGs or 160 bytes. With wantData false the query gets a
// null data pointer, while answer.data still exists and keeps its filler for comparison.
TagAnswer getTag(const std::string& path, uint16_t tag, int page = 1, size_t dataBytes = 256,
                 int32_t format = FMT_TIFF, bool wantData = true) {
    TagAnswer answer;
    answer.data.assign(dataBytes, kUntouched);
    TagRequest request;
    // Fields not set below must reach the query as zero or null and not as leftover stack bytes.
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.tag = tag;
    request.typeOut = &answer.type;
    request.countOut = &answer.count;
    request.data = wantData ? answer.data.data() : nullptr;
    request.options.pageNumber = page;
    request.format = format;
    answer.result = fltGetTag(&request);
    return answer;
}

// Copies instead of casting the pointer, since the offset need not be aligned for a uint32_t.
// There is no bounds check: at + 4 must not pass the end of the buffer.
uint32_t hostU32(const std::vector<uint8_t>& data, size_t at) {
    uint32_t v;
    memcpy(&v, data.data() + at, 4);
    return v;
}
uint16_t hostU16(const std::vector<uint8_t>& data, size_t at) {
    uint16_t v;
    memcpy(&v, data.data() + at, 2);
    return v;
}

// Stores the low `width` bytes of value in the file's byte order, over bytes that must already
// exist. For value 0x0102 and width 2, 'M' shifts by 8 then 0 and writes 01 02, while 'I' shifts
// by 0 then 8 and writes 02 01. Width may be 4 at most, as a 32-bit value cannot be shifted
// further.
void put(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int width, char order) {
    for (int i = 0; i < width; ++i) {
        int shift = order == 'M' ? 8 * (width - 1 - i) : 8 * i;
        bytes[at + i] = (uint8_t)(value >> shift);
    }
}

/* Rewrites type and count of the first entry with `tag` in the IFD at `ifd`. */
void patchEntry(std::vector<uint8_t>& bytes, char order, uint32_t ifd, uint16_t tag, uint16_t type,
                uint32_t count) {
    // An IFD opens with its two-byte entry count, stored in the file's own byte order like all the
    // numbers after it.
    uint32_t entries = order == 'M' ? (uint32_t)bytes[ifd] << 8 | bytes[ifd + 1] : (uint32_t)bytes[ifd + 1] << 8 | bytes[ifd];
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes each: tag at 0, type at 2, count at 4, value or offset at 8. With
        // the IFD at 8, entry 1 starts at 22, so its type is at 24 and its count at 26. The last
        // four bytes are left alone, so the entry keeps pointing at the data the builder stored.
        size_t at = ifd + 2 + 12 * i;
        uint32_t here = order == 'M' ? (uint32_t)bytes[at] << 8 | bytes[at + 1] : (uint32_t)bytes[at + 1] << 8 | bytes[at];
        if (here != tag) continue;
        put(bytes, at + 2, type, 2, order);
        put(bytes, at + 4, count, 4, order);
        return;
    }
    // Reached only when no entry matched. The failure is recorded without stopping, so the caller
    // goes on with unchanged bytes.
    ADD_FAILURE() << "no tag " << tag;
}

// 1.5 is 0x3FF8000000000000, so the result begins 3F F8 for 'M' and ends F8 3F for 'I'. The eight
// bytes are turned round as one number, not as two 32-bit halves.
std::vector<uint8_t> doubleBytes(double value, char order) {
    uint8_t raw[8];
    memcpy(raw, &value, 8);  /* host (little-endian) order */
    std::vector<uint8_t> bytes(raw, raw + 8);
    if (order == 'M') std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

/* One page carrying one entry of each edge case; page 2 a page the IFD
 * decoder refuses (no ImageLength), which the query still reads. */
std::vector<uint8_t> edgeCaseFile(char order) {
    TiffBuilder tiff(order);
    std::vector<uint32_t> strips;
    // 40 LONGs take 160 bytes, far more than the four an entry can hold, so the list is stored out
    // of line. The values run from 1000 to 1273 in steps of 7, so one read from the wrong place
    // does not match.
    for (uint32_t i = 0; i < 40; ++i) strips.push_back(1000 + 7 * i);
    // Two of the raw entries have sizes that wrap in 32 bits: 0x40000000 LONGs are 2^32 bytes,
    // which would wrap to 0, and 0x20000001 DOUBLEs are 2^32 + 8 bytes, which would wrap to 8. A
    // size check done in 32 bits would let both through. The Host Computer entry has a modest size
    // of 8 bytes and fails on its offset alone.
    tiff.addPage()
        .shorts(TAG_IMAGE_WIDTH, {1728})
        .shorts(TAG_IMAGE_LENGTH, {40})
        .longs(TAG_STRIP_OFFSETS, strips)
        .rationals(TAG_X_RESOLUTION, {{300, 1}})
        .ascii(TAG_IMAGE_DESCRIPTION, "abc")
        .bytes(TAG_SOFTWARE, kTiffAscii, {'n', 'o', ' ', 'z', 'e', 'r', 'o', '!'})
        .bytes(TAG_ARTIST, kTiffUndefined, doubleBytes(1.5, order))  /* made DOUBLE below */
        .rawEntry(TAG_MAKE, 13, 3, 0)                                 /* IFD type */
        .rawEntry(TAG_MODEL, kTiffLong, 0x40000000u, 8)               /* count past the file */
        .rawEntry(TAG_HOST_COMPUTER, kTiffLong, 2, 0x7FFFFFF0u)       /* offset past the file */
        .rawEntry(TAG_DATE_TIME, kTiffDouble, 0x20000001u, 8)         /* size beyond 32 bits */
        .rawEntry(TAG_COPYRIGHT, kTiffByte, 0, 0);                    /* no values */
    // The width here is 7 and on page 1 it is 1728, so the value read tells which page answered.
    tiff.addPage().shorts(TAG_IMAGE_WIDTH, {7}).shorts(TAG_BITS_PER_SAMPLE, {8});
    tiff.padEnd(64);
    std::vector<uint8_t> bytes = tiff.build();
    // Done after build, when the bytes and the IFD offsets are there to patch. Eight UNDEFINED
    // bytes become one DOUBLE: the stored size stays 8, so the data written for the entry still
    // fits it exactly.
    patchEntry(bytes, order, tiff.ifdOffsets()[0], TAG_ARTIST, kTiffDouble, 1);
    return bytes;
}

TEST(TagQuery, EdgeCasesOfTheEntryLayoutInBothByteOrders) {
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(order == 'I' ? "II" : "MM");
        TempFile file;
        ASSERT_TRUE(file.write(edgeCaseFile(order)));
        HostSnapshot before = takeHostSnapshot();

        TagAnswer width = getTag(file.path, TAG_IMAGE_WIDTH);
        ASSERT_EQ(FLT_OK, width.result);
        EXPECT_EQ(TIFF_SHORT, width.type);
        EXPECT_EQ(1u, width.count);
        EXPECT_EQ(1728, hostU16(width.data, 0));
        // One SHORT fills bytes 0 and 1, so byte 2 is the first that must be left alone, although
        // the entry's value field is four bytes wide.
        EXPECT_EQ(kUntouched, width.data[2]);

        TagAnswer strips = getTag(file.path, TAG_STRIP_OFFSETS);
        ASSERT_EQ(FLT_OK, strips.result);
        EXPECT_EQ(TIFF_LONG, strips.type);
        ASSERT_EQ(40u, strips.count);
        for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(1000 + 7 * i, hostU32(strips.data, 4 * i)) << i;
        // 40 values of 4 bytes end at byte 159.
        EXPECT_EQ(kUntouched, strips.data[160]);

        TagAnswer resolution = getTag(file.path, TAG_X_RESOLUTION);
        ASSERT_EQ(FLT_OK, resolution.result);
        EXPECT_EQ(TIFF_RATIONAL, resolution.type);
        EXPECT_EQ(300u, hostU32(resolution.data, 0));
        EXPECT_EQ(1u, hostU32(resolution.data, 4));

        TagAnswer text = getTag(file.path, TAG_IMAGE_DESCRIPTION);  /* in the entry */
        ASSERT_EQ(FLT_OK, text.result);
        EXPECT_EQ(4u, text.count);
        // Comparing four bytes takes in the terminating zero, which the count of 4 includes.
        EXPECT_EQ(0, memcmp(text.data.data(), "abc", 4));
        EXPECT_EQ(kUntouched, text.data[4]);

        TagAnswer unended = getTag(file.path, TAG_SOFTWARE);  /* no terminating zero */
        ASSERT_EQ(FLT_OK, unended.result);
        EXPECT_EQ(8u, unended.count);
        EXPECT_EQ(0, memcmp(unended.data.data(), "no zero!", 8));
        // All eight stored bytes are text, so a zero appended by the query would land here and
        // show.
        EXPECT_EQ(kUntouched, unended.data[8]);

        TagAnswer number = getTag(file.path, TAG_ARTIST);
        ASSERT_EQ(FLT_OK, number.result);
        EXPECT_EQ(TIFF_DOUBLE, number.type);
        double value;
        memcpy(&value, number.data.data(), 8);
        EXPECT_EQ(1.5, value);

        // A type the query has no value size for is still reported with its count, and the answer
        // is FLT_OK. No data is written, since there is no telling how many bytes the three values
        // take.
        TagAnswer unknownType = getTag(file.path, TAG_MAKE);
        EXPECT_EQ(FLT_OK, unknownType.result);
        EXPECT_EQ(13, unknownType.type);
        EXPECT_EQ(3u, unknownType.count);
        EXPECT_EQ(std::vector<uint8_t>(256, kUntouched), unknownType.data);

        // A count of zero is a good answer with nothing to copy, unlike a missing tag, which gives
        // 0 instead of FLT_OK.
        TagAnswer empty = getTag(file.path, TAG_COPYRIGHT);
        EXPECT_EQ(FLT_OK, empty.result);
        EXPECT_EQ(0u, empty.count);
        EXPECT_EQ(std::vector<uint8_t>(256, kUntouched), empty.data);

        // Values the file cannot hold are refused before type or count are
        // handed over: a host would size its buffer from them.
        for (uint16_t tag : {TAG_MODEL, TAG_HOST_COMPUTER, TAG_DATE_TIME}) {
            // Asked with and without a buffer, because the count-only form is the one a host would
            // use to learn how much to allocate.
            for (bool wantData : {true, false}) {
                TagAnswer refused = getTag(file.path, tag, 1, 256, FMT_TIFF, wantData);
                EXPECT_EQ(FLT_READ_FAILED, refused.result) << tag;
                EXPECT_EQ(0xFFFF, refused.type) << tag;
                EXPECT_EQ(0xFFFFFFFFu, refused.count) << tag;
                EXPECT_EQ(std::vector<uint8_t>(256, kUntouched), refused.data) << tag;
            }
        }

        // With a null data pointer the query still gives type and count, so a host can ask once
        // for the size and again for the values.
        TagAnswer countOnly = getTag(file.path, TAG_STRIP_OFFSETS, 1, 256, FMT_TIFF, false);
        EXPECT_EQ(FLT_OK, countOnly.result);
        EXPECT_EQ(40u, countOnly.count);

        // Not there: absent, tag 0; page 2 is read by structure alone.
        EXPECT_EQ(0, getTag(file.path, TAG_ORIENTATION).result);
        EXPECT_EQ(0, getTag(file.path, 0).result);
        // This page has no ImageLength, yet the tag is found, because the query walks the entries
        // and does not need a page that can be decoded.
        TagAnswer second = getTag(file.path, TAG_IMAGE_WIDTH, 2);
        ASSERT_EQ(FLT_OK, second.result);
        EXPECT_EQ(7, hostU16(second.data, 0));
        // Page 1 has strip offsets and page 2 has none, so an answer of 0 shows that the search
        // does not fall back to another page.
        EXPECT_EQ(0, getTag(file.path, TAG_STRIP_OFFSETS, 2).result);
        // Past the chain's end the last page answers.
        EXPECT_EQ(7, hostU16(getTag(file.path, TAG_IMAGE_WIDTH, 9).data, 0));
        // Page number 0 is answered by the first page.
        EXPECT_EQ(1728, hostU16(getTag(file.path, TAG_IMAGE_WIDTH, 0).data, 0));

        // Checked once after the whole run of queries, the refused ones included, so that a handle
        // or block kept on an error path shows as well.
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

TEST(TagQuery, RequestsThatDoNotApply) {
    TempFile file;
    ASSERT_TRUE(file.write(edgeCaseFile('I')));
    // The file is a good TIFF that has the tag, so the format code alone decides the 0.
    for (int32_t format : {0, 1, 2, 4, 18, 84, 89, 92, 98, -1}) {
        EXPECT_EQ(0, getTag(file.path, TAG_IMAGE_WIDTH, 1, 256, format).result) << format;
    }
    // A format code not ours answers 0 without opening the file at all.
    EXPECT_EQ(0, getTag("/nonexistent/file.tif", TAG_IMAGE_WIDTH, 1, 256, 2).result);
    // The counterpart of the check before it: the same missing path with a TIFF format code does
    // reach the open and fails there, so the earlier 0 came from the format code.
    EXPECT_EQ(FLT_OPEN_FAILED, getTag("/nonexistent/file.tif", TAG_IMAGE_WIDTH).result);
    for (int32_t format : {FMT_TIFF_LZW, FMT_TIFF_G4, FMT_EXIF_YCC})
        EXPECT_EQ(FLT_OK, getTag(file.path, TAG_IMAGE_WIDTH, 1, 256, format).result) << format;

    TempFile notTiff;
    // The first two bytes are neither II nor MM. Such a file counts as one the query does not
    // apply to, so the answer is 0 and not an error code.
    ASSERT_TRUE(notTiff.write({'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(0, getTag(notTiff.path, TAG_IMAGE_WIDTH).result);

    // An IFD cut short answers for the entries before the cut and fails
    // with a short read past it.
    TiffBuilder cut('I');
    // Three entries are declared and the file ends after two. ImageLength is the second, so it is
    // found before the cut; Orientation is the third, so the search has to read past the end.
    cut.addPage().shorts(TAG_IMAGE_WIDTH, {5}).shorts(TAG_IMAGE_LENGTH, {6}).shorts(TAG_ORIENTATION, {1})
        .truncateAfterEntries(2);
    TempFile cutFile;
    ASSERT_TRUE(cutFile.write(cut.build()));
    EXPECT_EQ(FLT_OK, getTag(cutFile.path, TAG_IMAGE_LENGTH).result);
    EXPECT_EQ(FLT_READ_FAILED, getTag(cutFile.path, TAG_ORIENTATION).result);
}

/* Pages written by libtiff: RGB with alpha on page 2, strips of one row. */
bool writeWithLibtiff(const std::string& path, char order) {
    // In libtiff's open mode the letter after w picks the byte order: b for big-endian, l for
    // little-endian.
    TIFF* tif = TIFFOpen(path.c_str(), order == 'M' ? "wb" : "wl");
    if (tif == nullptr) return false;
    for (int page = 0; page < 2; ++page) {
        const uint32_t width = 9, height = 12;
        const uint16_t samples = page == 0 ? 1 : 4;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page == 0 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // One row per strip gives 12 strips, so the offsets take at least 24 bytes and cannot sit
        // in the entry.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.5f);
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "a page written by libtiff");
        if (page == 1) {
            // RGB accounts for three of the four samples; the fourth has to be declared. Page 1
            // has a single sample and gets no such tag, which the test uses as its absent case.
            uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        std::vector<uint8_t> row(width * samples, 0x40);
        for (uint32_t r = 0; r < height; ++r) {
            if (TIFFWriteScanline(tif, row.data(), r, 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        }
        // Ends the current page and starts an empty one, which is why the fields are set afresh on
        // each pass.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

TEST(TagQuery, AgreesWithLibtiffOnItsOwnFiles) {
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(order == 'I' ? "II" : "MM");
        TempFile file;
        ASSERT_TRUE(writeWithLibtiff(file.path, order));
        TIFF* tif = TIFFOpen(file.path.c_str(), "r");
        ASSERT_NE(nullptr, tif);
        // libtiff counts directories from 0, so directory 1 is the page that getTag calls 2.
        ASSERT_TRUE(TIFFSetDirectory(tif, 1));

        TagAnswer bits = getTag(file.path, TAG_BITS_PER_SAMPLE, 2);
        ASSERT_EQ(FLT_OK, bits.result);
        EXPECT_EQ(TIFF_SHORT, bits.type);
        ASSERT_EQ(4u, bits.count);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(8, hostU16(bits.data, 2 * i));

        uint16_t photometric = 0;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TagAnswer photo = getTag(file.path, TAG_PHOTOMETRIC, 2);
        ASSERT_EQ(FLT_OK, photo.result);
        EXPECT_EQ(photometric, hostU16(photo.data, 0));

        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        // For this tag, as for the strip offsets and the description below, libtiff hands back a
        // pointer to memory it owns. The file therefore stays open until the last comparison is
        // done.
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra));
        TagAnswer extraAnswer = getTag(file.path, TAG_EXTRA_SAMPLES, 2);
        ASSERT_EQ(FLT_OK, extraAnswer.result);
        ASSERT_EQ((uint32_t)extraCount, extraAnswer.count);
        EXPECT_EQ(extra[0], hostU16(extraAnswer.data, 0));
        EXPECT_EQ(0, getTag(file.path, TAG_EXTRA_SAMPLES, 1).result);

        uint64_t* offsets = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
        TagAnswer strips = getTag(file.path, TAG_STRIP_OFFSETS, 2);
        ASSERT_EQ(FLT_OK, strips.result);
        ASSERT_EQ(TIFFNumberOfStrips(tif), strips.count);
        for (uint32_t i = 0; i < strips.count; ++i) {
            // TIFF allows strip offsets as SHORT or LONG and the writer chooses, so the step
            // through the buffer follows the reported type: 2 bytes or 4.
            uint32_t value = strips.type == TIFF_SHORT ? hostU16(strips.data, 2 * i) : hostU32(strips.data, 4 * i);
            EXPECT_EQ(offsets[i], value) << i;
        }

        float resolution = 0;
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolution);
        TagAnswer x = getTag(file.path, TAG_X_RESOLUTION, 2);
        ASSERT_EQ(FLT_OK, x.result);
        EXPECT_EQ(TIFF_RATIONAL, x.type);
        // Checked before the division below. The quotient is compared and not the two parts,
        // because 72.5 can be stored as 145/2 or as any equal fraction.
        ASSERT_NE(0u, hostU32(x.data, 4));
        EXPECT_FLOAT_EQ(resolution, (float)hostU32(x.data, 0) / (float)hostU32(x.data, 4));

        char* description = nullptr;
        TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description);
        TagAnswer text = getTag(file.path, TAG_IMAGE_DESCRIPTION, 2);
        ASSERT_EQ(FLT_OK, text.result);
        EXPECT_EQ(TIFF_ASCII, text.type);
        // The count of an ASCII tag includes the terminating zero: the description has 25
        // characters, so 26 is expected.
        EXPECT_EQ(strlen(description) + 1, text.count);
        EXPECT_STREQ(description, (const char*)text.data.data());
        TIFFClose(tif);
    }
}

}  // namespace

namespace {

/* Every field type, with a count that fits in the entry where one can and a
 * count that does not, as private tags 65000 on. */
struct FieldTypeCase {
    const char* name;
    uint16_t type;
    // Differs from valueBytes only for the rationals, whose 8-byte value is two 4-byte numbers,
    // each swapped by itself.
    uint32_t elementBytes;  /* bytes swapped as one number in an 'M' file */
    uint32_t valueBytes;    /* bytes of one value */
    // The values fit in the entry when count times valueBytes is at most 4. No rational or DOUBLE
    // can, so those types have only out-of-line cases.
    uint32_t count;
};
const FieldTypeCase kFieldTypeCases[] = {
    {"BYTE x4 (entry)", kTiffByte, 1, 1, 4},         {"BYTE x9", kTiffByte, 1, 1, 9},
    {"ASCII x3 (entry)", kTiffAscii, 1, 1, 3},       {"ASCII x11", kTiffAscii, 1, 1, 11},
    {"SHORT x2 (entry)", kTiffShort, 2, 2, 2},       {"SHORT x5", kTiffShort, 2, 2, 5},
    {"LONG x1 (entry)", kTiffLong, 4, 4, 1},         {"LONG x3", kTiffLong, 4, 4, 3},
    {"RATIONAL x1", kTiffRational, 4, 8, 1},         {"RATIONAL x3", kTiffRational, 4, 8, 3},
    {"SBYTE x1 (entry)", kTiffSByte, 1, 1, 1},       {"SBYTE x6", kTiffSByte, 1, 1, 6},
    {"UNDEFINED x4 (entry)", kTiffUndefined, 1, 1, 4}, {"UNDEFINED x5", kTiffUndefined, 1, 1, 5},
    {"SSHORT x1 (entry)", kTiffSShort, 2, 2, 1},     {"SSHORT x3", kTiffSShort, 2, 2, 3},
    {"SLONG x1 (entry)", kTiffSLong, 4, 4, 1},       {"SLONG x2", kTiffSLong, 4, 4, 2},
    {"SRATIONAL x2", kTiffSRational, 4, 8, 2},
    {"FLOAT x1 (entry)", kTiffFloat, 4, 4, 1},       {"FLOAT x4", kTiffFloat, 4, 4, 4},
    {"DOUBLE x1", kTiffDouble, 8, 8, 1},             {"DOUBLE x3", kTiffDouble, 8, 8, 3},
};
const size_t kFieldTypeCaseCount = sizeof kFieldTypeCases / sizeof kFieldTypeCases[0];
// Case i has tag 65000 + i. The builder loop, the patch loop and the test all count up from here
// in table order, so reordering the table is harmless, but the three must keep the same step.
const uint16_t kFirstFieldTypeTag = 65000;

/* The file, and each case's values in host order: every byte distinct
 * (texts printable, ending in a zero), floating values finite. */
std::vector<uint8_t> fieldTypeFile(char order, std::vector<std::vector<uint8_t>>* expected) {
    // Results are appended to *expected, so the caller has to pass an empty list for index i to
    // match case i.
    TiffBuilder tiff(order);
    tiff.addPage().shorts(TAG_IMAGE_WIDTH, {1});
    uint16_t tag = kFirstFieldTypeTag;
    for (const FieldTypeCase& c : kFieldTypeCases) {
        std::vector<uint8_t> host(c.count * c.valueBytes);
        // 29 is odd, so the bytes of one case do not repeat within 256, and adding the tag gives
        // each case a different start. For tag 65000, whose low byte is 0xE8, the first bytes are
        // 0xF9 and 0x16.
        for (size_t i = 0; i < host.size(); ++i) host[i] = (uint8_t)(0x11 + 29 * i + tag);
        if (c.type == kTiffAscii) {
            // 7 shares no factor with 26, so the letters of one text are all different. The last
            // one is then replaced by the zero.
            for (size_t i = 0; i < host.size(); ++i) host[i] = (uint8_t)('a' + (i * 7 + tag) % 26);
            host.back() = 0;
        }
        // The byte pattern above could form a NaN or an infinity, which cannot be compared with a
        // printed number. It is replaced by plain values: -98.75 at offset 0, -93.75 at offset 4.
        // The type test in the loop condition skips the loop for other types.
        for (size_t at = 0; c.type == kTiffFloat && at < host.size(); at += 4) {
            float value = 1.25f * (float)(at + 1) - 100.0f;
            memcpy(&host[at], &value, 4);
        }
        for (size_t at = 0; c.type == kTiffDouble && at < host.size(); at += 8) {
            double value = 3.0625 * (double)(at + 1) - 1e6;
            memcpy(&host[at], &value, 8);
        }
        // The host-order copy stays as the expected answer; only this one is turned into file
        // order. A RATIONAL in an 'M' file is reversed as two groups of four, which keeps the
        // numerator first.
        std::vector<uint8_t> stored = host;
        if (order == 'M')
            for (size_t at = 0; at < stored.size(); at += c.elementBytes)
                std::reverse(stored.begin() + at, stored.begin() + at + c.elementBytes);
        tiff.bytes(tag++, c.type, stored);
        expected->push_back(host);
    }
    // The builder counts bytes; each entry's count is values, not bytes.
    std::vector<uint8_t> bytes = tiff.build();
    tag = kFirstFieldTypeTag;
    // Starts again from the first tag, so each case meets the entry it made. SHORT x5 was stored
    // as 10 bytes and its count becomes 5; the number of bytes is the same, so the data stays
    // where the builder put it.
    for (const FieldTypeCase& c : kFieldTypeCases) patchEntry(bytes, order, tiff.ifdOffsets()[0], tag++, c.type, c.count);
    return bytes;
}

TEST(TagQuery, EveryFieldTypeInTheEntryAndOutOfLine) {
    for (char order : {'I', 'M'}) {
        std::vector<std::vector<uint8_t>> expected;
        TempFile file;
        ASSERT_TRUE(file.write(fieldTypeFile(order, &expected)));
        HostSnapshot before = takeHostSnapshot();
        uint16_t tag = kFirstFieldTypeTag;
        for (size_t i = 0; i < kFieldTypeCaseCount; ++i) {
            const FieldTypeCase& c = kFieldTypeCases[i];
            SCOPED_TRACE(std::string(c.name) + (order == 'I' ? " II" : " MM"));
            TagAnswer answer = getTag(file.path, tag++);
            ASSERT_EQ(FLT_OK, answer.result);
            EXPECT_EQ(c.type, answer.type);
            EXPECT_EQ(c.count, answer.count);
            EXPECT_EQ(expected[i], std::vector<uint8_t>(answer.data.begin(), answer.data.begin() + expected[i].size()));
            // Catches a query that copies the whole four-byte value field for a shorter value such
            // as SBYTE x1.
            EXPECT_EQ(kUntouched, answer.data[expected[i].size()]);
        }
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

// ---- tiffdump as the oracle ----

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

/* One entry of the first directory as tiffdump lists it. */
struct DumpedEntry {
    // The parser fills both values and text for each entry; expectAsDumped picks one by type,
    // since text may itself contain spaces.
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    std::vector<std::string> values;  /* as printed; a cut list ends before "..." */
    std::string text;                 /* ASCII: the printed text, escapes and all */
};

std::vector<DumpedEntry> tiffdumpFirstDirectory(const std::string& path) {
    std::vector<DumpedEntry> entries;
    std::string text = runCommand("tiffdump '" + path + "' 2>/dev/null");
    size_t at = text.find("Directory 0:");
    // No listing gives an empty result, which the calling test turns into a failure by asking for
    // more than 8 entries.
    if (at == std::string::npos) return entries;
    at = text.find('\n', at);
    while (at != std::string::npos && at + 1 < text.size()) {
        size_t end = text.find('\n', at + 1);
        std::string line = text.substr(at + 1, (end == std::string::npos ? text.size() : end) - at - 1);
        // When the last line has no newline, end is npos and this ends the loop.
        at = end;
        if (line.rfind("Directory", 0) == 0 || line.empty()) break;
        char tagText[32], typeName[32];
        unsigned type = 0, count = 0;
        int used = 0;
        // A line such as "ImageWidth (256) SHORT (3) 1<1728>" gives tag 256, type 3 and count 1.
        // The skipped name and %n do not count towards the result, hence 4. %n records where the
        // values begin, just after the '<'.
        if (sscanf(line.c_str(), "%*s (%31[0-9a-fx]) %31s (%u) %u<%n", tagText, typeName, &type, &count, &used) != 4)
            continue;
        DumpedEntry entry;
        // Base 0 accepts a tag printed in decimal as well as one printed with 0x.
        entry.tag = (uint16_t)strtoul(tagText, nullptr, 0);
        entry.type = (uint16_t)type;
        entry.count = count;
        std::string values = line.substr((size_t)used, line.size() - (size_t)used - 1);  /* drop '>' */
        entry.text = values;
        size_t from = 0;
        while (from < values.size()) {
            size_t space = values.find(' ', from);
            std::string token = values.substr(from, space == std::string::npos ? std::string::npos : space - from);
            if (token == "...") break;
            entry.values.push_back(token);
            // Needed to end the loop: npos + 1 wraps to 0 and would start the same list again.
            if (space == std::string::npos) break;
            from = space + 1;
        }
        entries.push_back(entry);
    }
    return entries;
}

/* tiffdump's way of printing text: printable characters as they are,
 * a zero as \0, anything else as a three-digit octal escape. */
std::string dumpedText(const uint8_t* bytes, uint32_t count) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t c = bytes[i];
        char escape[8];
        // Zero has to be tested first, or the octal branch would print it as \000 and not match.
        if (c == 0) {
            out += "\\0";
        } else if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            // A newline, 0x0A, becomes \012. The longest escape is four characters and a zero,
            // well inside the buffer.
            snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out;
}

/* Checks fltGetTag's answer for one entry against tiffdump's listing. */
void expectAsDumped(const DumpedEntry& dumped, const TagAnswer& answer) {
    // A failed ASSERT leaves only this helper; the calling test goes on with the next entry.
    ASSERT_EQ(FLT_OK, answer.result);
    EXPECT_EQ(dumped.type, answer.type);
    EXPECT_EQ(dumped.count, answer.count);
    if (dumped.type == TIFF_ASCII) {
        // A text that tiffdump cut short cannot be compared as a whole, so only its type and count
        // are checked.
        if (dumped.text.find("...") == std::string::npos) {
            EXPECT_EQ(dumped.text, dumpedText(answer.data.data(), answer.count));
        }
        return;
    }
    const uint8_t* d = answer.data.data();
    // Runs over the printed values, which can be fewer than the count when the list was cut.
    for (size_t i = 0; i < dumped.values.size(); ++i) {
        SCOPED_TRACE("value " + std::to_string(i));
        const char* printed = dumped.values[i].c_str();
        double number = strtod(printed, nullptr);
        int32_t n, m;
        int16_t h;
        float f;
        double g;
        switch (dumped.type) {
        case TIFF_BYTE: case TIFF_UNDEFINED: EXPECT_EQ(strtol(printed, nullptr, 0), d[i]); break;
        // The cast makes the stored byte signed, so 0xFF compares equal to a printed -1.
        case TIFF_SBYTE: EXPECT_EQ(strtol(printed, nullptr, 0), (int8_t)d[i]); break;
        case TIFF_SHORT: EXPECT_EQ(strtol(printed, nullptr, 0), hostU16(answer.data, 2 * i)); break;
        case TIFF_SSHORT: memcpy(&h, d + 2 * i, 2); EXPECT_EQ(strtol(printed, nullptr, 0), h); break;
        case TIFF_LONG: EXPECT_EQ(strtoul(printed, nullptr, 0), hostU32(answer.data, 4 * i)); break;
        case TIFF_SLONG: memcpy(&n, d + 4 * i, 4); EXPECT_EQ(strtol(printed, nullptr, 0), n); break;
        case TIFF_RATIONAL:
            // The printed number is rounded, so the tolerance is relative: 0.003 for a value of
            // 300. For a printed 0 it is 0 and the match must be exact.
            EXPECT_NEAR(number, (double)hostU32(answer.data, 8 * i) / hostU32(answer.data, 8 * i + 4),
                        1e-5 * std::fabs(number));
            break;
        case TIFF_SRATIONAL:
            memcpy(&n, d + 8 * i, 4);
            memcpy(&m, d + 8 * i + 4, 4);
            EXPECT_NEAR(number, (double)n / m, 1e-5 * std::fabs(number));
            break;
        case TIFF_FLOAT: memcpy(&f, d + 4 * i, 4); EXPECT_NEAR(number, f, 1e-5 * std::fabs(number)); break;
        case TIFF_DOUBLE: memcpy(&g, d + 8 * i, 8); EXPECT_NEAR(number, g, 1e-5 * std::fabs(number)); break;
        default: break;
        }
    }
}

/* Every entry tiffdump lists of the first page, of the every-type file
 * and of pages whose tags exiftool rewrote, in both byte orders. */
TEST(TagQuery, GivesWhatTiffdumpListsForEveryEntry) {
    if (system("command -v tiffdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "tiffdump not installed";
    // The second file needs both tools, tiffcp to set the byte order and exiftool to rewrite the
    // tags. Without them the test still runs on the every-type file.
    bool haveExiftool = system("command -v exiftool >/dev/null 2>&1") == 0 &&
                        system("command -v tiffcp >/dev/null 2>&1") == 0;
    for (char order : {'I', 'M'}) {
        SCOPED_TRACE(order == 'I' ? "II" : "MM");
        std::vector<std::unique_ptr<TempFile>> files;
        std::vector<std::vector<uint8_t>> unused;
        files.emplace_back(new TempFile());
        ASSERT_TRUE(files.back()->write(fieldTypeFile(order, &unused)));
        if (haveExiftool) {
            // Always built as 'I'; tiffcp then writes the copy in the order under test.
            TiffBuilder page('I');
            page.addPage().simplePage(5, 3, 8, 3, 2);
            TempFile source;
            ASSERT_TRUE(source.write(page.build()));
            files.emplace_back(new TempFile());
            std::string make = std::string("tiffcp ") + (order == 'M' ? "-B" : "-L") + " '" + source.path +
                               "' '" + files.back()->path + "' 2>/dev/null && exiftool -q -q -overwrite_original "
                               "-Artist='Ann Example' -XResolution=300 -ResolutionUnit=inches "
                               "-ExposureTime=1/250 -GPSLatitude=48.85 '" + files.back()->path + "'";
            ASSERT_EQ(0, system(make.c_str()));
        }
        for (const auto& file : files) {
            std::vector<DumpedEntry> dumped = tiffdumpFirstDirectory(file->path);
            // Guards against an empty or misread listing, with which the loop below would check
            // nothing and pass.
            ASSERT_GT(dumped.size(), 8u);
            HostSnapshot before = takeHostSnapshot();
            for (const DumpedEntry& entry : dumped) {
                SCOPED_TRACE("tag " + std::to_string(entry.tag));
                // 8 bytes is the largest value size, so count * 8 holds the values of any type,
                // with 16 to spare. A count of 100 gives 816 bytes, and small counts get 256. The
                // cast keeps the product out of 32-bit arithmetic.
                size_t roomy = std::max<size_t>(256, (size_t)entry.count * 8u + 16u);
                TagAnswer answer = getTag(file->path, entry.tag, 1, roomy);
                expectAsDumped(entry, answer);
            }
            EXPECT_TRUE(hostUnchangedSince(before));
        }
    }
}

/* Every open, read, seek and allocation failure at each call a tag query
 * makes, for tags in the entry and out of line, in both byte orders: the
 * query ends with a documented code (0 when the header or the first IFD
 * cannot be read) or exactly as the clean run, and leaves nothing open or
 * allocated. */
TEST(TagQuery, HostServicesFailingAtEveryCallEndAsDocumented) {
    const struct {
        const char* name;
        int32_t kind, shortBy;
    } kFaults[] = {{"open", HOST_FAULT_OPEN, 0},
                   {"read", HOST_FAULT_READ, 0},
                   {"short read", HOST_FAULT_READ, 1},
                   {"seek", HOST_FAULT_SEEK, 0},
                   {"alloc", HOST_FAULT_ALLOC, 0}};
    // FLT_OK is left out on purpose of the check below: a query that reports success but differs
    // from the clean run in type, count or data counts as a failure.
    const FilterResult kDocumented[] = {0, FLT_NO_MEMORY, FLT_SEEK_FAILED, FLT_READ_FAILED,
                                        FLT_OPEN_FAILED};
    const uint16_t kTags[] = {TAG_IMAGE_WIDTH, TAG_STRIP_OFFSETS, TAG_X_RESOLUTION,
                              TAG_IMAGE_DESCRIPTION, TAG_SOFTWARE};
    const int kLastCall = 60; /* more calls of one service than a query makes */
    int runs = 0;
    for (char order : {'I', 'M'}) {
        TempFile file;
        ASSERT_TRUE(file.write(edgeCaseFile(order)));
        for (uint16_t tag : kTags) {
            // The reference for this tag, taken before any fault is set.
            const TagAnswer clean = getTag(file.path, tag);
            ASSERT_EQ(1, clean.result);
            for (const auto& fault : kFaults) {
                SCOPED_TRACE(std::string(fault.name) + " tag " + std::to_string(tag) + " " + order);
                ScopedFaultReset reset;
                const HostSnapshot before = takeHostSnapshot();
                int met = 0;
                for (int k = 1; k <= kLastCall; ++k) {
                    hostInjectFault(fault.kind, k, fault.shortBy);
                    ++runs;
                    const TagAnswer answer = getTag(file.path, tag);
                    // Cleared straight after the query, so the checks and the next round do not
                    // run into the fault.
                    hostClearFaults();
                    // A run counts as unharmed only if all four parts match, including the bytes
                    // of the buffer the query should not have touched.
                    if (answer.result == clean.result && answer.type == clean.type &&
                        answer.count == clean.count && answer.data == clean.data)
                        continue;
                    met += 1;
                    bool documented = false;
                    for (FilterResult code : kDocumented) documented |= answer.result == code;
                    EXPECT_TRUE(documented) << "k " << k << ": " << answer.result;
                    // A fault still met at the last k would mean the query makes more calls than
                    // the loop tries, so some would go untested. kLastCall then has to be raised.
                    if (k == kLastCall) ADD_FAILURE() << "the query still meets the fault at call " << k;
                }
                // Reads, seeks and opens must be met at least once, or the table would prove
                // nothing for them. Allocation may go unmet.
                if (fault.kind != HOST_FAULT_ALLOC) {
                    EXPECT_GT(met, 0);
                }
                EXPECT_TRUE(hostUnchangedSince(before));
            }
        }
    }
    // 2 byte orders, 5 tags, 5 faults and 60 calls make 3000 runs when no assertion ends the test
    // early.
    printf("tag fault table: %d runs\n", runs);
}

}  // namespace
