/* Sample layouts beyond the plain ones: signed samples on every kind of
 * page, packed 5-5-5 rows, planar grey with alpha, and RGB deeper than 8
 * bits per sample reduced to 8.  Pages are written by libtiff, whose
 * decode is the oracle. */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/load/driver_fixtures.h"
#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"

namespace {

// Checks layouts whose delivered rows differ from the stored ones in a way each test can work out
// for itself. A test fills a PageSpec, writes it with libtiff, builds the wanted rows from
// libtiff's decode or from the source bytes, then loads the file with runLoad and compares row by
// row. WordRgb555 builds its file with TiffBuilder instead. The parameterised suites repeat this
// over compressions, and some also over byte orders, tiles and planes. sampleAt is the common
// reader for packed samples in the deep RGB, 5-5-5 and 12-bit tests. These constants are TIFF
// Compression tag values.
constexpr uint16_t kNone = 1, kLzw = 5, kPackBits = 32773;

// Works on the raw byte: a set top bit means negative in two's complement, so 156, which is -100,
// becomes 0, while 0 to 127 pass unchanged.
uint8_t clampSigned8(uint8_t v) { return (v & 0x80) ? 0 : v; }

uint8_t inkToRgb(uint8_t ink, uint8_t black)
{
    // Computed as int, because the difference can fall below 0 and would wrap in a byte: ink 200
    // with black 100 gives -45 and so 0. Two clamped signed inks add up to 254 at most, which
    // leaves 1.
    int v = 255 - ink - black;
    return (uint8_t)(v < 0 ? 0 : v);
}

struct SignedCmykCase {
    const char* name;
    uint16_t compression;
    bool tiled;
};

class SignedCmyk : public ::testing::TestWithParam<SignedCmykCase> {};

/* A negative ink is no ink: -100 must not convert as 156. */
TEST_P(SignedCmyk, NegativeInksAreClampedBeforeTheConversion)
{
    // The 16 by 16 page fills exactly one tile; as strips of 5 rows it ends in a short strip of a
    // single row.
    const SignedCmykCase& c = GetParam();
    PageSpec page;
    page.width = 16;
    page.height = 16;
    page.samplesPerPixel = 4;
    // Photometric 5 is separated inks, CMYK here, and sample format 2 is signed integer.
    page.photometric = 5;
    page.sampleFormat = 2;
    page.compression = c.compression;
    if (c.tiled) {
        page.tileWidth = 16;
        page.tileLength = 16;
    } else {
        page.rowsPerStrip = 5;
    }
    page.data = patternBytes(specRowBytes(page) * page.height, 7);
    // With black at 0 the red of this pixel depends on cyan alone. Clamped, it is 255 - 0 - 0 =
    // 255; read as unsigned 156 it would be 99. The pair makes sure that the case occurs whatever
    // the pattern holds.
    page.data[0] = (uint8_t)-100;   /* cyan of the first pixel */
    page.data[3] = 0;               /* and no black */
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}));
    std::vector<uint8_t> stored = libtiffDecode(file.path);
    // The loops below index stored by the page's own dimensions, so a short decode has to end the
    // test here.
    ASSERT_EQ(stored.size(), page.data.size());

    HostSnapshot before = takeHostSnapshot();
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    // The inks are converted, so the target is 24-bit RGB, and its samples are no longer signed
    // although the file's are.
    ASSERT_EQ(run.target.bitsPerPixel, 24);
    EXPECT_EQ(run.target.flags & BITMAP_SIGNED, 0u);
    for (uint32_t y = 0; y < page.height; y++) {
        std::vector<uint8_t> want;
        for (uint32_t x = 0; x < page.width; x++) {
            const uint8_t* p = &stored[(y * page.width + x) * 4];
            // Black is clamped as well: a negative black left as it is would count as more than
            // 127 and darken all three channels.
            uint8_t k = clampSigned8(p[3]);
            want.push_back(inkToRgb(clampSigned8(p[0]), k));
            want.push_back(inkToRgb(clampSigned8(p[1]), k));
            want.push_back(inkToRgb(clampSigned8(p[2]), k));
        }
        ASSERT_EQ(runRow(run, (int)y, want.size()), want) << "row " << y;
    }
    // The loop has already covered this pixel; the separate check fixes the value without going
    // through the helpers above.
    EXPECT_EQ(runRow(run, 0, 1)[0], 255) << "-100 cyan gives full red";
    EXPECT_TRUE(hostUnchangedSince(before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedCmyk,
    ::testing::Values(SignedCmykCase{"none_strips", kNone, false},
                      SignedCmykCase{"none_tiles", kNone, true},
                      SignedCmykCase{"lzw_strips", kLzw, false},
                      SignedCmykCase{"lzw_tiles", kLzw, true},
                      SignedCmykCase{"packbits_strips", kPackBits, false}),
    [](const ::testing::TestParamInfo<SignedCmykCase>& info) { return std::string(info.param.name); });

struct Signed32Case {
    const char* name;
    uint16_t compression;
    char byteOrder;
};

class Signed32 : public ::testing::TestWithParam<Signed32Case> {};

/* 32-bit signed grey is clamped as 8- and 16-bit grey is; samples go out
 * in the order the page delivers them (the file's for 32-bit samples). */
TEST_P(Signed32, NegativeSamplesBecomeZero)
{
    // Six rows in strips of 4 leave a last strip of 2 rows, so both a full and a short strip are
    // clamped.
    const Signed32Case& c = GetParam();
    PageSpec page;
    page.width = 5;
    page.height = 6;
    page.bitsPerSample = 32;
    page.sampleFormat = 2;
    page.compression = c.compression;
    page.rowsPerStrip = 4;
    page.data = patternBytes(specRowBytes(page) * page.height, 33);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}, c.byteOrder));
    // libtiff swaps samples to the machine's order while the filter hands them out in the file's
    // order, so the two buffers cannot be compared byte by byte. Each sample is turned into a
    // number first.
    std::vector<uint8_t> host = libtiffDecode(file.path);  /* host order */
    ASSERT_EQ(host.size(), page.data.size());

    // The same file is loaded twice: without the flag negatives become 0 and the target is not
    // marked signed, with it the values stay and BITMAP_SIGNED must be set.
    for (uint32_t flags : {0u, (uint32_t)LOAD_KEEP_SIGNED}) {
        RunOptions options;
        options.optionFlags = flags;
        LoadRun run = runLoad(file.path, options);
        ASSERT_EQ(run.result, 1);
        ASSERT_EQ(run.target.bitsPerPixel, 32);
        EXPECT_EQ((run.target.flags & BITMAP_SIGNED) != 0, flags != 0);
        size_t rowBytes = specRowBytes(page);
        for (uint32_t y = 0; y < page.height; y++) {
            std::vector<uint8_t> row = runRow(run, (int)y, rowBytes);
            for (uint32_t x = 0; x < page.width; x++) {
                int32_t v;
                // The byte buffer promises no alignment for an int32_t, so the sample is copied
                // out.
                memcpy(&v, &host[y * rowBytes + x * 4], 4);
                // A stored -100 is expected as 0 in the first pass and as -100 in the second.
                if (!flags && v < 0)
                    v = 0;
                uint8_t* got = &row[x * 4];
                // Puts the bytes together in the file's order: FF FF FF 9C from an 'M' file is
                // -100, as is 9C FF FF FF from an 'I' file. The top byte is cast before the shift
                // because a uint8_t is promoted to int, where a shift by 24 could run into the
                // sign bit.
                int32_t delivered = c.byteOrder == 'M'
                    ? (int32_t)((uint32_t)got[0] << 24 | got[1] << 16 | got[2] << 8 | got[3])
                    : (int32_t)((uint32_t)got[3] << 24 | got[2] << 16 | got[1] << 8 | got[0]);
                EXPECT_EQ(delivered, v) << "row " << y << " pixel " << x << " flags " << flags;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Signed32,
    ::testing::Values(Signed32Case{"none_ii", kNone, 'I'}, Signed32Case{"none_mm", kNone, 'M'},
                      Signed32Case{"lzw_ii", kLzw, 'I'}, Signed32Case{"packbits_mm", kPackBits, 'M'}),
    [](const ::testing::TestParamInfo<Signed32Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct PlanarGreyCase {
    const char* name;
    uint16_t bits;
    uint16_t compression;
    char byteOrder;
};

class PlanarGreyAlpha : public ::testing::TestWithParam<PlanarGreyCase> {};

/* Two planes, grey then alpha (as image editors write them): the grey
 * plane is the page, the alpha plane is dropped as on chunky pages. */
TEST_P(PlanarGreyAlpha, LoadsAsGrey)
{
    // Seven rows in strips of 3 give each plane strips of 3, 3 and 1 rows.
    const PlanarGreyCase& c = GetParam();
    PageSpec page;
    page.width = 9;
    page.height = 7;
    page.bitsPerSample = c.bits;
    page.samplesPerPixel = 2;
    // Counts the samples beyond the colour ones: one of the two is extra, which leaves one grey.
    page.extraSamples = 1;
    page.planar = 2;
    page.compression = c.compression;
    page.rowsPerStrip = 3;
    // Times 2 because specRowBytes covers one plane here: 9 * 7 * 2 = 126 bytes for the 8-bit
    // page.
    page.data = patternBytes(specRowBytes(page) * page.height * 2, 5);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}, c.byteOrder));
    std::vector<uint8_t> planes = libtiffDecode(file.path);  /* grey rows, then alpha rows */
    ASSERT_EQ(planes.size(), page.data.size());

    HostSnapshot before = takeHostSnapshot();
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    // The depth of one sample, not of two: a loader that counted the alpha plane would report 16
    // for the 8-bit page.
    ASSERT_EQ(run.target.bitsPerPixel, c.bits);
    size_t rowBytes = specRowBytes(page);
    for (uint32_t y = 0; y < page.height; y++) {
        // Only the first height rows of planes are used, which is the grey plane. The 16-bit page
        // comes from an 'M' file and must still equal libtiff's decode, so its samples are
        // expected in host order, unlike the 32-bit ones above.
        std::vector<uint8_t> want(planes.begin() + y * rowBytes, planes.begin() + (y + 1) * rowBytes);
        EXPECT_EQ(runRow(run, (int)y, rowBytes), want) << "row " << y;
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanarGreyAlpha,
    ::testing::Values(PlanarGreyCase{"grey8_none", 8, kNone, 'I'},
                      PlanarGreyCase{"grey8_lzw", 8, kLzw, 'I'},
                      PlanarGreyCase{"grey16_packbits_mm", 16, kPackBits, 'M'}),
    [](const ::testing::TestParamInfo<PlanarGreyCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

/* Sample i of a row of `bits`-bit samples packed most significant bit
 * first (libtiff's layout for 12 bits; 16-bit rows are in host order). */
uint32_t sampleAt(const uint8_t* row, size_t i, int bits)
{
    if (bits == 16) {
        uint16_t v;
        // Copied because a row pointer into a byte buffer need not be aligned for a uint16_t.
        memcpy(&v, row + 2 * i, 2);
        return v;
    }
    uint32_t v = 0;
    // Collects the sample one bit at a time, so it may start and end anywhere in a byte. For the
    // bytes AB CD EF at 12 bits, sample 0 is 0xABC, and sample 1 starts at bit 12, the low half of
    // CD, and gives 0xDEF. i counts samples, not pixels, so callers with chunky pages multiply by
    // the samples per pixel.
    for (int b = 0; b < bits; b++) {
        size_t bit = i * bits + b;
        v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
}

struct DeepRgbCase {
    const char* name;
    // samples is 3 for RGB or 4 with alpha. Predictor 2 is used on 16-bit cases only, as libtiff's
    // horizontal differencing does not handle 12-bit samples.
    uint16_t bits, samples, compression, planar, predictor;
    char byteOrder;
    bool tiled;
};

class DeepRgb : public ::testing::TestWithParam<DeepRgbCase> {};

/* RGB of 12 or 16 bits per sample goes into a 24- or 32-bit target (the
 * information query's description of such pages) as each sample's top 8
 * bits, after the predictor is undone on the full samples. */
TEST_P(DeepRgb, SamplesAreReducedToTheirTopEightBits)
{
    const DeepRgbCase& c = GetParam();
    PageSpec page;
    // An odd width makes 12-bit rows end in the middle of a byte: 13 * 3 * 12 = 468 bits, or 58.5
    // bytes, so each row is padded to 59 bytes and the next starts on a new one.
    page.width = 13;
    page.height = 9;
    page.bitsPerSample = c.bits;
    page.samplesPerPixel = c.samples;
    // 0 for RGB and 1 for RGBA, where the fourth sample is alpha.
    page.extraSamples = c.samples - 3;
    page.photometric = 2;
    page.compression = c.compression;
    page.planar = c.planar;
    page.predictor = c.predictor;
    if (c.tiled) {
        page.tileWidth = 16;
        page.tileLength = 16;
    } else {
        page.rowsPerStrip = 4;
    }
    const int planes = c.planar == 2 ? c.samples : 1;
    page.data = patternBytes(specRowBytes(page) * page.height * planes, 11);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}, c.byteOrder));
    std::vector<uint8_t> stored = libtiffDecode(file.path);
    ASSERT_EQ(stored.size(), page.data.size());

    // Each sample becomes one byte, so the target has 24 bits for RGB and 32 for RGBA, whatever
    // the file's depth.
    const int targetBits = 8 * c.samples;
    // The target is given explicitly here, so this load does not depend on how the information
    // query describes the page.
    RunOptions options;
    options.width = (int)page.width;
    options.height = (int)page.height;
    options.bitsPerPixel = targetBits;
    HostSnapshot before = takeHostSnapshot();
    LoadRun run = runLoad(file.path, options);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.target.colorOrder, PIXEL_RGB);
    const size_t rowBytes = specRowBytes(page);
    for (uint32_t y = 0; y < page.height; y++) {
        std::vector<uint8_t> want;
        for (uint32_t x = 0; x < page.width; x++)
            for (int s = 0; s < c.samples; s++) {
                // Planes follow each other whole, so row y of plane s is row s * height + y of the
                // buffer: plane 2, row 3 is row 21 on this 9-row page. On chunky pages the samples
                // of a pixel are neighbours, and the index counts all of them.
                uint32_t v = c.planar == 2
                    ? sampleAt(&stored[((size_t)s * page.height + y) * rowBytes], x, c.bits)
                    : sampleAt(&stored[y * rowBytes], (size_t)x * c.samples + s, c.bits);
                // Drops the low bits without rounding: 0xABCD at 16 bits and 0xABC at 12 bits both
                // give 0xAB.
                want.push_back((uint8_t)(v >> (c.bits - 8)));
            }
        ASSERT_EQ(runRow(run, (int)y, want.size()), want) << "row " << y;
    }
    EXPECT_TRUE(hostUnchangedSince(before));

    /* Once the information query describes the page as 24 or 32 bits, a
     * host that prepares its target from it loads the same rows. */
    ImageInfo info;
    ASSERT_EQ(filterInfo(file.path, 1, 0, &info), FLT_OK);
    // Guarded because the second load takes its target from the query; at another depth its image
    // would have another layout and could not equal the first. The whole image is compared, not
    // just the rows' pixel bytes.
    if (info.bitsPerPixel == targetBits) {
        LoadRun described = runLoad(file.path);
        EXPECT_EQ(described.result, 1);
        EXPECT_EQ(described.image, run.image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeepRgb,
    ::testing::Values(
        DeepRgbCase{"rgb16_none_ii", 16, 3, kNone, 1, 0, 'I', false},
        DeepRgbCase{"rgb16_none_mm", 16, 3, kNone, 1, 0, 'M', false},
        DeepRgbCase{"rgba16_none_tiles", 16, 4, kNone, 1, 0, 'I', true},
        DeepRgbCase{"rgb16_lzw_predictor_ii", 16, 3, kLzw, 1, 2, 'I', false},
        DeepRgbCase{"rgb16_lzw_predictor_mm", 16, 3, kLzw, 1, 2, 'M', false},
        DeepRgbCase{"rgba16_lzw_predictor_mm", 16, 4, kLzw, 1, 2, 'M', false},
        DeepRgbCase{"rgb16_packbits_mm", 16, 3, kPackBits, 1, 0, 'M', false},
        DeepRgbCase{"rgb16_planar_none_mm", 16, 3, kNone, 2, 0, 'M', false},
        DeepRgbCase{"rgb16_planar_lzw_predictor", 16, 3, kLzw, 2, 2, 'I', false},
        DeepRgbCase{"rgba16_planar_lzw", 16, 4, kLzw, 2, 0, 'M', false},
        DeepRgbCase{"rgb12_none", 12, 3, kNone, 1, 0, 'I', false},
        DeepRgbCase{"rgb12_lzw_mm", 12, 3, kLzw, 1, 0, 'M', false},
        DeepRgbCase{"rgb12_packbits_mm", 12, 3, kPackBits, 1, 0, 'M', false},
        DeepRgbCase{"rgb12_lzw_tiles", 12, 3, kLzw, 1, 0, 'I', true},
        DeepRgbCase{"rgb12_planar_packbits", 12, 3, kPackBits, 2, 0, 'I', false}),
    [](const ::testing::TestParamInfo<DeepRgbCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct Rgb555Case {
    const char* name;
    uint16_t compression;
    char byteOrder;
    bool tiled;
};

class PackedRgb555 : public ::testing::TestWithParam<Rgb555Case> {};

/* BitsPerSample 5,5,5 as libtiff writes it: 15-bit pixels packed in the
 * rows.  The host gets its 16-bit words: red in bits 10-14, green 5-9,
 * blue 0-4, little-endian. */
TEST_P(PackedRgb555, RowsAreUnpackedIntoWords)
{
    // Eleven pixels of 15 bits make 165 bits, stored as 21 bytes, while the host's row takes 22.
    // Stored and delivered rows therefore differ in length as well as in content.
    const Rgb555Case& c = GetParam();
    PageSpec page;
    page.width = 11;
    page.height = 6;
    // Three samples of 5 bits each; the page's pixel is 15 bits although the target reports 16.
    page.bitsPerSample = 5;
    page.samplesPerPixel = 3;
    page.photometric = 2;
    page.compression = c.compression;
    if (c.tiled) {
        page.tileWidth = 16;
        page.tileLength = 16;
    } else {
        page.rowsPerStrip = 4;
    }
    page.data = patternBytes(specRowBytes(page) * page.height, 17);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {page}, c.byteOrder));
    std::vector<uint8_t> stored = libtiffDecode(file.path);
    ASSERT_EQ(stored.size(), page.data.size());

    HostSnapshot before = takeHostSnapshot();
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    ASSERT_EQ(run.target.bitsPerPixel, 16);
    const size_t rowBytes = specRowBytes(page);
    for (uint32_t y = 0; y < page.height; y++) {
        std::vector<uint8_t> want;
        for (uint32_t x = 0; x < page.width; x++) {
            const uint8_t* row = &stored[y * rowBytes];
            // Samples 3x, 3x + 1 and 3x + 2 are red, green and blue. Red 31, green 0 and blue 1
            // give 0x7C01, delivered as 01 7C; the top bit of the word stays 0.
            uint32_t word = sampleAt(row, 3 * x, 5) << 10 | sampleAt(row, 3 * x + 1, 5) << 5 |
                            sampleAt(row, 3 * x + 2, 5);
            // Low byte first for 'M' files too: the file's byte order does not reach the delivered
            // words.
            want.push_back((uint8_t)word);
            want.push_back((uint8_t)(word >> 8));
        }
        ASSERT_EQ(runRow(run, (int)y, want.size()), want) << "row " << y;
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackedRgb555,
    ::testing::Values(Rgb555Case{"none_ii", kNone, 'I', false},
                      Rgb555Case{"none_mm", kNone, 'M', false},
                      Rgb555Case{"lzw_ii", kLzw, 'I', false},
                      Rgb555Case{"lzw_mm", kLzw, 'M', false},
                      Rgb555Case{"none_mm_tiles", kNone, 'M', true},
                      Rgb555Case{"lzw_tiles", kLzw, 'I', true},
                      Rgb555Case{"packbits_mm", kPackBits, 'M', false}),
    [](const ::testing::TestParamInfo<Rgb555Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

/* Rows that hold 16-bit 5-5-5 words (two bytes a pixel) keep loading as
 * they are stored. */
TEST(WordRgb555, RowsOfWordsLoadAsStored)
{
    // Two bytes a pixel make rows of 10 bytes and a strip of 30.
    const uint32_t width = 5, height = 3;
    std::vector<uint8_t> data = patternBytes(width * 2 * height, 23);
    TiffBuilder tiff('I');
    // The tags are set by number, after the TIFF standard: 256 and 257 are width and height, 258
    // bits per sample, 277 samples per pixel, 262 photometric (2 for RGB) and 278 rows per strip.
    // With height rows in a strip, the one strip holds the page.
    tiff.addPage().shorts(256, {width}).shorts(257, {height}).shorts(258, {5, 5, 5})
        .shorts(277, {3}).shorts(262, {2}).shorts(278, {height}).strip(data);
    TempFile file;
    ASSERT_TRUE(writeFileBytes(file.path, tiff.build()));
    LoadRun run = runLoad(file.path);
    ASSERT_EQ(run.result, 1);
    ASSERT_EQ(run.target.bitsPerPixel, 16);
    // Row y must equal bytes 10y to 10y + 9 of the strip, with nothing swapped or repacked.
    for (uint32_t y = 0; y < height; y++)
        EXPECT_EQ(runRow(run, (int)y, width * 2),
                  std::vector<uint8_t>(data.begin() + y * width * 2, data.begin() + (y + 1) * width * 2))
            << "row " << y;
}

}  // namespace

namespace {

/* 12-bit grey goes out two pixels in three bytes, low byte first, and a
 * last odd pixel as stored: on tiles as on strips.  A tile is 16 pixels
 * wide or more, an even count, so a tile row pairs the page's last odd
 * pixel with the one past the page's edge unless the pairs are taken
 * across the page's row. */
TEST(TwelveBitGrey, TilesDeliverTheRowsStripsDo)
{
    PageSpec page;
    // 37 pixels of 12 bits take 444 bits, so a row has 56 bytes and the low half of its last byte
    // is padding. In tiles of 16 the row is split 16, 16 and 5, which leaves the odd pixel as the
    // fifth of the third tile.
    page.width = 37;
    page.height = 5;
    page.bitsPerSample = 12;
    page.photometric = 1;
    page.data = patternBytes(specRowBytes(page) * page.height, 12);
    const size_t rowBytes = specRowBytes(page);
    // The last two bytes of each row are expected exactly as stored, so the padding must have a
    // known value.
    for (size_t y = 0; y < page.height; y++)
        page.data[y * rowBytes + rowBytes - 1] &= 0xF0; /* the padding bits are 0 */
    std::vector<uint8_t> want;
    for (uint32_t y = 0; y < page.height; y++) {
        const uint8_t* stored = &page.data[y * rowBytes];
        // Stops at the pair 34 and 35 and leaves pixel 36 over. The 18 pairs fill 54 bytes, and
        // the last pixel's 2 bytes bring the row back to 56, the same length as stored.
        for (uint32_t x = 0; x + 1 < page.width; x += 2) {
            const uint32_t a = sampleAt(stored, x, 12), b = sampleAt(stored, x + 1, 12);
            // For the stored bytes AB CD EF, a is 0xABC and b is 0xDEF, which go out as BC FA DE:
            // the low byte of a, then the high four bits of a below the low four of b, then the
            // rest of b.
            want.push_back((uint8_t)a);
            want.push_back((uint8_t)((a >> 8) | (b & 0x0F) << 4));
            want.push_back((uint8_t)(b >> 4));
        }
        // Pixel 36 starts at bit 432, exactly at byte 54, so it can be copied without shifting:
        // 0x123 stays 12 30.
        want.push_back(stored[rowBytes - 2]);
        want.push_back(stored[rowBytes - 1]);
    }
    // All four combinations are held against the same wanted bytes, so tiles and strips must agree
    // with each other as well.
    for (uint16_t compression : {kNone, kLzw})
        for (bool tiled : {false, true}) {
            SCOPED_TRACE(std::string(compression == kLzw ? "lzw" : "none") +
                         (tiled ? " tiles" : " strips"));
            // A fresh copy for each combination, so that tile sizes from one round do not remain
            // set in the next.
            PageSpec form = page;
            if (tiled) {
                form.tileWidth = 16;
                form.tileLength = 16;
            } else {
                // Five rows in strips of 2 end in a strip of one row.
                form.rowsPerStrip = 2;
            }
            form.compression = compression;
            TempFile file;
            ASSERT_TRUE(writeTiffPages(file.path, {form}));
            LoadRun run = runLoad(file.path);
            ASSERT_EQ(run.result, 1);
            ASSERT_EQ(run.target.bitsPerPixel, 12);
            std::vector<uint8_t> got;
            for (uint32_t y = 0; y < page.height; y++) {
                std::vector<uint8_t> row = runRow(run, (int)y, rowBytes);
                got.insert(got.end(), row.begin(), row.end());
            }
            EXPECT_EQ(got, want);
        }
}

}  // namespace
