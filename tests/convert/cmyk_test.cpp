/* CMYK to RGB (chunky and planar) and the removal of extra samples. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/cmyk.h"
#include "convert/extra_samples.h"

namespace {

// Each input pixel takes 4 + withAlpha + skip bytes, and the row has to hold `pixels` of them; the
// result takes 3 + withAlpha each.
struct CmykCase {
    const char* name;
    std::vector<uint8_t> row;      /* input pixels */
    int32_t pixels;
    int32_t withAlpha;
    int32_t skip;
    std::vector<uint8_t> expected; /* the first bytes of the row afterwards */
};

class CmykRows : public ::testing::TestWithParam<CmykCase> {};

// The output pixel is shorter than the input pixel, so writing from the front cannot overtake the
// bytes still to be read. Only the leading bytes are compared; what remains behind them is not
// checked.
TEST_P(CmykRows, ConvertsInPlace)
{
    const CmykCase& c = GetParam();
    std::vector<uint8_t> row = c.row;
    cmykToRgb(row.data(), c.pixels, c.withAlpha, c.skip, (int32_t)row.size());
    ASSERT_GE(row.size(), c.expected.size());
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + c.expected.size()), c.expected);
}

// Each colour is 255 minus its ink minus black, held at 0: cyan_and_black gives 255 - 100 - 100 =
// 55, and clamped would give -45. In alpha_then_skipped the fifth byte moves with its pixel and
// the sixth is dropped.
INSTANTIATE_TEST_SUITE_P(
    Pixels, CmykRows,
    ::testing::Values(
        CmykCase{"no_ink_is_white", {0, 0, 0, 0}, 1, 0, 0, {255, 255, 255}},
        CmykCase{"cyan", {255, 0, 0, 0}, 1, 0, 0, {0, 255, 255}},
        CmykCase{"cyan_and_black", {100, 0, 0, 100}, 1, 0, 0, {55, 155, 155}},
        CmykCase{"clamped", {200, 0, 0, 100}, 1, 0, 0, {0, 155, 155}},
        CmykCase{"full_black", {0, 0, 0, 255}, 1, 0, 0, {0, 0, 0}},
        CmykCase{"with_alpha", {10, 20, 30, 40, 128}, 1, 1, 0, {205, 195, 185, 128}},
        CmykCase{"two_pixels_packed_behind",
                 {0, 0, 0, 0, 10, 20, 30, 40}, 2, 0, 0, {255, 255, 255, 205, 195, 185}},
        CmykCase{"skipped_extra_sample",
                 {0, 0, 0, 0, 99, 10, 20, 30, 40, 99}, 2, 0, 1, {255, 255, 255, 205, 195, 185}},
        CmykCase{"alpha_then_skipped",
                 {0, 0, 0, 0, 7, 99, 10, 20, 30, 40, 8, 99}, 2, 1, 1,
                 {255, 255, 255, 7, 205, 195, 185, 8}}),
    [](const ::testing::TestParamInfo<CmykCase>& info) { return std::string(info.param.name); });

TEST(CmykRows, EveryInkAndBlackPairFollowsTheSubtractiveRule)
{
    std::vector<uint8_t> row;
    // Black in steps of 5 takes 52 values, 0 and 255 included, for 13312 pixels. Yellow runs
    // against cyan and magenta stays 0, so a swap of channels shows up.
    for (int ink = 0; ink < 256; ink++)
        for (int black = 0; black < 256; black += 5) row.insert(row.end(), {(uint8_t)ink, 0, (uint8_t)(255 - ink), (uint8_t)black});
    const int32_t pixels = (int32_t)row.size() / 4;
    // The conversion overwrites its input, so the expected values need this copy.
    std::vector<uint8_t> original = row;
    cmykToRgb(row.data(), pixels, 0, 0, (int32_t)row.size());
    for (int32_t i = 0; i < pixels; i++) {
        const int ink = original[4 * i], yellow = original[4 * i + 2], black = original[4 * i + 3];
        ASSERT_EQ(row[3 * i], std::max(0, 255 - ink - black)) << i;
        ASSERT_EQ(row[3 * i + 1], std::max(0, 255 - black)) << i;
        ASSERT_EQ(row[3 * i + 2], std::max(0, 255 - yellow - black)) << i;
    }
}

TEST(CmykRows, StopsAtTheRowLength)
{
    /* Pixel count larger than the row: only the two whole pixels inside are
     * converted, and nothing past the row is read or written (ASan). */
    std::vector<uint8_t> row = {0, 0, 0, 0, 0, 0, 0, 255, 1, 2};
    // Ten bytes hold two pixels of four and a rest of two, which must not be taken for a pixel.
    cmykToRgb(row.data(), 1000, 0, 0, 10);
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 6),
              (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
    cmykToRgb(row.data(), -5, 0, 0, 10);   /* nothing */
    // 4 inks, 1 alpha and this skip exceed what an int32_t holds; a wrapped pixel size could look
    // as if it fitted.
    cmykToRgb(row.data(), 3, 1, 0x7FFFFFFF, 10);   /* a huge skip fits no pixel */
}

TEST(PlanarCmyk, EightBitPlanesWithAndWithoutAlpha)
{
    const uint8_t cyan[] = {0, 255, 100, 200}, magenta[] = {0, 0, 0, 0}, yellow[] = {0, 0, 0, 0},
                  black[] = {0, 0, 100, 100}, alpha[] = {1, 2, 3, 4};
    const uint8_t* inks[] = {cyan, magenta, yellow, black};
    std::vector<uint8_t> out(12, 0xEE);
    planarCmykToRgb(out.data(), inks, nullptr, 4, 8, (int32_t)out.size());
    EXPECT_EQ(out, (std::vector<uint8_t>{255, 255, 255, 0, 255, 255, 55, 155, 155, 0, 155, 155}));
    std::vector<uint8_t> withAlpha(16, 0xEE);
    planarCmykToRgb(withAlpha.data(), inks, alpha, 4, 8, (int32_t)withAlpha.size());
    EXPECT_EQ(withAlpha, (std::vector<uint8_t>{255, 255, 255, 1, 0, 255, 255, 2, 55, 155, 155, 3,
                                               0, 155, 155, 4}));
    /* Other sample sizes write nothing; a short output stops early. */
    std::vector<uint8_t> untouched(12, 0xEE);
    planarCmykToRgb(untouched.data(), inks, nullptr, 4, 16, 12);
    EXPECT_EQ(untouched, std::vector<uint8_t>(12, 0xEE));
    std::vector<uint8_t> shortOut(7, 0xEE);
    // Seven bytes have room for two whole RGB pixels; the seventh keeps its filling, as no pixel
    // is written in part.
    planarCmykToRgb(shortOut.data(), inks, nullptr, 4, 8, 7);
    EXPECT_EQ(shortOut, (std::vector<uint8_t>{255, 255, 255, 0, 255, 255, 0xEE}));
}

// storedBits is the size of a whole pixel, dropBits the part removed from its end, so 40 and 8
// keep the first four of every five bytes.
struct DropCase {
    const char* name;
    std::vector<uint8_t> row;
    int32_t storedBits;
    int32_t dropBits;
    std::vector<uint8_t> expected;  /* the whole row afterwards */
};

class DropExtraSamples : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropExtraSamples, CompactsTheRow)
{
    const DropCase& c = GetParam();
    std::vector<uint8_t> row = c.row;
    dropExtraSamples(row.data(), (int32_t)row.size(), c.storedBits, c.dropBits);
    EXPECT_EQ(row, c.expected);
}

// Bytes behind the compacted pixels keep their old values: five_bytes_keep_four moves 6 to 9 down
// to position 4 and still ends in 9, 10. Dropping 12 bits, keeping five bytes or keeping none
// leaves the row unchanged. In partial_last_pixel_left two whole pixels shrink to six bytes and
// the ninth byte stays in place.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DropExtraSamples,
    ::testing::Values(
        DropCase{"five_bytes_keep_four", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 40, 8,
                 {1, 2, 3, 4, 6, 7, 8, 9, 9, 10}},
        DropCase{"rgb_plus_two_extra", {1, 2, 3, 8, 9, 4, 5, 6, 8, 9}, 40, 16,
                 {1, 2, 3, 4, 5, 6, 5, 6, 8, 9}},
        DropCase{"grey_plus_alpha", {1, 9, 2, 9, 3, 9}, 16, 8, {1, 2, 3, 9, 3, 9}},
        DropCase{"twelve_bits_does_nothing", {1, 2, 3, 4, 5}, 40, 12, {1, 2, 3, 4, 5}},
        DropCase{"kept_size_five_does_nothing", {1, 2, 3, 4, 5, 6}, 48, 8, {1, 2, 3, 4, 5, 6}},
        DropCase{"partial_last_pixel_left", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 32, 8,
                 {1, 2, 3, 5, 6, 7, 7, 8, 9}},
        DropCase{"nothing_to_drop", {1, 2, 3}, 24, 0, {1, 2, 3}},
        DropCase{"drop_everything_does_nothing", {1, 2, 3}, 24, 24, {1, 2, 3}}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

}  // namespace
