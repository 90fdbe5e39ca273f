/* CIELab to RGB: the documented values, and a grid against libtiff's
 * TIFFCIELabToXYZ / TIFFXYZToRGB set up with the same white point, the same
 * matrix and a linear display. */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "convert/cielab.h"
#include "convert/palette.h"

namespace {

struct LabCase {
    const char* name;
    uint8_t l;
    int8_t a, b;
    uint8_t red, green, blue;
};

class LabValues : public ::testing::TestWithParam<LabCase> {};

TEST_P(LabValues, ConvertsToLinearRgb)
{
    const LabCase& c = GetParam();
    uint8_t r, g, b;
    labToRgb(c.l, c.a, c.b, &r, &g, &b);
    EXPECT_EQ(r, c.red);
    EXPECT_EQ(g, c.green);
    EXPECT_EQ(b, c.blue);
}

INSTANTIATE_TEST_SUITE_P(
    Values, LabValues,
    ::testing::Values(LabCase{"white", 255, 0, 0, 254, 255, 254},
                      LabCase{"black", 0, 0, 0, 0, 0, 0},
                      LabCase{"mid_grey", 128, 0, 0, 47, 47, 47},
                      LabCase{"red_and_blue_clamp_high", 255, 127, 0, 255, 15, 255},
                      LabCase{"red_clamps_low", 100, 0, -100, 0, 20, 249},
                      LabCase{"black_with_most_negative_b", 0, -128, -128, 0, 0, 127}),
    [](const ::testing::TestParamInfo<LabCase>& info) { return std::string(info.param.name); });

TEST(LabRows, StrideLeavesFurtherBytesAndStopsAtTheRow)
{
    std::vector<uint8_t> row = {255, 0, 0, 77, 128, 0, 0, 88, 0, 0, 0};
    labToRgbRow(row.data(), 100, 4, (int32_t)row.size());
    /* Pixels 0 and 1 converted with their 4th bytes kept; pixel 2 has its
     * three bytes inside the 11-byte row and is converted too. */
    EXPECT_EQ(row, (std::vector<uint8_t>{254, 255, 254, 77, 47, 47, 47, 88, 0, 0, 0}));
    std::vector<uint8_t> three = {255, 0, 0, 128, 0, 0, 9};
    labToRgbRow(three.data(), 2, 3, 7);
    EXPECT_EQ(three, (std::vector<uint8_t>{254, 255, 254, 47, 47, 47, 9}));
    labToRgbRow(three.data(), 2, 2, 7);   /* a stride below 3 does nothing */
    EXPECT_EQ(three[0], 254);
}

TEST(LabPalette, EntriesConvertedReservedKept)
{
    PaletteEntry palette[PALETTE_ENTRIES] = {};
    palette[0] = PaletteEntry{0, 0, 255, 9};                 /* b* 0, a* 0, L 255 */
    palette[1] = PaletteEntry{(uint8_t)-100, 0, 100, 3};     /* b* -100, a* 0, L 100 */
    palette[2] = PaletteEntry{0, 0, 200, 0};                 /* past the count */
    labToRgbPalette(palette, 2);
    EXPECT_EQ(palette[0].red, 254);
    EXPECT_EQ(palette[0].green, 255);
    EXPECT_EQ(palette[0].blue, 254);
    EXPECT_EQ(palette[0].reserved, 9);
    EXPECT_EQ(palette[1].red, 0);
    EXPECT_EQ(palette[1].green, 20);
    EXPECT_EQ(palette[1].blue, 249);
    EXPECT_EQ(palette[1].reserved, 3);
    EXPECT_EQ(palette[2].red, 200);
    labToRgbPalette(palette, 100000);   /* capped at the table size */
}

/* libtiff's CIELab conversion with our white point (CIE illuminant C, Y of
 * white 255), our XYZ-to-RGB matrix and a linear display of 0..255. */
struct LibtiffLab {
    std::unique_ptr<TIFFCIELabToRGB> state{new TIFFCIELabToRGB};
    LibtiffLab()
    {
        TIFFDisplay display = {
            {{1.91f, -0.534f, -0.289f}, {-0.984f, 1.999f, -0.028f}, {0.058f, -0.119f, 0.902f}},
            255.0f, 255.0f, 255.0f,   /* light output of reference white */
            255, 255, 255,            /* pixel values of reference white */
            0.0f, 0.0f, 0.0f,         /* residual light of black */
            1.0f, 1.0f, 1.0f,         /* linear */
        };
        float white[3] = {250.155f, 255.0f, 300.135f};
        TIFFCIELabToRGBInit(state.get(), &display, white);
    }
    void convert(uint8_t l, int8_t a, int8_t b, uint32_t* r, uint32_t* g, uint32_t* bl)
    {
        float x, y, z;
        TIFFCIELabToXYZ(state.get(), l, a, b, &x, &y, &z);
        TIFFXYZToRGB(state.get(), x, y, z, r, g, bl);
    }
};

TEST(LabAgainstLibtiff, WholeGridWithTheSameWhitePointAndMatrix)
{
    LibtiffLab oracle;
    int maxCube = 0, maxOverall = 0, cubeCount = 0;
    for (int l = 0; l < 256; l++) {
        for (int a = -128; a < 128; a++) {
            for (int b = -128; b < 128; b++) {
                uint8_t r, g, bl;
                labToRgb((uint8_t)l, (int8_t)a, (int8_t)b, &r, &g, &bl);
                uint32_t er, eg, eb;
                oracle.convert((uint8_t)l, (int8_t)a, (int8_t)b, &er, &eg, &eb);
                const int diff = std::max({abs(r - (int)er), abs(g - (int)eg), abs(bl - (int)eb)});
                maxOverall = std::max(maxOverall, diff);
                /* libtiff switches to the linear segment of the CIE formulae
                 * for dark and strongly saturated values (f below 0.2069);
                 * the cube law is used here over the whole range.  Compare
                 * where both use the cube. */
                const double lStar = l * 100.0 / 255.0;
                const double fy = (lStar + 16) / 116, fx = a / 500.0 + fy, fz = fy - b / 200.0;
                if (lStar < 8.9 || fx < 0.2075 || fz < 0.2075) continue;
                cubeCount++;
                maxCube = std::max(maxCube, diff);
            }
        }
    }
    printf("[ cielab ] against libtiff (same white and matrix, linear display): max %d where both use "
           "the cube law (%d values), %d over the whole grid\n",
           maxCube, cubeCount, maxOverall);
    EXPECT_GT(cubeCount, 10000000);
    EXPECT_LE(maxCube, 1);
}

}  // namespace
