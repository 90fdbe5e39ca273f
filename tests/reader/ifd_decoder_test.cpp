// The IFD decoder run directly: strip and tile tables, the byte-count
// estimate, YCbCr parameters, sample sizes and where the file is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/tiff_page.h"
#include "tests/support/host_accounting.h"
#include "tests/support/page_decode.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "vxhost.h"

namespace {

// Builds an expected table inside a row's initializer. Expected tables carry a closing 0 after the
// last strip, which is not counted in stripCount.
std::vector<int32_t> table(std::initializer_list<int32_t> values) {
    return std::vector<int32_t>(values);
}

// Tags 322 and 278 are present with 16 and 5, yet tileWidth comes out as the page width and
// rowsPerStrip stays 0: the summary mode passes over the layout tags as well as the tables.
TEST(IfdDecoder, SummaryModeReadsNoTables) {
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        tiff.addPage().simplePage(20, 10).longs(322, {16}).longs(278, {5});
        DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_SUMMARY);
        ASSERT_EQ(1, decoded.result);
        EXPECT_TRUE(decoded.offsets.empty());
        EXPECT_TRUE(decoded.byteCounts.empty());
        EXPECT_EQ(20, decoded.page->tileWidth);
        EXPECT_EQ(0, decoded.page->rowsPerStrip);
    }
}

// The resolution of the first page is a rational, too long for its entry, so it is stored
// elsewhere in the file. In a mode that reads it, the decoder has to come back afterwards, because
// the caller reads the next IFD offset from wherever the file was left.
TEST(IfdDecoder, LeavesTheFileAtTheNextIfdField) {
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        tiff.addPage().simplePage(4, 3).rationals(282, {{72, 1}});
        tiff.addPage().simplePage(2, 2);
        tiff.padEnd(64);
        std::vector<uint8_t> bytes = tiff.build();
        for (int32_t mode : {IFD_MODE_SUMMARY, IFD_MODE_FULL}) {
            DecodedPage decoded = decodePage(bytes, mode);
            ASSERT_EQ(1, decoded.result);
            ASSERT_TRUE(decoded.nextFieldRead);
            EXPECT_EQ(tiff.ifdOffsets()[1], decoded.nextField) << order << " mode " << mode;
        }
    }
}

// Without tag 279 the size of a strip is worked out from the dimensions. The bits of the whole
// strip are added up and rounded to a byte once, not row by row: 5 x 3 at 2 bits is 30 bits, so 4
// bytes, where rounding each row would give 6. At 12 bits it is 180 bits, so 23 bytes.
TEST(IfdDecoder, MissingByteCountsAreEstimated) {
    struct {
        const char* name;
        uint32_t width, height, bits, samples, planar;
        std::vector<int32_t> expected;
    } cases[] = {
        {"bilevel_20x10", 20, 10, 1, 1, 1, table({25, 0})},
        {"grey_2bit_5x3", 5, 3, 2, 1, 1, table({4, 0})},
        {"grey_4bit_5x3", 5, 3, 4, 1, 1, table({8, 0})},
        {"grey_8", 5, 3, 8, 1, 1, table({15, 0})},
        {"grey_16", 5, 3, 16, 1, 1, table({30, 0})},
        {"rgb_24", 5, 3, 8, 3, 1, table({45, 0})},
        {"grey_12", 5, 3, 12, 1, 1, table({23, 0})},
        {"rgb_planar", 5, 3, 8, 3, 2, table({15, 15, 15, 0})},
    };
    for (const auto& row : cases) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + " " + order);
            TiffBuilder tiff(order);
            tiff.addPage()
                .shorts(256, {row.width})
                .shorts(257, {row.height})
                .shorts(258, std::vector<uint32_t>(row.samples, row.bits))
                .shorts(277, {row.samples})
                .shorts(262, {row.samples == 3 ? 2u : 1u})
                .shorts(284, {row.planar});
            // Planar pages keep each colour in a strip of its own, so there are three offsets and
            // three estimates of 15 bytes instead of one of 45.
            if (row.planar == 2) tiff.longs(273, {200, 300, 400});
            else tiff.longs(273, {200});
            tiff.padEnd(600);
            // The snapshot is compared after decodePage has returned, so by then everything the
            // decode took from the host must have been given back.
            HostSnapshot before = takeHostSnapshot();
            DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_FULL);
            EXPECT_TRUE(hostUnchangedSince(before));
            ASSERT_EQ(1, decoded.result);
            EXPECT_EQ(row.expected, decoded.byteCounts);
            // The closing 0 is in the vector but is not a strip, hence the minus one.
            EXPECT_EQ((int)row.expected.size() - 1, decoded.page->stripCount);
        }
    }
}

// An entry has four bytes for its value: one LONG or two SHORTs sit in the entry itself, while
// three SHORTs or two LONGs are stored elsewhere and the entry holds their offset. Both paths must
// give the same 32-bit tables. Tile tags 324 and 325 fill the same two tables as strip tags 273
// and 279.
TEST(IfdDecoder, StripTablesOfEveryForm) {
    // 60000 has to be read as unsigned, since a signed SHORT would make it negative. It and
    // 0x12345678 lie far beyond these small files and still decode, so the offsets are not
    // compared with the file length here. When the tables differ in length the shorter one
    // decides: four offsets with two byte counts leave two strips.
    struct {
        const char* name;
        void (*shape)(TiffBuilder&);
        std::vector<int32_t> offsets, byteCounts;
    } cases[] = {
        {"one_long", [](TiffBuilder& t) { t.longs(273, {100}).longs(279, {12}); }, table({100, 0}),
         table({12, 0})},
        {"one_short", [](TiffBuilder& t) { t.shorts(273, {100}).shorts(279, {12}); }, table({100, 0}),
         table({12, 0})},
        {"two_shorts_in_entry", [](TiffBuilder& t) { t.shorts(273, {100, 106}).shorts(279, {6, 6}); },
         table({100, 106, 0}), table({6, 6, 0})},
        {"two_longs", [](TiffBuilder& t) { t.longs(273, {100, 106}).longs(279, {6, 6}); },
         table({100, 106, 0}), table({6, 6, 0})},
        {"three_shorts", [](TiffBuilder& t) { t.shorts(273, {100, 104, 60000}).shorts(279, {4, 4, 4}); },
         table({100, 104, 60000, 0}), table({4, 4, 4, 0})},
        {"five_longs",
         [](TiffBuilder& t) { t.longs(273, {1, 2, 3, 4, 0x12345678}).longs(279, {9, 8, 7, 6, 5}); },
         table({1, 2, 3, 4, 0x12345678, 0}), table({9, 8, 7, 6, 5, 0})},
        {"repeated_tag_later_wins",
         [](TiffBuilder& t) { t.longs(273, {1, 2, 3}).longs(273, {7, 8}).longs(279, {5, 5}); },
         table({7, 8, 0}), table({5, 5, 0})},
        {"fewer_byte_counts_than_offsets",
         [](TiffBuilder& t) { t.longs(273, {10, 20, 30, 40}).longs(279, {5, 5}); }, table({10, 20, 0}),
         table({5, 5, 0})},
        {"tiles", [](TiffBuilder& t) { t.longs(322, {16}).longs(323, {16}).longs(324, {50, 60}).longs(325, {10, 10}); },
         table({50, 60, 0}), table({10, 10, 0})},
    };
    for (const auto& row : cases) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + " " + order);
            TiffBuilder tiff(order);
            tiff.addPage().shorts(256, {4}).shorts(257, {3}).shorts(258, {8}).shorts(262, {1});
            row.shape(tiff);
            tiff.padEnd(200);
            // Taken for each row because of cases such as the repeated tag, where a second offsets
            // table replaces the first: the one replaced must be released too.
            HostSnapshot before = takeHostSnapshot();
            DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_FULL);
            EXPECT_TRUE(hostUnchangedSince(before));
            ASSERT_EQ(1, decoded.result);
            EXPECT_EQ(row.offsets, decoded.offsets);
            EXPECT_EQ(row.byteCounts, decoded.byteCounts);
        }
    }
}

// Two outcomes are kept apart. A table that cannot lie inside the file makes the IFD undecodable,
// which is 0. Tables or tile sizes that make no sense, such as no offsets at all or a tile width
// without a length, give FLT_INVALID_FILE.
TEST(IfdDecoder, HostileStripTablesAreRefusedBeforeAllocation) {
    // The counts are chosen for 32-bit arithmetic: 0x40000001 LONGs are 0x100000004 bytes, which
    // wraps to 4 and would pass as a single value at offset 8. Likewise 40 SHORTs at 0xFFFFFFF0
    // end at 0x40 once the sum wraps.
    struct {
        const char* name;
        void (*shape)(TiffBuilder&);
        int32_t expected;
    } cases[] = {
        {"offsets_longer_than_the_file", [](TiffBuilder& t) { t.rawEntry(273, kTiffLong, 1000000, 8); }, 0},
        {"offsets_count_4G", [](TiffBuilder& t) { t.rawEntry(273, kTiffLong, 0xFFFFFFFFu, 8); }, 0},
        {"offsets_count_wraps_times_4", [](TiffBuilder& t) { t.rawEntry(273, kTiffLong, 0x40000001u, 8); }, 0},
        {"shorts_past_the_end", [](TiffBuilder& t) { t.rawEntry(279, kTiffShort, 40, 0xFFFFFFF0u); }, 0},
        {"offsets_at_the_end", [](TiffBuilder& t) { t.rawEntry(273, kTiffLong, 3, 0x7FFFFFFFu); }, 0},
        {"no_offsets_values", [](TiffBuilder& t) { t.rawEntry(273, kTiffLong, 0, 8).longs(279, {1}); },
         FLT_INVALID_FILE},
        {"tiles_without_tile_length", [](TiffBuilder& t) { t.longs(322, {16}).longs(324, {8}).longs(325, {1}); },
         FLT_INVALID_FILE},
        {"tile_width_huge",
         [](TiffBuilder& t) { t.longs(322, {0x7FFFFFFF}).longs(323, {16}).longs(324, {8}).longs(325, {1}); },
         FLT_INVALID_FILE},
    };
    for (const auto& row : cases) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + " " + order);
            TiffBuilder tiff(order);
            tiff.addPage().shorts(256, {4}).shorts(257, {3}).shorts(258, {8}).shorts(262, {1});
            row.shape(tiff);
            HostSnapshot before = takeHostSnapshot();
            DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_FULL);
            EXPECT_TRUE(hostUnchangedSince(before));
            EXPECT_EQ(row.expected, decoded.result);
            // Both pointers must be null after a failure, also in the rows where one of the two
            // tables was valid, so that no caller finds half a pair.
            EXPECT_EQ(nullptr, decoded.page->stripOffsets);
            EXPECT_EQ(nullptr, decoded.page->stripByteCounts);
        }
    }
}

// A missing entry, zero and anything above the height all mean one strip for the whole page, so 10
// rows here. All ones is the default value of the tag in TIFF and would be -1 if it were taken as
// signed.
TEST(IfdDecoder, RowsPerStripOfAStrippedPageIsWithinTheHeight) {
    struct {
        const char* name;
        // Wider than the tag, so that -1 can mark a missing entry while 0xFFFFFFFF remains a value
        // to test.
        int64_t rowsPerStrip;  // -1: no entry
        int32_t expected;
    } cases[] = {{"absent", -1, 10}, {"all_ones", 0xFFFFFFFFLL, 10}, {"zero", 0, 10}, {"above", 11, 10}, {"four", 4, 4}};
    for (const auto& row : cases) {
        TiffBuilder tiff('I');
        tiff.addPage().simplePage(4, 10);
        if (row.rowsPerStrip >= 0) tiff.longs(278, {(uint32_t)row.rowsPerStrip});
        DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_FULL);
        ASSERT_EQ(1, decoded.result) << row.name;
        EXPECT_EQ(row.expected, decoded.page->rowsPerStrip) << row.name;
    }
}

// Three rationals with one common denominator keep their numerators, so 3/10, 6/10 and 1/10 give
// 3, 6 and 1. With different denominators they are brought to thousandths if that is exact: 1/4,
// 1/2, 1/4 becomes 250, 500, 250, while 1/3 cannot be and falls back. The fallback is 299, 587,
// 114, and the decode still succeeds.
TEST(IfdDecoder, YCbCrCoefficients) {
    // The numerators may not add up to more than the scale: 299 + 587 + 115 is 1001 of 1000, so
    // the defaults are used. In the last row the sum equals the scale, 0xC0000000, so what rules
    // it out is its size, which does not fit a signed 32-bit field.
    struct {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> values;
        int32_t red, green, blue;
    } cases[] = {
        {"tenths", {{3, 10}, {6, 10}, {1, 10}}, 3, 6, 1},
        {"sum_above_scale_falls_back", {{299, 1000}, {587, 1000}, {115, 1000}}, 299, 587, 114},
        {"unequal_thirds_fall_back", {{1, 3}, {1, 3}, {2, 7}}, 299, 587, 114},
        {"equal_ten_thousandths", {{2126, 10000}, {7152, 10000}, {722, 10000}}, 2126, 7152, 722},
        {"unequal_exact", {{1, 4}, {1, 2}, {1, 4}}, 250, 500, 250},
        {"zero_denominator_ignored", {{1, 0}, {1, 2}, {1, 4}}, 299, 587, 114},
        {"huge_numerators_fall_back", {{0xFFFFFFFFu, 1}, {1, 2}, {1, 3}}, 299, 587, 114},
        {"huge_common_scale_falls_back", {{0x40000000u, 0xC0000000u}, {0x40000000u, 0xC0000000u},
                                          {0x40000000u, 0xC0000000u}}, 299, 587, 114},
    };
    for (const auto& row : cases) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + " " + order);
            TiffBuilder tiff(order);
            tiff.addPage().simplePage(4, 2, 8, 3, 6).rationals(529, row.values);
            DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_FULL);
            ASSERT_EQ(1, decoded.result);
            EXPECT_EQ(row.red, decoded.page->lumaRed);
            EXPECT_EQ(row.green, decoded.page->lumaGreen);
            EXPECT_EQ(row.blue, decoded.page->lumaBlue);
        }
    }
}

TEST(IfdDecoder, YCbCrCoefficientsIgnoredInSummaryModeAndWrongForm) {
    TiffBuilder tiff('I');
    // Two values where three are needed: the entry is ignored and the defaults stay, without an
    // error.
    tiff.addPage().simplePage(4, 2, 8, 3, 6).rationals(529, {{3, 10}, {6, 10}});
    DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_FULL);
    ASSERT_EQ(1, decoded.result);
    EXPECT_EQ(299, decoded.page->lumaRed);
    TiffBuilder past('I');
    // The count is right this time but the values lie outside the file. The full mode goes to read
    // them and gives 0; the summary mode does not need them and succeeds.
    past.addPage().simplePage(4, 2, 8, 3, 6).rawEntry(529, kTiffRational, 3, 0x7FFFFFF0u);
    EXPECT_EQ(0, decodePage(past.build(), IFD_MODE_FULL).result);
    EXPECT_EQ(1, decodePage(past.build(), IFD_MODE_SUMMARY).result);
}

// Six rationals, a black and a white for each of Y, Cb and Cr, are divided out to whole levels:
// 470/2 is 235 and 100/4 is 25. White must be above black and at most 255. Unlike the coefficients
// of tag 529, bad values have no fallback here: the decode gives 0.
TEST(IfdDecoder, ReferenceBlackWhite) {
    using R = std::vector<std::pair<uint32_t, uint32_t>>;
    struct {
        const char* name;
        R values;
        int32_t expected;
        uint32_t blackY, whiteY, blackCr, whiteCr;
    } cases[] = {
        {"usual", R{{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}}, 1, 0, 255, 128, 255},
        {"divided", R{{32, 2}, {470, 2}, {256, 2}, {480, 2}, {100, 4}, {800, 4}}, 1, 16, 235, 25, 200},
        {"cr_white_256_fails", R{{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {256, 1}}, 0, 0, 0, 0, 0},
        {"white_not_above_black_fails", R{{10, 1}, {10, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}}, 0, 0, 0, 0, 0},
        {"zero_denominator_fails", R{{0, 1}, {255, 0}, {128, 1}, {255, 1}, {128, 1}, {255, 1}}, 0, 0, 0, 0, 0},
    };
    for (const auto& row : cases) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + " " + order);
            TiffBuilder tiff(order);
            tiff.addPage().simplePage(4, 2, 8, 3, 6).rationals(532, row.values);
            HostSnapshot before = takeHostSnapshot();
            DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_FULL);
            EXPECT_TRUE(hostUnchangedSince(before));
            ASSERT_EQ(row.expected, decoded.result);
            // The levels are compared only for pages that decode; the zeros in the refused rows
            // are fillers.
            if (row.expected != 1) continue;
            EXPECT_EQ(row.blackY, decoded.page->refBlackY);
            EXPECT_EQ(row.whiteY, decoded.page->refWhiteY);
            EXPECT_EQ(row.blackCr, decoded.page->refBlackCr);
            EXPECT_EQ(row.whiteCr, decoded.page->refWhiteCr);
        }
    }
}

TEST(IfdDecoder, SampleSizes) {
    TiffBuilder tiff('M');
    // Three samples of 5 bits make 15, which is raised to 16 in both the file's and the delivered
    // pixel size.
    tiff.addPage().shorts(256, {4}).shorts(257, {2}).shorts(258, {5, 5, 5}).shorts(262, {2}).shorts(277, {3});
    DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_FULL);
    ASSERT_EQ(1, decoded.result);
    EXPECT_EQ(16, decoded.page->fileBitsPerPixel);
    EXPECT_EQ(16, decoded.page->bitsPerPixel);
    EXPECT_EQ(3, decoded.page->bitsPerSampleCount);

    TiffBuilder rgba('I');
    // The fourth sample, declared by tag 338, counts as part of the 32-bit pixel and leaves
    // extraSampleBits at 0.
    rgba.addPage().simplePage(4, 2, 8, 4, 2).shorts(338, {1});
    decoded = decodePage(rgba.build(), IFD_MODE_SUMMARY);
    ASSERT_EQ(1, decoded.result);
    EXPECT_EQ(32, decoded.page->bitsPerPixel);
    EXPECT_EQ(0, decoded.page->extraSampleBits);

    TiffBuilder single('I');
    // One BitsPerSample value for three samples applies to all of them: the array is filled up to
    // index 2 and the pixel is 24 bits.
    single.addPage().shorts(256, {4}).shorts(257, {2}).shorts(258, {8}).shorts(262, {2}).shorts(277, {3});
    decoded = decodePage(single.build(), IFD_MODE_SUMMARY);
    ASSERT_EQ(1, decoded.result);
    EXPECT_EQ(24, decoded.page->fileBitsPerPixel);
    EXPECT_EQ(3, decoded.page->bitsPerSampleCount);
    EXPECT_EQ(8, decoded.page->bitsPerSample[2]);

    TiffBuilder signedPage('I');
    // SampleFormat 2 means signed integers, which is reported as a page flag.
    signedPage.addPage().simplePage(4, 2, 16, 1, 1).shorts(339, {2});
    decoded = decodePage(signedPage.build(), IFD_MODE_SUMMARY);
    ASSERT_EQ(1, decoded.result);
    EXPECT_TRUE(decoded.page->pageFlags & PAGE_SIGNED_SAMPLES);
}

// The decoder notes where the map is and how long it is. 48 values are 16 reds, 16 greens and 16
// blues, so colorCount is a third of colorMapCount. The offset must lie beyond the 8-byte file
// header.
TEST(IfdDecoder, ColorMapFields) {
    TiffBuilder tiff('I');
    tiff.addPage().simplePage(4, 2, 4, 1, 3).shorts(320, std::vector<uint32_t>(48, 7));
    DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_FULL);
    ASSERT_EQ(1, decoded.result);
    EXPECT_EQ(48, decoded.page->colorMapCount);
    EXPECT_EQ(16, decoded.page->colorCount);
    EXPECT_FALSE(decoded.page->pageFlags & PAGE_NO_COLORMAP);
    EXPECT_GT(decoded.page->colorMapOffset, 8u);
}

/* Old writers set the top bit of a SHORT ColorMap entry's offset: it is
 * cleared when the file cannot hold the offset as stored (a file of 2 GiB
 * or more can: big_file_test reads such a map). */
TEST(IfdDecoder, ColorMapOffsetWithTheTopBitSet) {
    // The strip doubles as the map: its 96 bytes are exactly the 48 SHORTs that the entry
    // announces, so a field pointing at the strip is a valid map offset.
    auto build = [](uint32_t field) {
        TiffBuilder tiff('I');
        tiff.addPage().shorts(256, {4}).shorts(257, {2}).shorts(258, {4}).shorts(262, {3})
            .rawEntry(320, kTiffShort, 48, field).strip(std::vector<uint8_t>(96, 7));
        return tiff.build();
    };
    // A first build with field 0 serves only to find out where the strip lands. The field's value
    // does not move anything in the file, so the same offset holds for the builds in the loop.
    const uint32_t mapAt = (uint32_t)decodePage(build(0), IFD_MODE_FULL).offsets.at(0);
    for (uint32_t field : {mapAt, mapAt | 0x80000000u}) {
        DecodedPage decoded = decodePage(build(field), IFD_MODE_FULL);
        ASSERT_EQ(1, decoded.result) << field;
        EXPECT_EQ(mapAt, decoded.page->colorMapOffset) << field;
        EXPECT_EQ(48, decoded.page->colorMapCount) << field;
    }
}

// The last argument picks the page, counted from 0. Each value checked belongs to the second page:
// one strip of 6 x 3 pixels at 3 bytes is 54, and with the closing 0 the table has two elements.
TEST(IfdDecoder, WalkToALaterPageInFullMode) {
    TiffBuilder tiff('M');
    tiff.addPage().simplePage(4, 2);
    tiff.addPage().simplePage(6, 3, 8, 3, 2).longs(317, {2}).shorts(266, {2});
    tiff.padEnd(64);
    DecodedPage decoded = decodePage(tiff.build(), IFD_MODE_FULL, 0, 1);
    ASSERT_EQ(1, decoded.result);
    EXPECT_EQ(6, decoded.page->width);
    EXPECT_EQ(2, decoded.page->predictor);
    EXPECT_EQ(2, decoded.page->fillOrder);
    ASSERT_EQ(2u, decoded.byteCounts.size());
    EXPECT_EQ(54, decoded.byteCounts[0]);
}

// Every value the decoder reads out of line lies inside this file; the
// host failing on any of them, or on the entries, or an allocation the
// decoder makes, is the decode's error with the failure's own code, never
// an IFD that "does not decode" (0).  Values outside the file are the
// file's fault and stay quiet (the tests above).
TEST(IfdDecoder, HostFailureIsTheDecodesErrorNotAnUndecodableIfd) {
    // One way for the host to fail and the code it must lead to. The test moves the failure from
    // the first call of its kind to the second, the third and so on, until the decode gets through
    // without meeting it.
    struct Fault {
        const char* name;
        int32_t kind;
        // Bytes missing from the read that is hit; 0 in the other rows, where the call fails
        // outright.
        int32_t shortBy;
        int32_t code;
    } faults[] = {
        {"alloc", HOST_FAULT_ALLOC, 0, FLT_NO_MEMORY},
        {"read", HOST_FAULT_READ, 0, FLT_READ_FAILED},
        {"short-read", HOST_FAULT_READ, 2, FLT_READ_FAILED},
        {"seek", HOST_FAULT_SEEK, 0, FLT_SEEK_FAILED},
    };
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        // Three SHORTs, two LONGs and all the rationals are too long for their entries, so the
        // decoder has many separate seeks and reads for the failure to land on.
        tiff.addPage().shorts(256, {4}).shorts(257, {2}).shorts(258, {8, 8, 8}).shorts(262, {6});
        tiff.shorts(277, {3}).shorts(278, {1}).longs(273, {8, 8}).longs(279, {12, 12});
        tiff.shorts(339, {1, 1, 1}).rationals(282, {{300, 1}}).rationals(283, {{300, 1}});
        tiff.rationals(529, {{299, 1000}, {587, 1000}, {114, 1000}});
        tiff.rationals(532, {{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}});
        TempFile file;
        ASSERT_TRUE(file.write(tiff.build()));
        int32_t handle = hostOpen(file.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
        ASSERT_GE(handle, 0);
        IfdCursor cursor;
        // The header is read before any failure is set, so k counts only the calls made by
        // decodeIfd. The same cursor then serves every round.
        ASSERT_EQ(1, readTiffHeader(handle, &cursor));
        for (int32_t mode : {IFD_MODE_SUMMARY, IFD_MODE_FULL}) {
            for (const Fault& fault : faults) {
                int met = 0;
                for (int k = 1; k < 100; ++k) {
                    SCOPED_TRACE(std::string(1, order) + " mode " + std::to_string(mode) + " " +
                                 fault.name + " at call " + std::to_string(k));
                    ScopedFaultReset reset;
                    HostSnapshot before = takeHostSnapshot();
                    TiffPage page = {};
                    hostInjectFault(fault.kind, k, fault.shortBy);
                    int32_t result = decodeIfd(handle, &cursor, &page, mode, 0);
                    // In the last round the failure has not been met and is still waiting, so it
                    // is cleared before the clean-up and the checks make host calls of their own.
                    hostClearFaults();
                    // Called after failed decodes as well: whatever state the failure left the
                    // page in, releasing it must bring the host back to the snapshot.
                    releaseStripTables(&page);
                    EXPECT_TRUE(hostUnchangedSince(before));
                    // Success means that k has passed the last call of this kind, so every such
                    // call has failed once. The limit of 100 only stops a decode that never
                    // succeeds.
                    if (result == 1) break;
                    ++met;
                    EXPECT_EQ(fault.code, result);
                }
                // Without this the test would pass if no failure was ever met. It also means that
                // the summary mode must allocate, read and seek at least once each.
                EXPECT_GT(met, 0);
            }
        }
        hostClose(handle);
    }
}

}  // namespace
