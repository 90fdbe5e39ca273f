/* Interleaving plane rows and assembling planar pages. */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "convert/planes.h"
#include "tests/convert/convert_fixtures.h"
#include "tests/support/host_accounting.h"

namespace {

/* Reference interleave: unpack every sample, then pack them in pixel
 * order. */
std::vector<uint8_t> referenceInterleave(const std::vector<std::vector<uint8_t>>& planes,
                                         int pixels, int bits)
{
    const int planeCount = (int)planes.size();
    std::vector<uint32_t> samples;
    // The pixel loop is outside the plane loop, so samples come out as pixel 0 of each plane, then
    // pixel 1 of each plane, which is the order the packed row needs.
    for (int i = 0; i < pixels; i++) {
        for (int p = 0; p < planeCount; p++) {
            uint32_t v = 0;
            for (int b = 0; b < bits; b++) {
                // Bit 0 is the top bit of byte 0. With 4-bit samples, pixel 1 covers bits 4 to 7,
                // the low nibble of byte 0.
                const int bit = i * bits + b;
                v = v << 1 | ((planes[p][bit / 8] >> (7 - bit % 8)) & 1);
            }
            samples.push_back(v);
        }
    }
    // The size is rounded up to a whole byte and filled with zeros, because the loop below only
    // sets ones. Seven pixels of three 2-bit planes make 42 bits, so 6 bytes whose last 6 bits
    // stay 0.
    std::vector<uint8_t> out((samples.size() * bits + 7) / 8, 0);
    for (size_t s = 0; s < samples.size(); s++)
        for (int b = 0; b < bits; b++)
            if (samples[s] >> (bits - 1 - b) & 1) {
                const size_t bit = s * bits + b;
                out[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
            }
    return out;
}

// Repeatable filler whose bytes depend on both position and seed, so a swapped plane or a shifted
// byte shows up in a comparison. With seed 1, byte 0 is 101 ^ 8 = 109 and byte 1 is 138 ^ 8 = 130.
std::vector<uint8_t> patternRow(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> row(bytes);
    for (size_t i = 0; i < bytes; i++) row[i] = (uint8_t)((i * 37 + seed * 101 + (i >> 3)) ^ (seed << 3));
    return row;
}

// One sample layout. The name becomes the suffix of the generated test name, so it must be unique
// and use only letters, digits and underscores.
struct InterleaveCase {
    const char* name;
    int planes;
    int pixels;
    int bits;
};

class InterleavePlanes : public ::testing::TestWithParam<InterleaveCase> {};

TEST_P(InterleavePlanes, MatchesTheReferenceInterleave)
{
    const InterleaveCase& c = GetParam();
    std::vector<std::vector<uint8_t>> planes;
    std::vector<const uint8_t*> pointers;
    // The row length is rounded up to whole bytes, so 11 one-bit pixels take 2 bytes. Seeds start
    // at 1 and differ per plane, which makes a mix-up of planes visible.
    for (int p = 0; p < c.planes; p++) planes.push_back(patternRow((c.pixels * c.bits + 7) / 8, p + 1));
    // The pointers are collected in a second loop, once the list of planes is complete, and stay
    // valid as long as the planes vector is left alone.
    for (auto& plane : planes) pointers.push_back(plane.data());
    std::vector<uint8_t> expected = referenceInterleave(planes, c.pixels, c.bits);
    if (c.bits == 16) {
        /* 16-bit samples are copied as stored, two bytes each. */
        expected.clear();
        for (int i = 0; i < c.pixels; i++)
            for (int p = 0; p < c.planes; p++) expected.insert(expected.end(), {planes[p][2 * i], planes[p][2 * i + 1]});
    }
    // Three guard bytes follow the expected data, and the length passed below includes them. The
    // function must therefore stop because it ran out of pixels, not because it ran out of room:
    // rgb_8bit needs 39 bytes and is offered 42.
    std::vector<uint8_t> out(expected.size() + 3, 0xEE);
    ASSERT_EQ(interleavePlanes(out.data(), pointers.data(), c.planes, c.pixels, c.bits, (int32_t)out.size()), 1);
    // The whole last byte is compared, so unused bits after the last sample must be 0. In
    // cmyk_1bit_odd the 44 bits leave 4 such bits in byte 5.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + expected.size()), expected);
    EXPECT_EQ(std::vector<uint8_t>(out.end() - 3, out.end()), std::vector<uint8_t>(3, 0xEE));
}

// The layouts mix rows that fill their last byte with rows that don't: rgb_1bit gives exactly 24
// bits, while rgb_2bit gives 42 and rgb_4bit gives 60.
INSTANTIATE_TEST_SUITE_P(
    Layouts, InterleavePlanes,
    ::testing::Values(InterleaveCase{"rgb_8bit", 3, 13, 8}, InterleaveCase{"rgba_8bit", 4, 9, 8},
                      InterleaveCase{"rgb_1bit", 3, 8, 1}, InterleaveCase{"cmyk_1bit_odd", 4, 11, 1},
                      InterleaveCase{"rgb_2bit", 3, 7, 2}, InterleaveCase{"rgb_4bit", 3, 5, 4},
                      InterleaveCase{"two_planes_4bit", 2, 9, 4}, InterleaveCase{"rgb_16bit", 3, 6, 16},
                      InterleaveCase{"five_planes_8bit", 5, 3, 8}),
    [](const ::testing::TestParamInfo<InterleaveCase>& info) { return std::string(info.param.name); });

TEST(InterleavePlanesEdges, ThreeOneBitPlanesOfEightPixels)
{
    const uint8_t red[] = {0x80}, green[] = {0x80}, blue[] = {0x80};
    const uint8_t* planes[] = {red, green, blue};
    // The output starts as ones so that the two zero bytes expected below prove the function
    // overwrites old content instead of only setting bits. The fourth byte lies inside the given
    // length but past the data.
    uint8_t out[4] = {0xFF, 0xFF, 0xFF, 0x11};
    ASSERT_EQ(interleavePlanes(out, planes, 3, 8, 1, 4), 1);
    EXPECT_EQ(out[0], 0xE0);   /* pixel 0 in bits 7, 6, 5 */
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0x11);   /* 3 bytes written */
}

TEST(InterleavePlanesEdges, OtherSampleSizesWriteNothing)
{
    const uint8_t plane[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t* planes[] = {plane, plane, plane};
    // The refusal has to come before any plane is read: four pixels of 32 bits would need 16 bytes
    // of each plane, and the plane holds 8.
    for (int bits : {0, 3, 5, 12, 24, 32}) {
        std::vector<uint8_t> out(32, 0xEE);
        EXPECT_EQ(interleavePlanes(out.data(), planes, 3, 4, bits, 32), 0) << bits;
        EXPECT_EQ(out, std::vector<uint8_t>(32, 0xEE)) << bits;
    }
}

// Only whole pixels are written when the output is short. Each pixel takes 3 bytes here, so a
// length of 7 holds two pixels, the seventh byte keeps its 0xEE, and the call still answers 1.
TEST(InterleavePlanesEdges, StopsAtTheOutputLength)
{
    const uint8_t plane[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t* planes[] = {plane, plane, plane};
    std::vector<uint8_t> out(7, 0xEE);
    ASSERT_EQ(interleavePlanes(out.data(), planes, 3, 8, 8, 7), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 0xEE}));
}

/* ---- assemblePlanes ---- */

struct Delivery {
    // Each callback call appends one entry to rows, flags and firstRows, so the same index in all
    // three describes the same delivery.
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint32_t> flags;
    std::vector<int32_t> firstRows;
    // With the default of -1 no row from 0 upwards matches, so captureRow answers 1 each time and
    // the delivery runs to its end.
    int32_t stopAtRow = -1;     /* answer stopValue on this row */
    int32_t stopValue = 1;
    void* expectedContext = nullptr;
    // Starts true and can only turn false, so it also stays true when no row arrives. Check it
    // together with the number of rows.
    bool contextSeen = true;
};

int32_t VX_CALL captureRow(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                           int32_t firstRow, int32_t rowCount, void* userData)
{
    Delivery* d = (Delivery*)userData;
    // One wrong context pointer, or one batch of more than a single row, makes the result false
    // for good.
    d->contextSeen = d->contextSeen && context == d->expectedContext && rowCount == 1;
    // The bytes are copied because the row buffer belongs to the caller. The copy spans the full
    // bytesPerLine, including any padding after the last pixel.
    d->rows.emplace_back(rows, rows + bitmap->bytesPerLine);
    d->flags.push_back(flags);
    d->firstRows.push_back(firstRow);
    return firstRow == d->stopAtRow ? d->stopValue : 1;
}

/* A plane bitmap holding `planes` planes of width x height samples, planes
 * one below the other. */
struct PlaneBitmap {
    // Owns the storage of one tall bitmap. The constructor allocates and then accesses it, and the
    // destructor undoes both in reverse order, so a test that compares host snapshots must let
    // this object go out of scope first.
    BitmapDesc desc{};
    bool allocated = false;
    PlaneBitmap(int32_t width, int32_t height, int32_t planes, int32_t bits)
    {
        hostInitBitmap(&desc, width, height * planes, bits);
        // A constructor can't use the fatal ASSERT macros, so the outcome is kept in a flag that
        // each test asserts before it stores or reads rows.
        allocated = hostAllocBitmap(&desc, 1) == 1;
        if (allocated) hostAccessBitmap(&desc);
    }
    ~PlaneBitmap()
    {
        if (allocated) {
            hostReleaseBitmap(&desc);
            hostFreeBitmap(&desc);
        }
    }
    // The row number counts from the top of the whole bitmap, so row r of plane p is p * height +
    // r. A failed assertion here ends only this method, and the calling test goes on.
    void put(int32_t row, const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> padded(bytes);
        // The host call is given bytesPerLine bytes, while a sample row may be shorter, so the
        // rest is filled with zeros.
        padded.resize(desc.bytesPerLine, 0);
        ASSERT_GE(hostPutBitmapRows(&desc, padded.data(), row, desc.bytesPerLine), 1);
    }
};

TEST(AssemblePlanes, CorpusOxfordMatchesLibtiffRgba)
{
    const std::string path = std::string(VX_CORPUS_DIR) + "/oxford.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> rgba((size_t)width * height);
    // Libtiff's own RGBA conversion serves as the independent reference. Asking for the top-left
    // orientation puts pixel x of row r at index r * width + x.
    ASSERT_EQ(TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);

    // The inner block makes the plane bitmap's destructor run before the snapshot is compared at
    // the end. Without it the live bitmap would count as a difference.
    HostSnapshot before = takeHostSnapshot();
    {
        PlaneBitmap planes((int32_t)width, (int32_t)height, 3, 8);
        ASSERT_TRUE(planes.allocated);
        std::vector<uint8_t> scan(TIFFScanlineSize(tif));
        // Planes are the outer loop, so the rows within a plane are read in rising order. Libtiff
        // can't jump freely between rows of a compressed strip.
        for (uint16_t s = 0; s < 3; s++)
            for (uint32_t r = 0; r < height; r++) {
                ASSERT_EQ(TIFFReadScanline(tif, scan.data(), r, s), 1);
                // Plane 1 starts at bitmap row height and plane 2 at 2 * height, which is the
                // stacking assemblePlanes reads.
                planes.put((int32_t)(s * height + r), scan);
            }
        BitmapDesc target{};
        hostInitBitmap(&target, (int32_t)width, (int32_t)height, 24);
        auto page = zeroedPage();
        page->photometric = 2;
        page->bitsPerSampleCount = 3;
        page->bitsPerSample[0] = 8;
        Delivery d;
        // Only the address of this variable matters: captureRow checks that the same pointer comes
        // through on every call.
        int marker = 0;
        d.expectedContext = &marker;
        ASSERT_EQ(assemblePlanes(&target, &planes.desc, page.get(), &marker, captureRow, &d), FLT_OK);
        // This must be fatal, since the loop below indexes d.rows up to height - 1.
        ASSERT_EQ(d.rows.size(), height);
        EXPECT_TRUE(d.contextSeen);
        for (uint32_t r = 0; r < height; r++) {
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t px = rgba[(size_t)r * width + x];
                // A delivered 24-bit pixel has its red, green and blue bytes in that order, so
                // pixel x starts at byte 3 * x.
                const uint8_t* got = &d.rows[r][3 * x];
                ASSERT_EQ(got[0], TIFFGetR(px)) << r << "," << x;
                ASSERT_EQ(got[1], TIFFGetG(px)) << r << "," << x;
                ASSERT_EQ(got[2], TIFFGetB(px)) << r << "," << x;
            }
        }
    }
    TIFFClose(tif);
    EXPECT_TRUE(hostUnchangedSince(before));
}

// One page layout with its target. The number of samples and planesUsed differ when the target has
// no place for a plane, as with four samples going into 24 bits.
struct AssembleCase {
    const char* name;
    int32_t photometric;
    int32_t samples;        /* bitsPerSampleCount */
    int32_t bits;
    int32_t targetBits;
    int32_t planesUsed;     /* planes the target takes */
    int32_t width, height;
};

class AssemblePlanesLayouts : public ::testing::TestWithParam<AssembleCase> {};

/* 12-bit pixels stored most significant bit first, in the delivered layout
 * (two pixels a, b: a's low byte; a's high nibble | b's low nibble << 4;
 * b's high byte).  A last odd pixel stays as stored. */
std::vector<uint8_t> lowByteFirstTwelveBit(std::vector<uint8_t> row)
{
    // Only complete groups of 3 bytes are changed. Eleven pixels take 17 bytes, so five groups are
    // rewritten and the last 2 bytes stay.
    for (size_t i = 0; i + 3 <= row.size(); i += 3) {
        // Both pixels are read before any byte is overwritten. The bytes 12 34 56 (hex) give a =
        // 0x123 and b = 0x456, and are stored back as 23 61 45.
        const uint32_t a = (row[i] << 4) | (row[i + 1] >> 4);
        const uint32_t b = ((row[i + 1] & 0x0F) << 8) | row[i + 2];
        row[i] = (uint8_t)a;
        row[i + 1] = (uint8_t)((a >> 8) | ((b & 0x0F) << 4));
        row[i + 2] = (uint8_t)(b >> 4);
    }
    return row;
}

// Adds black to the ink and inverts the sum, stopping at 0. Ink 50 with black 30 gives 175; ink
// 200 with black 100 would give -45 and becomes 0. Working in int keeps the negative value from
// wrapping.
uint8_t inkToPrimary(int ink, int black) { return (uint8_t)std::max(0, 255 - ink - black); }

TEST_P(AssemblePlanesLayouts, DeliversEveryRowInterleaved)
{
    const AssembleCase& c = GetParam();
    const size_t planeBytes = ((size_t)c.width * c.bits + 7) / 8;
    // Indexed as planeRows[plane][row][byte]. It keeps what was stored, so the expected rows can
    // be built without reading the bitmap back.
    std::vector<std::vector<std::vector<uint8_t>>> planeRows(c.samples);
    HostSnapshot before = takeHostSnapshot();
    {
        PlaneBitmap planes(c.width, c.height, c.samples, c.bits);
        ASSERT_TRUE(planes.allocated);
        // Set on the plane bitmap only; the target is initialised later without it, so finding the
        // flag there after the call shows that assemblePlanes carried it over.
        planes.desc.flags |= BITMAP_SIGNED;
        for (int32_t p = 0; p < c.samples; p++)
            for (int32_t r = 0; r < c.height; r++) {
                planeRows[p].push_back(patternRow(planeBytes, (uint32_t)(p * 1000 + r)));
                planes.put(p * c.height + r, planeRows[p].back());
            }
        BitmapDesc target{};
        hostInitBitmap(&target, c.width, c.height, c.targetBits);
        if (target.bytesPerLine == 0) {
            /* Deeper than the host's bitmaps (48-bit RGB): the target needs
             * no storage here, only its shape. */
            target.width = c.width;
            target.height = c.height;
            target.bitsPerPixel = c.targetBits;
            // Rows are rounded up to 32-bit units: 7 pixels of 48 bits are 336 bits, which gives
            // 44 bytes for 42 bytes of samples.
            target.bytesPerLine = (c.width * c.targetBits + 31) / 32 * 4;
        }
        auto page = zeroedPage();
        page->photometric = c.photometric;
        page->bitsPerSampleCount = c.samples;
        page->bitsPerSample[0] = c.bits;
        Delivery d;
        ASSERT_EQ(assemblePlanes(&target, &planes.desc, page.get(), nullptr, captureRow, &d), FLT_OK);
        EXPECT_TRUE(target.flags & BITMAP_SIGNED) << "the signed bit travels to the target";
        ASSERT_EQ((int32_t)d.rows.size(), c.height);
        for (int32_t r = 0; r < c.height; r++) {
            SCOPED_TRACE(r);
            EXPECT_EQ(d.firstRows[r], r);
            // The first and last marks are independent, so the one_row case expects both on its
            // only row.
            uint32_t flags = ROWS_BASE | (r == 0 ? ROWS_FIRST : 0) | (r == c.height - 1 ? ROWS_LAST : 0);
            EXPECT_EQ(d.flags[r], flags);
            std::vector<uint8_t> expected;
            // Ink planes are turned into primaries, with black folded into each of them, unless
            // the target has 4 bits per pixel. That target keeps the four 1-bit inks as they are
            // and is covered by the plain interleave below.
            if (c.photometric == 5 && c.targetBits != 4) {
                for (int32_t x = 0; x < c.width; x++) {
                    const int k = planeRows[3][r][x];
                    expected.push_back(inkToPrimary(planeRows[0][r][x], k));
                    expected.push_back(inkToPrimary(planeRows[1][r][x], k));
                    expected.push_back(inkToPrimary(planeRows[2][r][x], k));
                    // The fifth plane is not an ink: it passes through unchanged as the fourth
                    // byte of the pixel.
                    if (c.planesUsed == 5) expected.push_back(planeRows[4][r][x]);
                }
            } else if (c.bits == 16) {
                // Both bytes of a 16-bit sample keep their stored order.
                for (int32_t x = 0; x < c.width; x++)
                    for (int32_t p = 0; p < c.planesUsed; p++)
                        expected.insert(expected.end(), {planeRows[p][r][2 * x], planeRows[p][r][2 * x + 1]});
            } else {
                std::vector<std::vector<uint8_t>> used;
                // Planes past planesUsed are left out, so in rgba_8bit_into_24_takes_3 the fourth
                // plane must leave no trace in the rows.
                for (int32_t p = 0; p < c.planesUsed; p++) used.push_back(planeRows[p][r]);
                expected = referenceInterleave(used, c.width, c.bits);
                // Three 4-bit samples make a 12-bit pixel, which is delivered low byte first
                // instead of in plain bit order.
                if (c.targetBits == 12)
                    expected = lowByteFirstTwelveBit(expected);
            }
            // A delivered row has the full line length, so it may be longer than the samples. Only
            // the leading bytes are compared, but the spare bits of the last sample byte must be
            // 0.
            ASSERT_LE(expected.size(), d.rows[r].size());
            EXPECT_EQ(std::vector<uint8_t>(d.rows[r].begin(), d.rows[r].begin() + expected.size()), expected);
        }
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

// Several widths end inside a byte: 21 pixels of 3 bits are 63 bits, 11 of 12 bits are 132, and 13
// of 4 bits are 52.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AssemblePlanesLayouts,
    ::testing::Values(
        AssembleCase{"rgb_8bit", 2, 3, 8, 24, 3, 17, 5},
        AssembleCase{"rgba_8bit_into_24_takes_3", 2, 4, 8, 24, 3, 9, 4},
        AssembleCase{"rgba_8bit_into_32_takes_4", 2, 4, 8, 32, 4, 9, 4},
        AssembleCase{"rgb_16bit", 2, 3, 16, 48, 3, 7, 3},
        AssembleCase{"rgb_4bit", 2, 3, 4, 12, 3, 11, 3},
        AssembleCase{"rgb_1bit", 2, 3, 1, 3, 3, 21, 2},
        AssembleCase{"cmyk_8bit", 5, 4, 8, 24, 4, 10, 3},
        AssembleCase{"cmyk_alpha_8bit", 5, 5, 8, 32, 5, 6, 2},
        AssembleCase{"cmyk_1bit_ink_indexes", 5, 4, 1, 4, 4, 13, 3},
        AssembleCase{"one_row", 2, 3, 8, 24, 3, 5, 1}),
    [](const ::testing::TestParamInfo<AssembleCase>& info) { return std::string(info.param.name); });

TEST(AssemblePlanes, OneRowTargetGetsAllFlags)
{
    PlaneBitmap planes(4, 1, 3, 8);
    ASSERT_TRUE(planes.allocated);
    BitmapDesc target{};
    hostInitBitmap(&target, 4, 1, 24);
    auto page = zeroedPage();
    page->photometric = 2;
    page->bitsPerSampleCount = 3;
    Delivery d;
    ASSERT_EQ(assemblePlanes(&target, &planes.desc, page.get(), nullptr, captureRow, &d), FLT_OK);
    ASSERT_EQ(d.flags.size(), 1u);
    // The literal pins the numeric value of the base, first and last flags together; the layout
    // tests compare only the named constants.
    EXPECT_EQ(d.flags[0], 0x0Fu);
}

// One layout that must be turned down. Samples is what the page claims, planesStored is what the
// bitmap really has room for.
struct RefusalCase {
    const char* name;
    int32_t photometric;
    int32_t samples;
    int32_t planesStored;   /* planes in the plane bitmap */
    int32_t bits;
    int32_t targetBits;
};

class AssemblePlanesRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AssemblePlanesRefusals, RefusedWithoutReadingOrDelivering)
{
    const RefusalCase& c = GetParam();
    HostSnapshot before = takeHostSnapshot();
    {
        // A missing plane shows only as missing height: with 2 planes stored the bitmap has 8
        // rows, where 3 samples of 4 rows need 12.
        PlaneBitmap planes(6, 4, c.planesStored, c.bits);
        ASSERT_TRUE(planes.allocated);
        BitmapDesc target{};
        hostInitBitmap(&target, 6, 4, c.targetBits);
        auto page = zeroedPage();
        page->photometric = c.photometric;
        page->bitsPerSampleCount = c.samples;
        page->bitsPerSample[0] = c.bits;
        Delivery d;
        EXPECT_EQ(assemblePlanes(&target, &planes.desc, page.get(), nullptr, captureRow, &d),
                  FLT_UNSUPPORTED_LAYOUT);
        EXPECT_TRUE(d.rows.empty());
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

// The cases cover too few samples for the colour model, a bitmap too short for the planes needed,
// and sample sizes that have no conversion.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssemblePlanesRefusals,
    ::testing::Values(
        RefusalCase{"rgb_with_two_samples", 2, 2, 2, 8, 24},
        RefusalCase{"cmyk_with_three_samples", 5, 3, 3, 8, 24},
        RefusalCase{"plane_bitmap_missing_a_plane", 2, 3, 2, 8, 24},
        RefusalCase{"alpha_plane_missing", 2, 4, 3, 8, 32},
        RefusalCase{"cmyk_16bit_inks", 5, 4, 4, 16, 24},
        RefusalCase{"twelve_bit_samples", 2, 3, 3, 12, 36}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(AssemblePlanes, CallbackResultStopsTheLoop)
{
    // Any answer other than 1 ends the loop and becomes the result, whether it is zero, negative
    // or positive.
    for (int32_t stopValue : {0, -99, 7}) {
        SCOPED_TRACE(stopValue);
        HostSnapshot before = takeHostSnapshot();
        {
            PlaneBitmap planes(5, 6, 3, 8);
            ASSERT_TRUE(planes.allocated);
            BitmapDesc target{};
            hostInitBitmap(&target, 5, 6, 24);
            auto page = zeroedPage();
            page->photometric = 2;
            page->bitsPerSampleCount = 3;
            Delivery d;
            d.stopAtRow = 2;
            d.stopValue = stopValue;
            EXPECT_EQ(assemblePlanes(&target, &planes.desc, page.get(), nullptr, captureRow, &d), stopValue);
            // Rows 0, 1 and 2 were delivered, the last of them being the one that got the stop
            // answer. Row 5 would carry the last mark, so no delivered row may have it.
            EXPECT_EQ(d.rows.size(), 3u);
            for (uint32_t f : d.flags) EXPECT_FALSE(f & ROWS_LAST);
        }
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

TEST(AssemblePlanes, EveryAllocationFailureReleasesWhatWasTaken)
{
    // This bitmap lives through all rounds, so it is part of both snapshots and doesn't disturb
    // the comparison.
    PlaneBitmap planes(5, 3, 4, 8);
    ASSERT_TRUE(planes.allocated);
    BitmapDesc target{};
    hostInitBitmap(&target, 5, 3, 32);
    auto page = zeroedPage();
    page->photometric = 2;
    page->bitsPerSampleCount = 4;
    /* 4 plane rows and the output row: 5 allocations. */
    for (int32_t nth = 1; nth <= 5; nth++) {
        SCOPED_TRACE(nth);
        ScopedFaultReset faults;
        HostSnapshot before = takeHostSnapshot();
        Delivery d;
        hostInjectFault(HOST_FAULT_ALLOC, nth, 0);
        EXPECT_EQ(assemblePlanes(&target, &planes.desc, page.get(), nullptr, captureRow, &d), FLT_NO_MEMORY);
        hostClearFaults();
        // Even when the fifth allocation fails nothing has been delivered, so all buffers must be
        // obtained before the first callback.
        EXPECT_TRUE(d.rows.empty());
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

}  // namespace
