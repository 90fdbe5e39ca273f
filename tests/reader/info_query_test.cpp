// fltInfo on small pages made in code: format codes and compression names,
// colour order, flags, size, resolution and orientation.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/tiff_builder.h"

namespace {

// An 8 x 4 page with the given tags added after the basic ones.
std::vector<uint8_t> pageWith(char order, uint32_t bitsPerSample, uint32_t samples, uint32_t photometric,
                              const std::function<void(TiffBuilder&)>& more) {
    TiffBuilder tiff(order);
    tiff.addPage().simplePage(8, 4, bitsPerSample, samples, photometric);
    // Some tests pass nullptr, which makes an empty std::function; calling that would throw.
    if (more) more(tiff);
    return tiff.build();
}

// The first fields describe the page to build, the last three what fltInfo must report for it.
struct FormatCase {
    const char* name;
    uint32_t compression;
    uint32_t photometric;
    uint32_t samples;
    // Adds tag 34665, the pointer to an Exif IFD. It changes the format code of uncompressed pages
    // only; LZW pages keep theirs.
    bool exif;
    uint32_t t4Options;  // 0xFFFFFFFF: no T4Options entry
    int32_t format;
    const char* compressionName;  // null: left as the host passed it
    uint32_t flags;
};

// Photometric 6 and 5 choose the YCC and CMYK variants of a format. For Group 3, bit 0 of
// T4Options chooses between one and two dimensions, and a missing entry counts as 0. Compression 2
// is also a CCITT scheme but does not get INFO_FAX.
const FormatCase kFormats[] = {
    {"none_grey", 1, 1, 1, false, ~0u, FMT_TIFF, nullptr, INFO_GRAY_NO_PALETTE},
    {"none_rgb_exif", 1, 2, 3, true, ~0u, FMT_EXIF, nullptr, 0},
    {"none_ycbcr", 1, 6, 3, false, ~0u, FMT_TIFF_YCC, nullptr, 0},
    {"none_ycbcr_exif", 1, 6, 3, true, ~0u, FMT_EXIF_YCC, nullptr, 0},
    {"none_cmyk", 1, 5, 4, false, ~0u, FMT_TIFF_CMYK, nullptr, 0},
    {"mh", 2, 0, 1, false, ~0u, FMT_TIFF_CCITT, "CCITT", 0},
    {"g3_1d_no_t4", 3, 0, 1, false, ~0u, FMT_TIFF_G3_1D, "CCITT Group 3 Fax", INFO_FAX},
    {"g3_1d_t4_zero", 3, 0, 1, false, 0, FMT_TIFF_G3_1D, "CCITT Group 3 Fax", INFO_FAX},
    {"g3_2d", 3, 0, 1, false, 1, FMT_TIFF_G3_2D, "CCITT Group 3 Fax", INFO_FAX},
    {"g4", 4, 0, 1, false, ~0u, FMT_TIFF_G4, "CCITT Group 4 Fax", INFO_FAX},
    {"lzw_rgb", 5, 2, 3, false, ~0u, FMT_TIFF_LZW, "LZW", 0},
    {"lzw_rgb_exif_keeps_17", 5, 2, 3, true, ~0u, FMT_TIFF_LZW, "LZW", 0},
    {"lzw_ycbcr_exif_keeps_94", 5, 6, 3, true, ~0u, FMT_TIFF_LZW_YCC, "LZW", 0},
    {"lzw_cmyk", 5, 5, 4, false, ~0u, FMT_TIFF_LZW_CMYK, "LZW", 0},
    {"packbits_grey", 32773, 1, 1, false, ~0u, FMT_TIFF_PACKBITS, "Run Length", INFO_GRAY_NO_PALETTE},
    {"packbits_ycbcr", 32773, 6, 3, false, ~0u, FMT_TIFF_PACKBITS_YCC, "Run Length", 0},
    {"packbits_cmyk", 32773, 5, 4, false, ~0u, FMT_TIFF_PACKBITS_CMYK, "Run Length", 0},
};

TEST(InfoQuery, FormatCodeAndCompressionNameByCompressionAndPhotometric) {
    for (const FormatCase& row : kFormats) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + " " + order);
            std::vector<uint8_t> bytes = pageWith(order, 8, row.samples, row.photometric, [&](TiffBuilder& t) {
                t.shorts(259, {row.compression});
                if (row.exif) t.longs(34665, {8});
                if (row.t4Options != ~0u) t.longs(292, {row.t4Options});
            });
            ImageInfo info;
            HostSnapshot before = takeHostSnapshot();
            ASSERT_EQ(FLT_OK, filterInfoOfBytes(bytes, 1, 0, &info));
            EXPECT_TRUE(hostUnchangedSince(before));
            EXPECT_EQ(row.format, info.format);
            // A null name is compared with the empty string because the query does not write the
            // field and the record was cleared before the call.
            EXPECT_STREQ(row.compressionName ? row.compressionName : "", info.compressionName);
            EXPECT_EQ(row.flags, info.infoFlags);
        }
    }
}

}  // namespace

namespace {

// Not zero, so that a field which the query sets to 0 can be told from one it left alone.
const uint8_t kPattern = 0xAB;

// fltInfo over a record the host filled with a pattern, to see what the
// query writes and what it leaves.
FilterResult infoOverPattern(const std::vector<uint8_t>& bytes, ImageInfo* info, uint32_t flags = 0,
                             int page = 1) {
    memset(info, kPattern, sizeof *info);
    // The final false keeps the helper from clearing the record, which would wipe the pattern out
    // before the query runs.
    return filterInfoOfBytes(bytes, page, flags, info, false);
}

bool untouched(const void* bytes, size_t count) {
    const uint8_t* at = (const uint8_t*)bytes;
    for (size_t i = 0; i < count; ++i) {
        if (at[i] != kPattern) return false;
    }
    return true;
}

// Old and new JPEG, Deflate and JPEG 2000 are left for others to handle. The whole record is
// compared, so the decision to refuse must come before the first write to it.
TEST(InfoQuery, RefusedPageWritesNothing) {
    for (uint32_t compression : {6u, 7u, 8u, 34712u}) {
        std::vector<uint8_t> bytes = pageWith('I', 8, 3, 6, [&](TiffBuilder& t) { t.shorts(259, {compression}); });
        ImageInfo info;
        EXPECT_EQ(FLT_NOT_HANDLED, infoOverPattern(bytes, &info)) << compression;
        EXPECT_TRUE(untouched(&info, sizeof info)) << compression;
    }
}

// The name and the reserved fields must still hold the pattern. The size and depth checks at the
// end show that the query did fill in the rest of the same record.
TEST(InfoQuery, UncompressedPageLeavesCompressionNameAndHostFields) {
    std::vector<uint8_t> bytes = pageWith('M', 8, 3, 2, nullptr);
    ImageInfo info;
    ASSERT_EQ(FLT_OK, infoOverPattern(bytes, &info));
    EXPECT_TRUE(untouched(info.compressionName, sizeof info.compressionName));
    EXPECT_TRUE(untouched(info.hostReserved4, sizeof info.hostReserved4));
    EXPECT_TRUE(untouched(info.hostReserved32, sizeof info.hostReserved32));
    EXPECT_TRUE(untouched(info.hostReserved84, sizeof info.hostReserved84));
    EXPECT_EQ(8, info.width);
    EXPECT_EQ(4, info.height);
    EXPECT_EQ(24, info.bitsPerPixel);
}

// The query adds its bits to those already there. INFO_FAX survives although this grey page is no
// fax, and the page itself adds the two flags for a missing palette and for orientation 6.
TEST(InfoQuery, FlagsAreOnlyAdded) {
    std::vector<uint8_t> bytes = pageWith('I', 8, 1, 1, [](TiffBuilder& t) { t.shorts(274, {6}); });
    ImageInfo info;
    memset(&info, 0, sizeof info);
    info.infoFlags = 0x1u | INFO_FAX;
    ASSERT_EQ(FLT_OK, filterInfoOfBytes(bytes, 1, 0, &info, false));
    EXPECT_EQ(0x1u | INFO_FAX | INFO_GRAY_NO_PALETTE | INFO_REORIENT, info.infoFlags);
}

struct DepthCase {
    const char* name;
    // Builds the entire page, addPage included, unlike the callback of pageWith, which only adds
    // tags to a finished one.
    std::function<void(TiffBuilder&)> shape;
    int32_t bitsPerPixel;
    int32_t colorOrder;
    uint32_t flags;
};

// The depth is that of the delivered pixels, not of the stored ones: 48-bit RGB and 32-bit CMYK
// are reported as 24, five samples of 8 bits as 32, and a fax page as 1 even if its BitsPerSample
// says 8. A colour map that is too short or lies outside the file is dropped without an error, and
// the page then counts as grey without a palette. Orientation 9 is out of range and is taken as 1.
TEST(InfoQuery, DepthColourOrderAndFlags) {
    const DepthCase cases[] = {
        {"grey_16", [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 16, 1, 1); }, 16, PIXEL_GRAY, 0},
        {"grey_8_no_map", [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 8, 1, 1); }, 8, PIXEL_BGR,
         INFO_GRAY_NO_PALETTE},
        {"palette_8",
         [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 8, 1, 3).shorts(320, std::vector<uint32_t>(768, 0)); },
         8, PIXEL_BGR, 0},
        {"palette_4",
         [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 4, 1, 3).shorts(320, std::vector<uint32_t>(48, 0)); },
         4, PIXEL_BGR, 0},
        {"colour_map_of_two_values_is_none",
         [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 8, 1, 3).shorts(320, {1, 2}); }, 8, PIXEL_BGR,
         INFO_GRAY_NO_PALETTE},
        {"colour_map_past_the_end_is_dropped",
         [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 8, 1, 3).rawEntry(320, 3, 768, 0x100000); }, 8,
         PIXEL_BGR, INFO_GRAY_NO_PALETTE},
        {"rgb_24", [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 8, 3, 2); }, 24, PIXEL_RGB, 0},
        {"rgb_48_delivered_as_24", [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 16, 3, 2); }, 24, PIXEL_RGB, 0},
        {"rgb_555",
         [](TiffBuilder& t) {
             // 15 bits are delivered as 16, and in BGR order, unlike the other RGB pages here.
             t.addPage().shorts(256, {8}).shorts(257, {4}).shorts(258, {5, 5, 5}).shorts(262, {2})
                 .shorts(277, {3});
         },
         16, PIXEL_BGR, 0},
        {"rgba_extra_sample",
         [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 8, 4, 2).shorts(338, {2}); }, 32, PIXEL_RGB, 0},
        {"rgb_with_two_extra_samples",
         [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 8, 5, 2).shorts(338, {2, 0}); }, 32, PIXEL_RGB, 0},
        {"cmyk_32_is_24", [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 8, 4, 5); }, 24, PIXEL_RGB, 0},
        {"one_bits_value_for_three_samples",
         [](TiffBuilder& t) {
             t.addPage().shorts(256, {8}).shorts(257, {4}).shorts(258, {8}).shorts(262, {2}).shorts(277, {3});
         },
         24, PIXEL_RGB, 0},
        {"bits_as_bytes_in_entry",
         [](TiffBuilder& t) {
             // BitsPerSample is normally SHORT. As BYTEs the three values fit inside the entry, so
             // they must be read from there one byte at a time.
             t.addPage().shorts(256, {8}).shorts(257, {4}).bytes(258, kTiffByte, {8, 8, 8}).shorts(262, {2})
                 .shorts(277, {3});
         },
         24, PIXEL_RGB, 0},
        {"bits_zero_read_as_8",
         [](TiffBuilder& t) {
             // A depth of 0 is taken as 8 for each of the three samples, hence 24.
             t.addPage().shorts(256, {8}).shorts(257, {4}).shorts(258, {0, 0, 0}).shorts(262, {2})
                 .shorts(277, {3});
         },
         24, PIXEL_RGB, 0},
        {"fax_is_one_bit",
         [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 8, 1, 0).shorts(259, {4}); }, 1, PIXEL_BGR,
         INFO_FAX},
        {"orientation_4_no_reorient",
         [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 1, 1, 0).shorts(274, {4}); }, 1, PIXEL_BGR, 0},
        {"orientation_3_reorient",
         [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 1, 1, 0).shorts(274, {3}); }, 1, PIXEL_BGR,
         INFO_REORIENT},
        {"orientation_9_as_1",
         [](TiffBuilder& t) { t.addPage().simplePage(8, 4, 1, 1, 0).shorts(274, {9}); }, 1, PIXEL_BGR, 0},
    };
    for (const DepthCase& row : cases) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + " " + order);
            TiffBuilder tiff(order);
            row.shape(tiff);
            ImageInfo info;
            ASSERT_EQ(FLT_OK, filterInfoOfBytes(tiff.build(), 1, 0, &info));
            EXPECT_EQ(row.bitsPerPixel, info.bitsPerPixel);
            EXPECT_EQ(row.colorOrder, info.colorOrder);
            EXPECT_EQ(row.flags, info.infoFlags);
        }
    }
}

// The row is rounded up to a multiple of four bytes before it is multiplied by the height: 33
// pixels of 1 bit need 5 bytes and take 8, and 3 pixels of 24 bits need 9 and take 12, so two rows
// are 24.
TEST(InfoQuery, SizeInBytesPadsRowsToFourBytes) {
    struct {
        uint32_t width, height, bits, samples;
        int32_t size;
    } cases[] = {
        {100, 10, 1, 1, 160},  // 13 bytes of pixels, 16 with padding
        {8, 4, 8, 1, 32},
        {3, 2, 8, 3, 24},
        {1, 1, 1, 1, 4},
        {33, 1, 1, 1, 8},
    };
    for (const auto& row : cases) {
        TiffBuilder tiff('I');
        tiff.addPage().simplePage(row.width, row.height, row.bits, row.samples, row.samples == 3 ? 2 : 1);
        ImageInfo info;
        ASSERT_EQ(FLT_OK, filterInfoOfBytes(tiff.build(), 1, 0, &info));
        EXPECT_EQ(row.size, info.sizeInBytes) << row.width << "x" << row.height << "x" << row.bits;
    }
}

// Orientation 6 is a quarter turn, so width and height change places and so do the two
// resolutions. With LOAD_KEEP_ORIENTATION everything stays as stored and viewLayout tells the
// caller how to turn it. INFO_REORIENT is set either way.
TEST(InfoQuery, OrientationSixExchangesDimensionsUnlessKept) {
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        // The resolutions differ so that an exchange can be seen; with equal values a missing one
        // would go unnoticed.
        tiff.addPage().simplePage(8, 4).shorts(274, {6}).rationals(282, {{300, 1}}).rationals(283, {{150, 1}});
        std::vector<uint8_t> bytes = tiff.build();
        ImageInfo info;
        ASSERT_EQ(FLT_OK, filterInfoOfBytes(bytes, 1, 0, &info));
        EXPECT_EQ(4, info.width);
        EXPECT_EQ(8, info.height);
        EXPECT_EQ(150, info.xResolution);
        EXPECT_EQ(300, info.yResolution);
        EXPECT_EQ(VIEW_TOP_LEFT, info.viewLayout);
        EXPECT_TRUE(info.infoFlags & INFO_REORIENT);
        EXPECT_EQ(32, info.sizeInBytes);  // 4 bytes per row, 8 rows

        ASSERT_EQ(FLT_OK, filterInfoOfBytes(bytes, 1, LOAD_KEEP_ORIENTATION, &info));
        EXPECT_EQ(8, info.width);
        EXPECT_EQ(4, info.height);
        EXPECT_EQ(300, info.xResolution);
        EXPECT_EQ(VIEW_RIGHT_TOP, info.viewLayout);
        EXPECT_TRUE(info.infoFlags & INFO_REORIENT);
    }
}

TEST(InfoQuery, OrientationEightKeptIsLeftBottom) {
    TiffBuilder tiff('I');
    tiff.addPage().simplePage(8, 4).shorts(274, {8});
    ImageInfo info;
    ASSERT_EQ(FLT_OK, filterInfoOfBytes(tiff.build(), 1, LOAD_KEEP_ORIENTATION, &info));
    EXPECT_EQ(VIEW_LEFT_BOTTOM, info.viewLayout);
}

// Dots per inch are truncated, 599/2 giving 299, but the conversion from centimetres rounds: 118 x
// 2.54 is 299.72 and gives 300. A missing unit counts as inches. Results that do not fit 31 bits
// become 0, as with 2000000000 per centimetre, which fits until it is multiplied.
TEST(InfoQuery, Resolution) {
    struct {
        const char* name;
        std::pair<uint32_t, uint32_t> x;
        uint32_t unit;  // 0: no ResolutionUnit entry
        int32_t expected;
    } cases[] = {
        {"per_inch", {300, 1}, 2, 300},
        {"truncated", {599, 2}, 0, 299},
        {"centimetre_100", {100, 1}, 3, 254},
        {"centimetre_rounds", {118, 1}, 3, 300},
        {"zero_denominator_keeps_0", {300, 0}, 2, 0},
        {"quotient_beyond_31_bits_is_0", {0xFFFFFFF0u, 1}, 2, 0},
        {"centimetre_overflow_is_0", {2000000000u, 1}, 3, 0},
    };
    for (const auto& row : cases) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + " " + order);
            TiffBuilder tiff(order);
            tiff.addPage().simplePage(8, 4).rationals(282, {row.x});
            if (row.unit) tiff.shorts(296, {row.unit});
            ImageInfo info;
            ASSERT_EQ(FLT_OK, filterInfoOfBytes(tiff.build(), 1, 0, &info));
            EXPECT_EQ(row.expected, info.xResolution);
            // The pages have no tag 283, so the vertical resolution stays 0 and is not copied from
            // the horizontal one.
            EXPECT_EQ(0, info.yResolution);
        }
    }
}

// A resolution that cannot be read costs only its own value: the query still succeeds, whereas a
// strip table outside the file makes the full decode fail.
TEST(InfoQuery, ResolutionPastTheEndIsZero) {
    TiffBuilder tiff('I');
    tiff.addPage().simplePage(8, 4).rawEntry(282, kTiffRational, 1, 0x7FFFFFF0u);
    ImageInfo info;
    ASSERT_EQ(FLT_OK, filterInfoOfBytes(tiff.build(), 1, 0, &info));
    EXPECT_EQ(0, info.xResolution);
}

// Pages are counted from 1. Zero and negative numbers give the first page, and numbers past the
// end give the last one with FLT_OK, so a caller learns from pageNumber which page it got.
TEST(InfoQuery, PageWalk) {
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        tiff.addPage().simplePage(8, 4);
        tiff.addPage().simplePage(16, 2, 1, 1, 0).shorts(259, {4});
        // Keeps the second IFD out of the last 64 bytes of the file, where it would be taken as
        // the end of the chain.
        tiff.padEnd(64);
        std::vector<uint8_t> bytes = tiff.build();
        struct {
            int asked, reached, width;
        } cases[] = {{1, 1, 8}, {2, 2, 16}, {4, 2, 16}, {0, 1, 8}, {-1, 1, 8}, {INT32_MAX, 2, 16}};
        for (const auto& row : cases) {
            ImageInfo info;
            HostSnapshot before = takeHostSnapshot();
            ASSERT_EQ(FLT_OK, filterInfoOfBytes(bytes, row.asked, 0, &info)) << row.asked;
            EXPECT_TRUE(hostUnchangedSince(before));
            EXPECT_EQ(row.reached, info.pageNumber) << row.asked;
            EXPECT_EQ(row.width, info.width) << row.asked;
        }
    }
}

// A field that a page leaves out takes its default, never the value of the
// page before it: a one-dimensional Group 3 page after a two-dimensional one.
TEST(InfoQuery, LaterPageTakesNoFieldOfThePageBefore) {
    TiffBuilder tiff('I');
    tiff.addPage().simplePage(8, 4, 1, 1, 0).shorts(259, {3}).longs(292, {1});
    // No tag 292 here: if the decoder kept the first page's 1, this page would come out as
    // two-dimensional.
    tiff.addPage().simplePage(8, 4, 1, 1, 0).shorts(259, {3});
    tiff.padEnd(64);
    std::vector<uint8_t> bytes = tiff.build();
    ImageInfo info;
    ASSERT_EQ(FLT_OK, filterInfoOfBytes(bytes, 1, 0, &info));
    EXPECT_EQ(FMT_TIFF_G3_2D, info.format);
    ASSERT_EQ(FLT_OK, filterInfoOfBytes(bytes, 2, 0, &info));
    EXPECT_EQ(2, info.pageNumber);
    EXPECT_EQ(FMT_TIFF_G3_1D, info.format);
}

// An IFD in the last 64 bytes of the file is taken as the end of the chain.
TEST(InfoQuery, IfdInTheLastSixtyFourBytesEndsTheChain) {
    TiffBuilder tiff('I');
    tiff.addPage().simplePage(8, 4);
    // Two entries make an IFD of 30 bytes, and with nothing after it the whole of it lies in the
    // last 64. The same builder is padded and built again below, so the distance from the end is
    // the only difference.
    tiff.addPage().shorts(256, {2}).shorts(257, {2});
    ImageInfo info;
    ASSERT_EQ(FLT_OK, filterInfoOfBytes(tiff.build(), 2, 0, &info));
    EXPECT_EQ(1, info.pageNumber);
    tiff.padEnd(64);
    ASSERT_EQ(FLT_OK, filterInfoOfBytes(tiff.build(), 2, 0, &info));
    EXPECT_EQ(2, info.pageNumber);
}

TEST(InfoQuery, NextIfdOffsetsThatEndTheChain) {
    // 0 is the regular end. 1 and 7 point into the 8-byte header, and the others lie far past the
    // end of the file, two of them negative if taken as signed. All of them end the walk at page 1
    // without an error.
    for (uint32_t next : {0u, 1u, 7u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        TiffBuilder tiff('M');
        tiff.addPage().simplePage(8, 4).nextIfd(next);
        tiff.padEnd(100);
        ImageInfo info;
        ASSERT_EQ(FLT_OK, filterInfoOfBytes(tiff.build(), 3, 0, &info)) << next;
        EXPECT_EQ(1, info.pageNumber) << next;
    }
}

TEST(InfoQuery, NullRequestIsRefused) {
    EXPECT_EQ(FLT_BAD_REQUEST, fltInfo(nullptr));
    InfoRequest request;
    // A request that exists but is all zeros is refused with the same code as a null one.
    memset(&request, 0, sizeof request);
    EXPECT_EQ(FLT_BAD_REQUEST, fltInfo(&request));
}

}  // namespace
