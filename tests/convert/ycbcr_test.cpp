/* YCbCr: the load tables, one-sample conversion against libtiff's
 * TIFFYCbCrtoRGB, data units of every subsampling against libtiff's RGBA
 * reading of the same files, and the save-side 2x1 units. */
#include <gtest/gtest.h>
#include <math.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/ycbcr.h"
#include "tests/convert/convert_fixtures.h"
#include "tests/support/temp_file.h"

namespace {

// Runs page descriptions through buildYcbcrTables and feeds the tables to the two load converters,
// ycbcrBlocksToRgb for units of any subsampling and ycbcr21ToRgb for 2x1 units. Results are
// checked against hand-worked values, against libtiff's one-sample conversion, and against pages
// that libtiff writes and reads back. Page fields have to be set before the tables are built,
// because the converters receive the tables and not the page. Output buffers are often prefilled
// with 0xEE so that a write outside the pixels shows. The last tests cover the opposite direction,
// rgbToYcbcr21, against a floating-point reference.
void setDefaults(TiffPage* page)
{
    page->refBlackY = 0;
    page->refWhiteY = 255;
    page->refBlackCb = 128;
    page->refWhiteCb = 255;
    page->refBlackCr = 128;
    page->refWhiteCr = 255;
    // Luma coefficients are integers scaled by 1000, so 299 stands for 0.299; the three defaults
    // add up to 1000.
    page->lumaRed = 299;
    page->lumaGreen = 587;
    page->lumaBlue = 114;
    page->ycbcrSubsampleH = 2;
    page->ycbcrSubsampleV = 2;
}

std::unique_ptr<TiffPage> defaultPage(int32_t width = 8)
{
    auto page = zeroedPage();
    setDefaults(page.get());
    page->tileWidth = width;
    return page;
}

/* One sample through the page's tables (a 1x1 unit). */
std::vector<uint8_t> convertOne(const TiffPage* source, uint8_t y, uint8_t cb, uint8_t cr)
{
    // Works on a copy so that the caller's page keeps its subsampling and width.
    TiffPage page = *source;
    page.ycbcrSubsampleH = 1;
    page.ycbcrSubsampleV = 1;
    page.tileWidth = 1;
    YcbcrTables tables;
    // The status is not looked at here, so callers that need a usable page assert on their own
    // buildYcbcrTables call first.
    buildYcbcrTables(&page, &tables);
    const uint8_t unit[3] = {y, cb, cr};
    // A row of width 1 takes 4 bytes, its 3 colour bytes rounded up to a multiple of four. The
    // fourth is padding and is cut off before returning.
    std::vector<uint8_t> rgb(4, 0xEE);
    ycbcrBlocksToRgb(unit, rgb.data(), &tables, 3, 4);
    rgb.resize(3);
    return rgb;
}

// With the default ranges luma maps to itself, and the other tables are integer quotients that
// truncate toward zero on both sides of 128. For example cr[0] is -179456 / 1000 = -179 and
// cr[255] is 178054 / 1000 = 178. The three ByGreen tables hold a term already divided by the
// green coefficient, so that green needs only subtractions.
TEST(YcbcrTables, DefaultTables)
{
    auto page = defaultPage();
    YcbcrTables tables;
    ASSERT_EQ(buildYcbcrTables(page.get(), &tables), FLT_OK);
    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tables.luma[i], i);
        EXPECT_EQ(tables.cr[i], (i - 128) * 1402 / 1000);
        EXPECT_EQ(tables.cb[i], (i - 128) * 1772 / 1000);
        EXPECT_EQ(tables.lumaByGreen[i], i * 1000 / 587);
        EXPECT_EQ(tables.blueByGreen[i], i * 114 / 587);
        EXPECT_EQ(tables.redByGreen[i], i * 299 / 587);
    }
}

// One input sample and its exact expected colour. The name becomes part of the test name, so it
// has to be unique and made of letters, digits and underscores.
struct SampleCase {
    const char* name;
    uint8_t y, cb, cr;
    std::vector<uint8_t> rgb;
};

class YcbcrSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(YcbcrSamples, DefaultConversion)
{
    const SampleCase& c = GetParam();
    auto page = defaultPage();
    YcbcrTables tables;
    // Guards the page itself: convertOne builds its own tables and would not report a refusal.
    ASSERT_EQ(buildYcbcrTables(page.get(), &tables), FLT_OK);
    EXPECT_EQ(convertOne(page.get(), c.y, c.cb, c.cr), c.rgb);
}

// Green is lumaByGreen less redByGreen and blueByGreen, each truncated on its own. Grey 3 gives 5
// - 1 - 0 = 4, one more than its luma, while grey 4 gives 6 - 2 - 0 = 4. In red_clamped, red is
// 128 + 178 = 306, held to 255, and green is then 218 - 129 - 24 = 65; the unclamped red would
// give a darker green. White gives 434 - 129 - 49 = 256, held to 255.
INSTANTIATE_TEST_SUITE_P(
    Values, YcbcrSamples,
    ::testing::Values(SampleCase{"grey_3", 3, 128, 128, {3, 4, 3}},
                      SampleCase{"grey_4", 4, 128, 128, {4, 4, 4}},
                      SampleCase{"red_clamped", 128, 128, 255, {255, 65, 128}},
                      SampleCase{"black", 0, 128, 128, {0, 0, 0}},
                      SampleCase{"white", 255, 128, 128, {255, 255, 255}}),
    [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

TEST(YcbcrTables, FootroomGivesZeroBelowBlack)
{
    auto page = defaultPage();
    // Luma 16..235 is stretched to 0..255, so code 0 lands near -16 * 255 / 219, about -18.6. The
    // luma table therefore has to keep negative entries, and clamping to black happens during
    // conversion.
    page->refBlackY = 16;
    page->refWhiteY = 235;
    YcbcrTables tables;
    ASSERT_EQ(buildYcbcrTables(page.get(), &tables), FLT_OK);
    EXPECT_LT(tables.luma[0], 0);
    for (int y = 0; y < 16; y++) EXPECT_EQ(convertOne(page.get(), (uint8_t)y, 128, 128), (std::vector<uint8_t>{0, 0, 0})) << y;
    EXPECT_EQ(convertOne(page.get(), 235, 128, 128)[0], 255);
}

// A full set of reference and coefficient values for a page that has to be refused.
struct DivisorCase {
    const char* name;
    uint32_t blackY, whiteY, blackCb, whiteCb, blackCr, whiteCr;
    int32_t red, green, blue;
};

class YcbcrUnusableTables : public ::testing::TestWithParam<DivisorCase> {};

// A refusal must also leave zeroed tables, so that a conversion run in spite of the status still
// reads defined values.
TEST_P(YcbcrUnusableTables, RefusedWithZeroTables)
{
    const DivisorCase& c = GetParam();
    auto page = defaultPage();
    page->refBlackY = c.blackY;
    page->refWhiteY = c.whiteY;
    page->refBlackCb = c.blackCb;
    page->refWhiteCb = c.whiteCb;
    page->refBlackCr = c.blackCr;
    page->refWhiteCr = c.whiteCr;
    page->lumaRed = c.red;
    page->lumaGreen = c.green;
    page->lumaBlue = c.blue;
    YcbcrTables tables;
    // The nonzero fill makes the zero checks below meaningful: zeros can then only have been
    // written by the refused call.
    memset(&tables, 0x55, sizeof tables);
    EXPECT_EQ(buildYcbcrTables(page.get(), &tables), FLT_UNSUPPORTED_LAYOUT);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(tables.luma[i], 0);
        ASSERT_EQ(tables.lumaByGreen[i], 0);
    }
}

// Each of the first five cases spoils one divisor and keeps the others usable: a white equal to
// its black, a green of 0 while the sum is still 1000, or 300 + 300 - 600 = 0 while green is 300.
// The last case has no zero divisor and is refused for the size of its coefficient.
INSTANTIATE_TEST_SUITE_P(
    Cases, YcbcrUnusableTables,
    ::testing::Values(DivisorCase{"luma_white_equals_black", 7, 7, 128, 255, 128, 255, 299, 587, 114},
                      DivisorCase{"cb_white_equals_black", 0, 255, 200, 200, 128, 255, 299, 587, 114},
                      DivisorCase{"cr_white_equals_black", 0, 255, 128, 255, 0, 0, 299, 587, 114},
                      DivisorCase{"zero_green", 0, 255, 128, 255, 128, 255, 500, 0, 500},
                      DivisorCase{"coefficients_sum_to_zero", 0, 255, 128, 255, 128, 255, 300, 300, -600},
                      DivisorCase{"absurd_coefficient", 0, 255, 128, 255, 128, 255, 299, 587, 2000000000}),
    [](const ::testing::TestParamInfo<DivisorCase>& info) { return std::string(info.param.name); });

TEST(YcbcrTables, ExtremeReferenceValuesStayBounded)
{
    /* Hostile ReferenceBlackWhite values: the tables are built without
     * overflow (UBSan) and every conversion lands in 0..255. */
    auto page = defaultPage();
    // All the divisors stay nonzero, which is why this page is accepted: both chroma ranges have
    // width 1, green is 1, and the coefficients add up to 1000000 + 1 - 1000000 = 1.
    page->refBlackY = 0xFFFFFFFFu;
    page->refWhiteY = 0;
    page->refBlackCr = 0;
    page->refWhiteCr = 1;
    page->refBlackCb = 0xFFFFFFFEu;
    page->refWhiteCb = 0xFFFFFFFFu;
    page->lumaRed = 1000000;
    page->lumaGreen = 1;
    page->lumaBlue = -1000000;
    YcbcrTables tables;
    ASSERT_EQ(buildYcbcrTables(page.get(), &tables), FLT_OK);
    // The colours are discarded; running the lookups is the point. Steps of 15 reach both 0 and
    // 255 exactly, and Cb runs against Y and Cr, so the extreme entries of the tables are
    // combined.
    for (int y = 0; y < 256; y += 15) convertOne(page.get(), (uint8_t)y, (uint8_t)(255 - y), (uint8_t)y);
}

/* libtiff's conversion of one sample, unclamped values reported too. */
struct LibtiffYcbcr {
    // Backing memory for the state. libtiff places its lookup tables directly behind the
    // TIFFYCbCrToRGB struct, so the buffer must hold both; 4096 doubles are 32768 bytes, well
    // above what they take, and double elements give suitable alignment. Because state points into
    // this vector, a copied object would still refer to the original's buffer.
    std::vector<double> storage;
    TIFFYCbCrToRGB* state = nullptr;
    LibtiffYcbcr(float lumaRed, float lumaGreen, float lumaBlue, const float refBlackWhite[6])
    {
        storage.assign(4096, 0.0);
        state = (TIFFYCbCrToRGB*)storage.data();
        // TIFFYCbCrToRGBInit takes pointers to non-const float, hence the local copies.
        float luma[3] = {lumaRed, lumaGreen, lumaBlue};
        float ref[6];
        for (int i = 0; i < 6; i++) ref[i] = refBlackWhite[i];
        TIFFYCbCrToRGBInit(state, luma, ref);
    }
    void convert(uint32_t y, int32_t cb, int32_t cr, uint32_t* r, uint32_t* g, uint32_t* b)
    {
        TIFFYCbCrtoRGB(state, y, cb, cr, r, g, b);
    }
};

// One colour space to sweep. ref holds black and white for Y, then Cb, then Cr, in the order of
// libtiff's ReferenceBlackWhite array.
struct GridCase {
    const char* name;
    uint32_t ref[6];
    int32_t luma[3];   /* x 1000 */
};

class YcbcrAgainstLibtiff : public ::testing::TestWithParam<GridCase> {};

/* Every (Y, Cb, Cr) whose colour lies inside the RGB cube (with a margin of
 * 2) converts within 1 of libtiff in red and blue and within 3 in green
 * (three truncated tables add up; 3 is rare).  Outside the cube the two
 * differ by design: green here comes from the clamped red and blue. */
TEST_P(YcbcrAgainstLibtiff, WithinThreeInsideTheCube)
{
    const GridCase& c = GetParam();
    auto page = defaultPage(1);
    page->refBlackY = c.ref[0];
    page->refWhiteY = c.ref[1];
    page->refBlackCb = c.ref[2];
    page->refWhiteCb = c.ref[3];
    page->refBlackCr = c.ref[4];
    page->refWhiteCr = c.ref[5];
    page->lumaRed = c.luma[0];
    page->lumaGreen = c.luma[1];
    page->lumaBlue = c.luma[2];
    // With 1x1 units and width 1, one call converts exactly one sample: 3 source bytes in, a
    // 4-byte padded row out.
    page->ycbcrSubsampleH = page->ycbcrSubsampleV = 1;
    YcbcrTables tables;
    ASSERT_EQ(buildYcbcrTables(page.get(), &tables), FLT_OK);
    const float ref[6] = {(float)c.ref[0], (float)c.ref[1], (float)c.ref[2],
                          (float)c.ref[3], (float)c.ref[4], (float)c.ref[5]};
    // The oracle gets the same coefficients as fractions, so both sides describe one colour space.
    LibtiffYcbcr oracle(c.luma[0] / 1000.0f, c.luma[1] / 1000.0f, c.luma[2] / 1000.0f, ref);

    const double kr = c.luma[0] / 1000.0, kg = c.luma[1] / 1000.0, kb = c.luma[2] / 1000.0;
    int inside = 0, maxInside = 0, maxOverall = 0, maxRedBlue = 0;
    long greenThree = 0;
    // Sweeps all 16777216 triples. The tables are built once outside the loops, as convertOne
    // would rebuild them for each sample.
    for (int y = 0; y < 256; y++) {
        for (int cb = 0; cb < 256; cb++) {
            for (int cr = 0; cr < 256; cr++) {
                const uint8_t unit[3] = {(uint8_t)y, (uint8_t)cb, (uint8_t)cr};
                uint8_t rgb[4];
                ycbcrBlocksToRgb(unit, rgb, &tables, 3, 4);
                uint32_t r, g, b;
                oracle.convert((uint32_t)y, cb, cr, &r, &g, &b);
                // libtiff returns unsigned values; without the casts to int a negative difference
                // would wrap around.
                const int diff = std::max({abs(rgb[0] - (int)r), abs(rgb[1] - (int)g), abs(rgb[2] - (int)b)});
                maxOverall = std::max(maxOverall, diff);
                /* The exact colour, to decide whether it is inside the cube. */
                const double luma = (y - (double)c.ref[0]) * 255.0 / ((double)c.ref[1] - c.ref[0]);
                const double pb = (cb - (double)c.ref[2]) * 127.0 / ((double)c.ref[3] - c.ref[2]);
                const double pr = (cr - (double)c.ref[4]) * 127.0 / ((double)c.ref[5] - c.ref[4]);
                const double red = luma + pr * 2 * (1 - kr), blue = luma + pb * 2 * (1 - kb);
                const double green = (luma - kr * red - kb * blue) / kg;
                // Near a face of the cube, rounding could clamp one side and not the other, so
                // that margin is left out of the inside figures. Such colours still count in
                // maxOverall, which is printed but has no limit.
                if (red < 2 || red > 253 || green < 2 || green > 253 || blue < 2 || blue > 253) continue;
                inside++;
                maxInside = std::max(maxInside, diff);
                maxRedBlue = std::max({maxRedBlue, abs(rgb[0] - (int)r), abs(rgb[2] - (int)b)});
                if (abs(rgb[1] - (int)g) >= 3) greenThree++;
            }
        }
    }
    printf("[ ycbcr ] %s: %d colours inside the cube, max difference inside %d (red/blue %d, "
           "green 3 on %ld), overall %d\n",
           c.name, inside, maxInside, maxRedBlue, greenThree, maxOverall);
    // Keeps the limits below from passing on an almost empty set if the inside test or the ranges
    // change.
    EXPECT_GT(inside, 1000000);
    EXPECT_LE(maxRedBlue, 1);
    EXPECT_LE(maxInside, 3);
    // A green difference of 3 is tolerated only for fewer than one colour in a thousand.
    EXPECT_LT(greenThree, inside / 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Grid, YcbcrAgainstLibtiff,
    ::testing::Values(GridCase{"defaults", {0, 255, 128, 255, 128, 255}, {299, 587, 114}},
                      GridCase{"ccir601_ranges", {16, 235, 128, 240, 128, 240}, {299, 587, 114}},
                      GridCase{"rec709_coefficients", {0, 255, 128, 255, 128, 255}, {212, 715, 73}}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

/* ---- data units ---- */

struct UnitCase {
    const char* name;
    int h, v;
    int width, height;
};

/* In-gamut unit data: luma 60..190, chroma 108..148. */
std::vector<uint8_t> unitData(int h, int v, int width, int height, uint32_t seed)
{
    // Sizes are rounded up to whole units, so partly covered units at the right and bottom edges
    // are stored in full. A 13x9 page with 4x4 units has 4 units in each of 3 rows, 4 * 3 * 18 =
    // 216 bytes.
    const int units = (width + h - 1) / h, unitRows = (height + v - 1) / v;
    std::vector<uint8_t> data;
    uint32_t s = seed;
    // A fixed generator keeps the data the same on every run for a given seed.
    auto next = [&]() { s = s * 1103515245u + 12345u; return (s >> 16) & 0x7FFF; };
    for (int r = 0; r < unitRows; r++)
        for (int u = 0; u < units; u++) {
            // A unit is h * v luma bytes in row order followed by one Cb and one Cr. Chroma stays
            // within 20 of 128, which moves blue, the widest channel, by at most about 35. With
            // luma 60..190 no channel gets near 0 or 255, so clamping plays no part in these
            // comparisons.
            for (int i = 0; i < h * v; i++) data.push_back((uint8_t)(60 + next() % 131));
            data.push_back((uint8_t)(108 + next() % 41));
            data.push_back((uint8_t)(108 + next() % 41));
        }
    return data;
}

/* Writes an uncompressed YCbCr page of the given unit data with libtiff and
 * reads it back through libtiff's RGBA interface. */
bool libtiffRgbaOfUnits(const std::string& path, int h, int v, int width, int height,
                        const std::vector<uint8_t>& data, std::vector<uint32_t>* rgba)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
    // The whole page is one strip, so a single raw write carries all the units.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    // Written out to match setDefaults. The coefficients are left to libtiff's defaults of 0.299,
    // 0.587 and 0.114, so a change to the default page has to be mirrored here.
    float ref[6] = {0, 255, 128, 255, 128, 255};
    TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, ref);
    // A raw write stores the bytes as they are, which keeps the unit layout under the test's
    // control.
    bool ok = TIFFWriteRawStrip(tif, 0, (void*)data.data(), (tmsize_t)data.size()) == (tmsize_t)data.size();
    TIFFClose(tif);
    if (!ok) return false;
    // The file is closed first so that its directory is written, then opened again for reading.
    tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    rgba->assign((size_t)width * height, 0);
    // Top-left orientation makes rgba row 0 the first image row; the plain TIFFReadRGBAImage call
    // would deliver the rows bottom up.
    ok = TIFFReadRGBAImageOriented(tif, width, height, rgba->data(), ORIENTATION_TOPLEFT, 0) == 1;
    TIFFClose(tif);
    return ok;
}

struct UnitDifferences {
    int inside = 0;     /* largest difference where libtiff's red and blue are not clamped */
    int overall = 0;
    long pixels = 0, insidePixels = 0, beyondTwo = 0;
};

/* Converts unit data row by row as a load does and compares every pixel
 * with the oracle.  Where libtiff clamps red or blue (colours outside the
 * RGB cube) green differs by design: here it is computed from the clamped
 * red and blue. */
UnitDifferences compareUnitsInDetail(const TiffPage* page, int width, int height,
                                     const std::vector<uint8_t>& data,
                                     const std::vector<uint32_t>& rgba, bool inPlace21)
{
    UnitDifferences result;
    YcbcrTables tables;
    EXPECT_EQ(buildYcbcrTables(page, &tables), FLT_OK);
    const int h = page->ycbcrSubsampleH, v = page->ycbcrSubsampleV;
    const int32_t unitRow = ycbcrUnitRowBytes(page), stride = ycbcrRgbRowStride(page);
    // Rounded-up units times their size: width 13 with 4x4 units is 4 * 18 = 72 bytes for each row
    // of units, and its RGB rows are 39 bytes padded to 40.
    EXPECT_EQ(unitRow, (width + h - 1) / h * (h * v + 2));
    EXPECT_EQ(stride, (3 * width + 3) / 4 * 4);
    // r0 is the top pixel row of a row of units and u its index in the data. Each pass converts v
    // full rows, even if the page ends inside them.
    for (int r0 = 0, u = 0; r0 < height; r0 += v, u++) {
        std::vector<uint8_t> out;
        if (inPlace21) {
            out.assign(data.begin() + (size_t)u * unitRow, data.begin() + (size_t)(u + 1) * unitRow);
            // In-place conversion grows the data, since 4 source bytes become two RGB pixels of 6
            // bytes. Width 9 has 5 units, 20 bytes in and 30 bytes of room. The null destination
            // selects in-place work.
            out.resize(6 * ((width + 1) / 2), 0);
            ycbcr21ToRgb(out.data(), nullptr, &tables, (int32_t)out.size(), 0);
        } else {
            // Four guard bytes follow the last row, and the fill value lets the loops below see
            // any write into them or into the row padding.
            out.assign((size_t)stride * v + 4, 0xEE);
            ycbcrBlocksToRgb(data.data() + (size_t)u * unitRow, out.data(), &tables, unitRow, stride * v);
            /* Bytes past 3 * width in each row and past the rows are not written. */
            for (int j = 0; j < v; j++)
                for (int x = 3 * width; x < stride; x++) EXPECT_EQ(out[j * stride + x], 0xEE);
            for (int x = stride * v; x < (int)out.size(); x++) EXPECT_EQ(out[x], 0xEE);
        }
        // Rows below the page's end come from padding in the last units and have no counterpart in
        // the oracle.
        for (int j = 0; j < v && r0 + j < height; j++) {
            for (int x = 0; x < width; x++) {
                const uint32_t px = rgba[(size_t)(r0 + j) * width + x];
                const uint8_t* got = &out[(size_t)j * stride + 3 * x];
                const int diff = std::max({abs(got[0] - (int)TIFFGetR(px)), abs(got[1] - (int)TIFFGetG(px)),
                                           abs(got[2] - (int)TIFFGetB(px))});
                // A red or blue of exactly 0 or 255 counts as clamped even if it was reached
                // without clamping, so the inside figures only cover pixels that were surely not
                // clamped.
                const bool clamped = TIFFGetR(px) == 0 || TIFFGetR(px) == 255 || TIFFGetB(px) == 0 ||
                                     TIFFGetB(px) == 255;
                result.overall = std::max(result.overall, diff);
                result.pixels++;
                if (diff > 2) result.beyondTwo++;
                if (!clamped) {
                    result.inside = std::max(result.inside, diff);
                    result.insidePixels++;
                }
            }
        }
    }
    return result;
}

int compareUnits(const TiffPage* page, int width, int height, const std::vector<uint8_t>& data,
                 const std::vector<uint32_t>& rgba, bool inPlace21)
{
    return compareUnitsInDetail(page, width, height, data, rgba, inPlace21).overall;
}

class YcbcrUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(YcbcrUnits, MatchLibtiffRgbaReading)
{
    const UnitCase& c = GetParam();
    // The seed depends on the shape, so different cases get different data while each stays
    // repeatable.
    const std::vector<uint8_t> data = unitData(c.h, c.v, c.width, c.height, (uint32_t)(c.h * 31 + c.v * 7 + c.width));
    TempFile tiff;
    std::vector<uint32_t> rgba;
    ASSERT_TRUE(libtiffRgbaOfUnits(tiff.path, c.h, c.v, c.width, c.height, data, &rgba));
    auto page = defaultPage(c.width);
    page->ycbcrSubsampleH = c.h;
    page->ycbcrSubsampleV = c.v;
    YcbcrTables tables;
    // Stops the case early if the page is refused; the comparison itself only uses EXPECT and
    // would carry on.
    ASSERT_EQ(buildYcbcrTables(page.get(), &tables), FLT_OK);
    EXPECT_LE(compareUnits(page.get(), c.width, c.height, data, rgba, false), 2);
    // The in-place routine handles 2x1 units only, so the other shapes skip this pass.
    if (c.h == 2 && c.v == 1) {
        EXPECT_LE(compareUnits(page.get(), c.width, c.height, data, rgba, true), 2);
    }
}

// Odd sizes and sizes smaller than a unit force cut-off units on both edges. The 4x4 widths 13, 5
// and 6 leave 5, 5 and 6 over a multiple of 8, outside the widths that libtiff misreads; new 4x4
// cases need the same care.
INSTANTIATE_TEST_SUITE_P(
    Subsamplings, YcbcrUnits,
    ::testing::Values(UnitCase{"s11", 1, 1, 7, 3}, UnitCase{"s21_even", 2, 1, 10, 3},
                      UnitCase{"s21_odd_width", 2, 1, 9, 2}, UnitCase{"s21_width_1", 2, 1, 1, 2},
                      UnitCase{"s22", 2, 2, 8, 6}, UnitCase{"s22_odd_both", 2, 2, 11, 7},
                      UnitCase{"s12", 1, 2, 5, 5}, UnitCase{"s41", 4, 1, 13, 3},
                      UnitCase{"s41_width_2", 4, 1, 2, 3}, UnitCase{"s42", 4, 2, 14, 5},
                      UnitCase{"s44_odd_both", 4, 4, 13, 9}, UnitCase{"s44_width_5", 4, 4, 5, 4},
                      UnitCase{"s44_height_2", 4, 4, 6, 2}),
    [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.name); });

/* 1x4 and 2x4 are valid YCbCrSubSampling values that libtiff's RGBA
 * interface does not read, and it misreads 4x4 pages whose width is 1 to 4
 * more than a multiple of 8; their unit layout is the same as the others':
 * grey units show each luma byte at its place. */
TEST(YcbcrUnitsLayout, UnitsLibtiffCannotReadPlacePixelsByUnitLayout)
{
    for (int h : {1, 2, 4}) {
        SCOPED_TRACE(h);
        const int v = 4, width = 3;
        auto page = defaultPage(width);
        page->ycbcrSubsampleH = h;
        page->ycbcrSubsampleV = v;
        YcbcrTables tables;
    ASSERT_EQ(buildYcbcrTables(page.get(), &tables), FLT_OK);
        const int units = (width + h - 1) / h, unitBytes = h * v + 2;
        std::vector<uint8_t> data(units * unitBytes);
        for (int u = 0; u < units; u++) {
            // Gives each luma position its own value, so a misplaced pixel cannot match by chance.
            // At most 16 lumas are used, so the largest is 10 * 15 + 5 = 155 and fits a byte.
            for (int i = 0; i < h * v; i++) data[u * unitBytes + i] = (uint8_t)(10 * (u * h * v + i) + 5);
            data[u * unitBytes + h * v] = 128;
            data[u * unitBytes + h * v + 1] = 128;
        }
        const int stride = ycbcrRgbRowStride(page.get());
        std::vector<uint8_t> out(stride * v, 0xEE);
        ycbcrBlocksToRgb(data.data(), out.data(), &tables, (int32_t)data.size(), (int32_t)out.size());
        for (int j = 0; j < v; j++)
            for (int x = 0; x < width; x++) {
                // For h = 2, pixel x = 2 in row 1 lies in unit 1 at k = 0, so its luma is data[10
                // + 2 + 0] = 10 * (8 + 2) + 5 = 105.
                const int u = x / h, k = x % h;
                const uint8_t y = data[u * unitBytes + j * h + k];
                EXPECT_EQ(out[j * stride + 3 * x], y) << j << "," << x;       /* red = luma on grey */
                // Green is left out because its separate truncations can put it one off the luma
                // even on grey.
                EXPECT_EQ(out[j * stride + 3 * x + 2], y) << j << "," << x;
            }
    }
}

TEST(YcbcrUnitsLayout, EdgeCasesOfThe21Conversion)
{
    auto page = defaultPage(1);
    page->ycbcrSubsampleV = 1;
    YcbcrTables tables;
    ASSERT_EQ(buildYcbcrTables(page.get(), &tables), FLT_OK);
    /* Width 1 in a buffer with room for a whole unit: two pixels written. */
    uint8_t row[6] = {50, 90, 128, 128, 0xEE, 0xEE};
    std::vector<uint8_t> both = convertOne(page.get(), 50, 128, 128);
    const std::vector<uint8_t> second = convertOne(page.get(), 90, 128, 128);
    both.insert(both.end(), second.begin(), second.end());
    ycbcr21ToRgb(row, nullptr, &tables, 6, 0);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), both);
    /* Without room for the second pixel only the first is written. */
    uint8_t tight[4] = {50, 90, 128, 128};
    uint8_t out[3] = {0, 0, 0};
    ycbcr21ToRgb(tight, out, &tables, 4, 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), convertOne(page.get(), 50, 128, 128));
    /* A source shorter than the row converts the units it holds. */
    page->tileWidth = 6;
    // The converter reads the width from the tables, so it is changed there directly and no
    // rebuild is needed.
    tables.width = 6;
    uint8_t partial[12] = {10, 20, 128, 128, 30, 40, 128, 128, 0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t dest[18];
    memset(dest, 0xEE, sizeof(dest));
    // Width 6 would need three units, but 8 source bytes hold two, giving 4 pixels or 12 bytes.
    // dest[9] is the red of the last converted pixel and dest[12] the first byte that must stay
    // untouched.
    ycbcr21ToRgb(partial, dest, &tables, 8, 18);
    EXPECT_EQ(dest[0], 10);
    EXPECT_EQ(dest[9], 40);
    EXPECT_EQ(dest[12], 0xEE);
}

TEST(YcbcrUnitsLayout, FourByOneOnWidthFiveLeavesTheRowPadding)
{
    auto page = defaultPage(5);
    page->ycbcrSubsampleH = 4;
    page->ycbcrSubsampleV = 1;
    YcbcrTables tables;
    ASSERT_EQ(buildYcbcrTables(page.get(), &tables), FLT_OK);
    // Two units hold 8 lumas for a 5-pixel row. The second contributes only its first, and 6, 7
    // and 8 must be dropped; the row fills 15 bytes and byte 15 is padding.
    const uint8_t units[12] = {1, 2, 3, 4, 128, 128, 5, 6, 7, 8, 128, 128};
    uint8_t out[16];
    memset(out, 0xEE, sizeof(out));
    ycbcrBlocksToRgb(units, out, &tables, 12, 16);
    for (int x = 0; x < 5; x++) EXPECT_EQ(out[3 * x], x + 1);
    EXPECT_EQ(out[15], 0xEE);
    ycbcrBlocksToRgb(units, nullptr, &tables, 12, 16);   /* no destination: nothing */
}

// A real file, with a limit that applies only to pixels where libtiff clamps neither red nor blue.
struct CorpusYcbcr {
    const char* file;
    int maxDiff;   /* allowed, against libtiff's RGBA reading */
};

class YcbcrCorpus : public ::testing::TestWithParam<CorpusYcbcr> {};

/* Decoded strips (libtiff undoes LZW, not the YCbCr) converted here, against
 * libtiff's RGBA reading of the whole page. */
TEST_P(YcbcrCorpus, StripsMatchLibtiffRgba)
{
    const std::string path = std::string(VX_CORPUS_DIR) + "/" + GetParam().file;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t h = 2, v = 2;
    float* ref = nullptr;
    float* luma = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The Defaulted calls supply the standard values when a tag is absent. The ref and luma
    // pointers refer to memory owned by tif, so they are used up before TIFFClose.
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &ref);
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
    auto page = zeroedPage();
    page->refBlackY = (uint32_t)lrintf(ref[0]);
    page->refWhiteY = (uint32_t)lrintf(ref[1]);
    page->refBlackCb = (uint32_t)lrintf(ref[2]);
    page->refWhiteCb = (uint32_t)lrintf(ref[3]);
    page->refBlackCr = (uint32_t)lrintf(ref[4]);
    page->refWhiteCr = (uint32_t)lrintf(ref[5]);
    // Rounded to the nearest integer, because a float such as 0.299 times 1000 may fall just below
    // 299 and a plain cast would then lose one.
    page->lumaRed = (int32_t)lrintf(luma[0] * 1000);
    page->lumaGreen = (int32_t)lrintf(luma[1] * 1000);
    page->lumaBlue = (int32_t)lrintf(luma[2] * 1000);
    page->ycbcrSubsampleH = h;
    page->ycbcrSubsampleV = v;
    page->tileWidth = (int32_t)width;
    YcbcrTables tables;
    ASSERT_EQ(buildYcbcrTables(page.get(), &tables), FLT_OK);

    std::vector<uint8_t> data;
    // Strips are joined end to end because the comparison finds row u of units at u * unitRow.
    // Only the bytes actually decoded are appended, since the last strip may be shorter than
    // TIFFStripSize.
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); s++) {
        std::vector<uint8_t> strip(TIFFStripSize(tif));
        tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), (tmsize_t)strip.size());
        ASSERT_GT(got, 0);
        data.insert(data.end(), strip.begin(), strip.begin() + got);
    }
    std::vector<uint32_t> rgba((size_t)width * height);
    ASSERT_EQ(TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(tif);
    // The comparison indexes data without checking its length, so every row of units has to be
    // present.
    ASSERT_GE(data.size(), (size_t)ycbcrUnitRowBytes(page.get()) * ((height + v - 1) / v));
    const UnitDifferences d = compareUnitsInDetail(page.get(), (int)width, (int)height, data, rgba, false);
    printf("[ ycbcr ] %s (%ux%u, %ux%u): max difference %d where libtiff clamps no red or blue "
           "(%ld of %ld pixels), %d overall; %ld pixels differ by more than 2\n",
           GetParam().file, width, height, h, v, d.inside, d.insidePixels, d.pixels, d.overall, d.beyondTwo);
    EXPECT_LE(d.inside, GetParam().maxDiff);
    // More than three quarters of the pixels must be unclamped, or the limit above would say
    // little about the file.
    EXPECT_GT(d.insidePixels, d.pixels * 3 / 4);
    if (h == 2 && v == 1) {
        // The in-place path has to show the same largest differences as the block path, not merely
        // stay within the limit.
        const UnitDifferences inPlace = compareUnitsInDetail(page.get(), (int)width, (int)height, data, rgba, true);
        EXPECT_EQ(inPlace.overall, d.overall);
        EXPECT_EQ(inPlace.inside, d.inside);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, YcbcrCorpus,
                         ::testing::Values(CorpusYcbcr{"ycbcr-cat.tif", 3}, CorpusYcbcr{"dscf0013.tif", 3}),
                         [](const ::testing::TestParamInfo<CorpusYcbcr>& info) {
                             // Test names may not contain a dash or a dot, so files map to fixed
                             // identifiers. Anything other than ycbcr-cat is named dscf0013, so a
                             // third file needs its own branch to avoid a duplicate name.
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.')) == "ycbcr-cat" ? std::string("ycbcr_cat")
                                                                                 : std::string("dscf0013");
                         });

/* ---- save side ---- */

/* The unit that 2x1 subsampling must give for two BGR pixels (a lone last
 * pixel when b is null), from the standard coefficients: luma rounded,
 * chroma rounded from the difference to it, a pair's chroma the rounded
 * mean. */
std::vector<int> referenceSaveUnit(const uint8_t* a, const uint8_t* b /* may be null */)
{
    auto sample = [](const uint8_t* bgr, int* y, int* cb, int* cr) {
        const int blue = bgr[0], green = bgr[1], red = bgr[2];
        *y = (299 * red + 587 * green + 114 * blue + 500) / 1000;
        *cb = std::max(0, std::min(255, 128 + (int)lround((blue - *y) / 1.772)));
        *cr = std::max(0, std::min(255, 128 + (int)lround((red - *y) / 1.402)));
    };
    int ya, cba, cra;
    sample(a, &ya, &cba, &cra);
    // A lone pixel fills both luma places and keeps its own chroma.
    if (!b) return {ya, ya, cba, cra};
    int yb, cbb, crb;
    sample(b, &yb, &cbb, &crb);
    // Adding 1 before halving rounds an odd chroma sum up.
    return {ya, yb, (cba + cbb + 1) / 2, (cra + crb + 1) / 2};
}

TEST(RgbToYcbcr21, WhiteAndOddWidths)
{
    uint8_t white[6] = {255, 255, 255, 255, 255, 255};
    rgbToYcbcr21(white, 2, 6);
    EXPECT_EQ(std::vector<uint8_t>(white, white + 4), (std::vector<uint8_t>{255, 255, 128, 128}));

    uint8_t three[9] = {10, 20, 30, 40, 50, 60, 200, 100, 50};
    // The references are computed before the call, because the conversion overwrites the pixels in
    // place. Three pixels become two units, 8 of the 9 bytes.
    const std::vector<int> first = referenceSaveUnit(three, three + 3);
    const std::vector<int> last = referenceSaveUnit(three + 6, nullptr);
    rgbToYcbcr21(three, 3, 9);
    for (int i = 0; i < 4; i++) EXPECT_EQ(three[i], first[i]) << i;
    for (int i = 0; i < 4; i++) EXPECT_EQ(three[4 + i], last[i]) << i;
    EXPECT_EQ(three[5], three[4]);

    /* One pixel in a 3-byte row: its unit does not fit and nothing is written. */
    uint8_t one[3] = {1, 2, 3};
    // A unit takes 4 bytes whatever the number of pixels in it, so the byte count, not the width,
    // decides whether the last unit can be stored.
    rgbToYcbcr21(one, 1, 3);
    EXPECT_EQ(std::vector<uint8_t>(one, one + 3), (std::vector<uint8_t>{1, 2, 3}));
    uint8_t roomy[4] = {1, 2, 3, 0xEE};
    rgbToYcbcr21(roomy, 1, 4);
    const std::vector<int> alone = referenceSaveUnit((const uint8_t*)"\x01\x02\x03", nullptr);
    for (int i = 0; i < 4; i++) EXPECT_EQ(roomy[i], alone[i]) << i;
}

TEST(RgbToYcbcr21, PseudoRandomPixelsMatchTheFloatingPointReference)
{
    // An odd width makes the row end in a lone pixel: 2048 pairs and one single, 2049 units in
    // all.
    const int width = 4097;
    // The 12291 pixel bytes plus one make 12292, a multiple of four like a padded row.
    std::vector<uint8_t> row(3 * width + 1);
    uint32_t s = 1;
    for (auto& byte : row) { s = s * 1664525u + 1013904223u; byte = (uint8_t)(s >> 24); }
    // Keeps the source pixels, since the row is overwritten by its own units.
    std::vector<uint8_t> original = row;
    rgbToYcbcr21(row.data(), width, (int32_t)row.size());
    for (int k = 0; 2 * k < width; k++) {
        // At k = 2048 the first pixel is 4096 and there is no pixel 4097, so the reference gets a
        // null second pixel.
        const bool pair = 2 * k + 1 < width;
        const std::vector<int> expected =
            referenceSaveUnit(&original[6 * k], pair ? &original[6 * k + 3] : nullptr);
        for (int i = 0; i < 4; i++) ASSERT_EQ(row[4 * k + i], (uint8_t)expected[i]) << k << "," << i;
    }
}

}  // namespace
