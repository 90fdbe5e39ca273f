/* Page kinds by compression, layout and orientation: each page is written
 * with libtiff's writer, loaded through fltInfo and fltLoad as a host does,
 * and compared pixel by pixel with libtiff's decode of the same file
 * (its RGBA interface for YCbCr, within 2 per channel). */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "tests/load/driver_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/oracle_page.h"
#include "tests/support/temp_file.h"

namespace {

// Turns each row of kCases into a one-page TIFF file, decodes it with both libtiff and the filter,
// and compares the results. specFor copies a row into a PageSpec and fills in the pixel data, with
// help from colorMapFor on palette pages and ycbcrUnits on YCbCr pages. The test then writes the
// file, gets the wanted image from the oracle and only after that loads the page as a host. The
// row's optionFlags go to both decoders but play no part in writing the page. Rows are initialised
// by position, so two swapped integers change a case without a compile error.
struct MatrixCase {
    const char* name;
    uint16_t compression;
    // 2 is TIFF's horizontal differencing, where samples are stored as differences from their left
    // neighbour; the table sets it on LZW rows only.
    uint16_t predictor;
    uint16_t bits, samples, photometric, planar;
    // A row sets either rowsPerStrip or the two tile sizes, not both. TIFF wants tile sides in
    // multiples of 16, so a 40 pixel wide page with 16 pixel tiles has a third column of which
    // only 8 pixels belong to the page.
    uint32_t width, height, rowsPerStrip, tileWidth, tileLength;
    // extraSamples is a count, already included in samples: packbits_rgb_two_extra has 5 samples,
    // 3 of colour and 2 extra.
    uint16_t fillOrder, sampleFormat, extraSamples, orientation;
    // Read by specFor for YCbCr pages only; the other rows leave both at 0.
    uint16_t subsampleH, subsampleV;
    // 'I' writes a little-endian file and 'M' a big-endian one, the first letter of TIFF's II and
    // MM marks.
    char byteOrder;
    uint32_t optionFlags;
};

/* A ColorMap of 2^bits entries, values spread over 16 bits. */
std::vector<uint16_t> colorMapFor(uint16_t bits)
{
    // A TIFF ColorMap holds all reds, then all greens, then all blues. Red rises, green falls and
    // blue jumps about, so exchanged channels or indexes show up as wrong colours. For 2 bits red
    // is 0, 21845, 43690, 65535, green is the reverse, and blue starts 0, 7919, 15838. bits must
    // be at least 1, since n - 1 is the divisor.
    size_t n = (size_t)1 << bits;
    std::vector<uint16_t> map(3 * n);
    for (size_t i = 0; i < n; i++) {
        map[i] = (uint16_t)(i * 65535 / (n - 1));
        map[n + i] = (uint16_t)((n - 1 - i) * 65535 / (n - 1));
        map[2 * n + i] = (uint16_t)((i * 7919) % 65536);
    }
    return map;
}

/* Raw YCbCr data units for every strip or tile of a page: smooth luma,
 * chroma near neutral with a few saturated units. */
std::vector<uint8_t> ycbcrUnits(const PageSpec& form)
{
    // The chunk sizes depend on the page's dimensions, strips or tiles and subsampling, so the
    // caller must have set all of these in form first.
    size_t total = 0;
    for (size_t n : ycbcrChunkSizes(form))
        total += n;
    // A data unit holds the luma samples of one H by V block followed by one Cb and one Cr, so 2
    // by 2 subsampling gives 6 bytes and 4 by 4 gives 18.
    const size_t lumas = (size_t)form.subsampleH * form.subsampleV, unit = lumas + 2;
    std::vector<uint8_t> units(total);
    // k runs on from one strip or tile to the next, so chunks do not all start with the same unit.
    // With 2 by 2 subsampling, unit 1 is 37, 42, 47, 52 for luma, then 109 and 155. Luma stays
    // within 30 to 219.
    for (size_t k = 0; k < total / unit; k++) {
        uint8_t* u = units.data() + k * unit;
        for (size_t i = 0; i < lumas; i++)
            u[i] = (uint8_t)(30 + (k * 7 + i * 5) % 190);
        // Both chroma values stay within 32 of the neutral 128: this one runs from 96 to 159, the
        // next from 97 to 160. They move in opposite directions, so taking one for the other
        // changes the colours.
        u[lumas] = (uint8_t)(96 + (k * 13) % 64);
        u[lumas + 1] = (uint8_t)(160 - (k * 5) % 64);
    }
    return units;
}

PageSpec specFor(const MatrixCase& c)
{
    PageSpec form;
    form.width = c.width;
    form.height = c.height;
    form.bitsPerSample = c.bits;
    form.samplesPerPixel = c.samples;
    form.photometric = c.photometric;
    form.planar = c.planar;
    form.compression = c.compression;
    form.predictor = c.predictor;
    form.rowsPerStrip = c.rowsPerStrip;
    form.tileWidth = c.tileWidth;
    form.tileLength = c.tileLength;
    form.fillOrder = c.fillOrder;
    form.sampleFormat = c.sampleFormat;
    form.extraSamples = c.extraSamples;
    form.orientation = c.orientation;
    // The map needs an entry for every value a sample can take, so its size follows the bit depth:
    // 4, 16 or 256 entries in the cases here.
    if (c.photometric == PHOTOMETRIC_PALETTE)
        form.colorMap = colorMapFor(c.bits);
    // YCbCr data is laid out in units, not in rows of pixels, so the row-based size further down
    // does not apply and this branch returns early. The subsampling has to be in form before
    // ycbcrUnits reads it.
    if (c.photometric == PHOTOMETRIC_YCBCR) {
        form.subsampleH = c.subsampleH;
        form.subsampleV = c.subsampleV;
        form.data = ycbcrUnits(form);
        return form;
    }
    // With separate planes specRowBytes covers a row of one plane, so the data holds a full set of
    // rows for each sample: raw_rgb24_planar_orient4 needs 31 * 17 * 3 = 1581 bytes. Chunky rows
    // already contain all samples.
    int planes = c.planar == PLANARCONFIG_SEPARATE ? c.samples : 1;
    form.data = patternBytes(specRowBytes(form) * c.height * planes, c.width * 31 + c.bits, true);
    return form;
}

class OracleMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(OracleMatrix, LoadsAsLibtiffDecodes)
{
    const MatrixCase& c = GetParam();
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {specFor(c)}, c.byteOrder));
    OracleImage want;
    std::string why;
    // The oracle gets the same option flags as the filter below; with different flags the two
    // images could differ in orientation or sign although both decodes are right.
    ASSERT_TRUE(oracleLoad(file.path, 1, c.optionFlags, &want, &why)) << why;

    // Taken after the file is written and the oracle is done, so that only the filter's own work
    // lies between the snapshot and the check.
    HostSnapshot before = takeHostSnapshot();
    LoadOptions options;
    options.optionFlags = c.optionFlags;
    FilterImage got = filterLoadPage(file.path, options);
    EXPECT_TRUE(hostUnchangedSince(before));
    // These two stop the test, since without a successful load there is no image to compare.
    ASSERT_FALSE(got.infoRefused) << got.result;
    ASSERT_EQ(got.result, FLT_OK);
    // EXPECT_EQ takes its operands by reference, and a member of a packed record may not be
    // aligned for that, hence the copy.
    int32_t viewLayout = got.target.viewLayout;  /* packed record */
    EXPECT_EQ(viewLayout, want.viewLayout);
    EXPECT_EQ(compareWithOracle(want, got), "");
    /* Batches: every row once, one batch flagged ROWS_LAST, increasing
     * order except where the adapter flips the page. */
    EXPECT_EQ(got.lastFlagsRows, 1);
    // Only the kept orientations 5 and 7 must arrive in decreasing order.
    // packbits_bilevel_orient5_keep is such a case, while packbits_bilevel_orient5 without the
    // flag and lzw_rgb24_orient6_keep must both arrive in increasing order. The check works both
    // ways, so an unexpected flip fails as well.
    bool flipped = (c.optionFlags & LOAD_KEEP_ORIENTATION) &&
                   (c.orientation == 5 || c.orientation == 7);
    EXPECT_EQ(got.orderIncreasing, !flipped);
}

// specFor does not look at the option flags, so lzw_rgb24_orient6 and lzw_rgb24_orient6_keep write
// the same page and differ only in how it is loaded.
const uint32_t KEEP = LOAD_KEEP_ORIENTATION;
// Used on rows with sampleFormat 2, signed integers; the rows named clamped have the same format
// without the flag.
const uint32_t SIGNED = LOAD_KEEP_SIGNED;

/* name, compression, predictor, bits, samples, photometric, planar,
 * width, height, rowsPerStrip, tileWidth, tileLength,
 * fillOrder, sampleFormat, extraSamples, orientation, H, V, byte order, options */
const MatrixCase kCases[] = {
    /* bilevel, both polarities, FillOrder 2 */
    {"raw_bilevel_white0_fill2", 1, 0, 1, 1, 0, 1, 45, 20, 6, 0, 0, 2, 0, 0, 0, 0, 0, 'I', 0},
    {"lzw_bilevel_black0", 5, 0, 1, 1, 1, 1, 77, 31, 8, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 0},
    {"lzw_bilevel_fill2", 5, 0, 1, 1, 0, 1, 77, 31, 8, 0, 0, 2, 0, 0, 0, 0, 0, 'I', 0},
    {"packbits_bilevel_black0_fill2", 32773, 0, 1, 1, 1, 1, 77, 31, 0, 0, 0, 2, 0, 0, 0, 0, 0, 'I', 0},
    {"mh_bilevel_black0_fill2", 2, 0, 1, 1, 1, 1, 203, 40, 9, 0, 0, 2, 0, 0, 0, 0, 0, 'M', 0},
    /* grey 2, 4, 8, 16 */
    {"lzw_grey2", 5, 0, 2, 1, 1, 1, 29, 17, 5, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 0},
    {"packbits_grey4_white0", 32773, 0, 4, 1, 0, 1, 29, 17, 5, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 0},
    {"lzw_grey8_one_strip", 5, 0, 8, 1, 1, 1, 300, 41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 0},
    {"lzw_grey8_predictor", 5, 2, 8, 1, 1, 1, 300, 41, 7, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 0},
    {"lzw_grey8_predictor_tiled", 5, 2, 8, 1, 1, 1, 300, 70, 0, 256, 32, 0, 0, 0, 0, 0, 0, 'I', 0},
    {"lzw_grey8_fill2", 5, 0, 8, 1, 1, 1, 64, 20, 4, 0, 0, 2, 0, 0, 0, 0, 0, 'I', 0},
    {"raw_grey16_be", 1, 0, 16, 1, 1, 1, 21, 13, 4, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 0},
    {"lzw_grey16_predictor_be", 5, 2, 16, 1, 1, 1, 21, 13, 4, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 0},
    {"lzw_grey16_tiled", 5, 0, 16, 1, 1, 1, 40, 40, 0, 16, 16, 0, 0, 0, 0, 0, 0, 'I', 0},
    /* signed, with and without LOAD_KEEP_SIGNED */
    {"lzw_signed16_clamped", 5, 0, 16, 1, 1, 1, 21, 13, 4, 0, 0, 0, 2, 0, 0, 0, 0, 'M', 0},
    {"lzw_signed16_kept", 5, 2, 16, 1, 1, 1, 21, 13, 4, 0, 0, 0, 2, 0, 0, 0, 0, 'I', SIGNED},
    {"packbits_signed8_clamped", 32773, 0, 8, 1, 1, 1, 50, 9, 4, 0, 0, 0, 2, 0, 0, 0, 0, 'I', 0},
    {"raw_signed8_kept_tiled", 1, 0, 8, 1, 1, 1, 40, 20, 0, 16, 16, 0, 2, 0, 0, 0, 0, 'I', SIGNED},
    /* palette */
    {"raw_palette2", 1, 0, 2, 1, 3, 1, 23, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 0},
    {"lzw_palette4", 5, 0, 4, 1, 3, 1, 23, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 0},
    {"packbits_palette8_tiled", 32773, 0, 8, 1, 3, 1, 50, 40, 0, 32, 16, 0, 0, 0, 0, 0, 0, 'I', 0},
    /* RGB, alpha and extra samples */
    {"lzw_rgb24_predictor", 5, 2, 8, 3, 2, 1, 61, 23, 5, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 0},
    {"lzw_rgb24_predictor_tiled", 5, 2, 8, 3, 2, 1, 40, 33, 0, 16, 16, 0, 0, 0, 0, 0, 0, 'M', 0},
    {"lzw_rgb24_planar_predictor", 5, 2, 8, 3, 2, 2, 61, 23, 5, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 0},
    {"lzw_rgb24_planar_tiled", 5, 0, 8, 3, 2, 2, 40, 33, 0, 16, 16, 0, 0, 0, 0, 0, 0, 'I', 0},
    {"lzw_rgba32_predictor", 5, 2, 8, 4, 2, 1, 33, 12, 4, 0, 0, 0, 0, 1, 0, 0, 0, 'I', 0},
    {"raw_rgba32_planar", 1, 0, 8, 4, 2, 2, 33, 12, 4, 0, 0, 0, 0, 1, 0, 0, 0, 'M', 0},
    {"packbits_rgb_two_extra", 32773, 0, 8, 5, 2, 1, 33, 12, 4, 0, 0, 0, 0, 2, 0, 0, 0, 'I', 0},
    {"raw_rgb12_planar4", 1, 0, 4, 3, 2, 2, 31, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 0},
    /* CMYK */
    {"lzw_cmyk", 5, 0, 8, 4, 5, 1, 37, 14, 5, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 0},
    {"lzw_cmyk_predictor", 5, 2, 8, 4, 5, 1, 37, 14, 5, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 0},
    {"packbits_cmyk_planar", 32773, 0, 8, 4, 5, 2, 37, 14, 5, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 0},
    {"raw_cmyk_alpha", 1, 0, 8, 5, 5, 1, 37, 14, 5, 0, 0, 0, 0, 1, 0, 0, 0, 'I', 0},
    {"raw_cmyk_1bit_planar_inks", 1, 0, 1, 4, 5, 2, 37, 14, 5, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 0},
    /* YCbCr, every subsampling, widths that the units do not divide */
    {"raw_ycbcr11", 1, 0, 8, 3, 6, 1, 21, 10, 0, 0, 0, 0, 0, 0, 0, 1, 1, 'I', 0},
    {"raw_ycbcr21_odd", 1, 0, 8, 3, 6, 1, 21, 10, 0, 0, 0, 0, 0, 0, 0, 2, 1, 'I', 0},
    {"lzw_ycbcr22", 5, 0, 8, 3, 6, 1, 22, 10, 0, 0, 0, 0, 0, 0, 0, 2, 2, 'M', 0},
    {"packbits_ycbcr41", 32773, 0, 8, 3, 6, 1, 21, 10, 0, 0, 0, 0, 0, 0, 0, 4, 1, 'I', 0},
    {"lzw_ycbcr42", 5, 0, 8, 3, 6, 1, 21, 10, 0, 0, 0, 0, 0, 0, 0, 4, 2, 'I', 0},
    {"raw_ycbcr44", 1, 0, 8, 3, 6, 1, 23, 10, 0, 0, 0, 0, 0, 0, 0, 4, 4, 'M', 0},
    {"lzw_ycbcr22_strips", 5, 0, 8, 3, 6, 1, 22, 21, 4, 0, 0, 0, 0, 0, 0, 2, 2, 'I', 0},
    {"raw_ycbcr22_tiled", 1, 0, 8, 3, 6, 1, 40, 35, 0, 16, 16, 0, 0, 0, 0, 2, 2, 'I', 0},
    {"lzw_ycbcr21_tiled", 5, 0, 8, 3, 6, 1, 40, 35, 0, 16, 16, 0, 0, 0, 0, 2, 1, 'M', 0},
    {"packbits_ycbcr42_tiled", 32773, 0, 8, 3, 6, 1, 40, 35, 0, 32, 16, 0, 0, 0, 0, 4, 2, 'I', 0},
    {"raw_ycbcr12", 1, 0, 8, 3, 6, 1, 21, 10, 0, 0, 0, 0, 0, 0, 0, 1, 2, 'I', 0},
    /* CIELab */
    {"raw_cielab", 1, 0, 8, 3, 8, 1, 30, 9, 4, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 0},
    {"lzw_cielab", 5, 0, 8, 3, 8, 1, 30, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 0},
    /* orientations through the compressed paths, kept and turned */
    {"lzw_rgb24_orient6", 5, 2, 8, 3, 2, 1, 19, 11, 4, 0, 0, 0, 0, 0, 6, 0, 0, 'I', 0},
    {"lzw_rgb24_orient6_keep", 5, 2, 8, 3, 2, 1, 19, 11, 4, 0, 0, 0, 0, 0, 6, 0, 0, 'I', KEEP},
    {"packbits_bilevel_orient5", 32773, 0, 1, 1, 0, 1, 45, 20, 6, 0, 0, 0, 0, 0, 5, 0, 0, 'I', 0},
    {"packbits_bilevel_orient5_keep", 32773, 0, 1, 1, 0, 1, 45, 20, 6, 0, 0, 0, 0, 0, 5, 0, 0, 'I', KEEP},
    {"mh_orient2_keep", 2, 0, 1, 1, 0, 1, 99, 21, 5, 0, 0, 0, 0, 0, 2, 0, 0, 'I', KEEP},
    {"mh_orient7", 2, 0, 1, 1, 0, 1, 99, 21, 5, 0, 0, 0, 0, 0, 7, 0, 0, 'I', 0},
    {"lzw_grey8_tiled_orient3", 5, 0, 8, 1, 1, 1, 40, 33, 0, 16, 16, 0, 0, 0, 3, 0, 0, 'I', 0},
    {"lzw_grey4_orient8_keep", 5, 0, 4, 1, 1, 1, 29, 17, 5, 0, 0, 0, 0, 0, 8, 0, 0, 'M', KEEP},
    {"raw_palette8_orient7_keep", 1, 0, 8, 1, 3, 1, 23, 9, 2, 0, 0, 0, 0, 0, 7, 0, 0, 'I', KEEP},
    {"raw_rgb24_planar_orient4", 1, 0, 8, 3, 2, 2, 31, 17, 4, 0, 0, 0, 0, 0, 4, 0, 0, 'I', 0},
    {"packbits_ycbcr22_orient8", 32773, 0, 8, 3, 6, 1, 22, 10, 0, 0, 0, 0, 0, 0, 8, 2, 2, 'I', 0},
    {"lzw_grey16_orient5", 5, 0, 16, 1, 1, 1, 21, 13, 4, 0, 0, 0, 0, 0, 5, 0, 0, 'I', 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, OracleMatrix, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                             // The name column becomes part of the gtest name, so it must be
                             // unique and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
