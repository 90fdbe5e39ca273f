// Bitmap services: descriptor set-up, storage, row access, and mirroring
// and quarter turns at every depth, checked against a per-pixel reference.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "vxhost.h"

namespace {

// At 3, 5, 6 and 7 bits some pixels straddle two bytes, and at 12 bits two pixels share the middle
// byte of three.
const int kDepths[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32};

struct Shape { int width, height; };
// Mostly odd sizes, so that rows end in a partly used byte or half a 12-bit pair; 33 goes just
// past 32 pixels.
const Shape kShapes[] = {{1, 1}, {3, 2}, {7, 5}, {13, 9}, {33, 4}, {2, 17}};

// Reference layout of one pixel: 12 bits two pixels in three bytes, low byte
// first; whole bytes little-endian; any other depth packed MSB first.
uint32_t refGet(const uint8_t* row, int x, int bpp)
{
    if (bpp == 12) {
        const uint8_t* g = row + (x / 2) * 3;
        // Bytes 34 12 77 (hex) hold 0x234 and 0x771: the low half of the middle byte tops the
        // first pixel, the high half is the bottom of the second.
        return x % 2 == 0 ? g[0] | (g[1] & 0x0Fu) << 8 : (g[1] >> 4) | uint32_t(g[2]) << 4;
    }
    if (bpp % 8 == 0) {
        uint32_t v = 0;
        // Goes from the highest byte down, so the byte at the lowest address ends up least
        // significant: 01 02 03 at 24 bits reads as 0x030201.
        for (int i = bpp / 8 - 1; i >= 0; --i) v = v << 8 | row[x * (bpp / 8) + i];
        return v;
    }
    uint32_t v = 0;
    for (int i = 0; i < bpp; ++i) {
        // Pixel 2 at 3 bits covers bits 6, 7 and 8, that is the last two bits of byte 0 and the
        // first bit of byte 1.
        long bit = long(x) * bpp + i;
        v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
}

// The inverse of refGet. It changes only the bits of pixel x, so neighbours in a shared byte
// survive and pixels can be set in any order.
void refSet(uint8_t* row, int x, int bpp, uint32_t v)
{
    if (bpp == 12) {
        uint8_t* g = row + (x / 2) * 3;
        if (x % 2 == 0) {
            g[0] = uint8_t(v);
            g[1] = uint8_t((g[1] & 0xF0) | ((v >> 8) & 0x0F));
        } else {
            g[1] = uint8_t((g[1] & 0x0F) | (v & 0x0F) << 4);
            g[2] = uint8_t(v >> 4);
        }
        return;
    }
    if (bpp % 8 == 0) {
        for (int i = 0; i < bpp / 8; ++i) row[x * (bpp / 8) + i] = uint8_t(v >> (8 * i));
        return;
    }
    for (int i = 0; i < bpp; ++i) {
        long bit = long(x) * bpp + i;
        uint8_t mask = uint8_t(0x80 >> (bit % 8));
        if ((v >> (bpp - 1 - i)) & 1) row[bit / 8] |= mask; else row[bit / 8] &= uint8_t(~mask);
    }
}

// Shifting a 32-bit value by 32 is undefined in C++, so the full mask is given separately.
uint32_t maskOf(int bpp) { return bpp == 32 ? 0xFFFFFFFFu : (1u << bpp) - 1; }

// A reference image: pixel values in a plain grid.
struct Grid {
    int width, height, bpp;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * width + x]; }
};

// Values depend on nothing but the shape and the depth, so a failure can be repeated exactly.
Grid patterned(int w, int h, int bpp)
{
    Grid g{w, h, bpp, std::vector<uint32_t>(size_t(w) * h)};
    uint32_t seed = 0x9E3779B9u ^ uint32_t(w * 131 + h * 17 + bpp);
    for (auto& v : g.px) {
        seed = seed * 1664525u + 1013904223u;
        // Folds higher bits into the lower ones before masking, because small depths keep just the
        // low bits, the weakest ones of this generator.
        v = (seed ^ (seed >> 13)) & maskOf(bpp);
    }
    return g;
}

struct Bitmap {
    BitmapDesc desc;
    // A constructor cannot use ASSERT_ macros to stop the test, so the result is left in ok for
    // the test to check.
    Bitmap(int w, int h, int bpp)
    {
        memset(&desc, 0xA5, sizeof desc);   // stack garbage, as a caller's record may hold
        hostInitBitmap(&desc, w, h, bpp);
        ok = hostAllocBitmap(&desc, 1) == 1;
    }
    // Also runs when an ASSERT_ leaves the test early, so the counts compared in TearDown still
    // come out even.
    ~Bitmap() { hostFreeBitmap(&desc); }
    bool ok;
};

// Fills the bitmap through hostPutBitmapRows, one full line at a time with zero padding. The grid
// must have the shape of the descriptor. A failed ASSERT_ here leaves this helper but not the
// calling test.
void store(BitmapDesc* d, const Grid& g)
{
    std::vector<uint8_t> row(d->bytesPerLine);
    for (int y = 0; y < g.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < g.width; ++x) refSet(row.data(), x, g.bpp, g.at(x, y));
        ASSERT_EQ(hostPutBitmapRows(d, row.data(), y, d->bytesPerLine), 1);
    }
}

// Takes the shape from the descriptor, so after a rotation the grid comes back with the swapped
// width and height.
Grid load(BitmapDesc* d)
{
    Grid g{d->width, d->height, d->bitsPerPixel, std::vector<uint32_t>(size_t(d->width) * d->height)};
    std::vector<uint8_t> row(d->bytesPerLine);
    for (int y = 0; y < d->height; ++y) {
        EXPECT_EQ(hostGetBitmapRow(d, row.data(), y, d->bytesPerLine), d->bytesPerLine);
        for (int x = 0; x < d->width; ++x) g.px[size_t(y) * d->width + x] = refGet(row.data(), x, g.bpp);
    }
    return g;
}

Grid refMirror(const Grid& g)
{
    Grid m = g;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) m.px[size_t(y) * g.width + x] = g.at(g.width - 1 - x, y);
    return m;
}

// +90: a quarter turn clockwise.  New (x, y) shows old (y, H - 1 - x).
Grid refRotate(const Grid& g, bool clockwise)
{
    // Width and height change places. Turning a 3 x 2 grid clockwise gives 2 x 3, and its top left
    // pixel is old (0, 1), the bottom left one. The other direction shows old (W - 1 - y, x).
    Grid r{g.height, g.width, g.bpp, std::vector<uint32_t>(g.px.size())};
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            r.px[size_t(y) * r.width + x] = clockwise ? g.at(y, g.height - 1 - x) : g.at(g.width - 1 - y, x);
    return r;
}

std::string firstDifference(const Grid& want, const Grid& got)
{
    if (want.width != got.width || want.height != got.height)
        return "shape " + std::to_string(got.width) + "x" + std::to_string(got.height);
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            if (want.at(x, y) != got.at(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       std::to_string(got.at(x, y)) + " != " + std::to_string(want.at(x, y));
    return "";
}

// Checks each test for leaks: the host's counts of bitmaps and blocks must be the same after it as
// before. Faults are cleared at both ends so that none reaches another test.
class HostBitmaps : public ::testing::Test {
protected:
    void SetUp() override { hostClearFaults(); hostGetStats(&before_); }
    void TearDown() override
    {
        hostClearFaults();
        HostStats after;
        hostGetStats(&after);
        EXPECT_EQ(after.liveBitmaps, before_.liveBitmaps);
        EXPECT_EQ(after.liveBlocks, before_.liveBlocks);
    }
    HostStats before_;
};

TEST_F(HostBitmaps, InitFillsShapeAndStrideWithoutStorage)
{
    struct Case { int width, height, bpp, stride; };
    // Lines are padded to a multiple of 4 bytes: 33 pixels of 1 bit need 5 bytes and get 8, 5
    // pixels of 12 bits need 7.5 and also get 8. A bad width or depth, or a line size too large
    // for its field, gives a stride of 0.
    const Case cases[] = {
        {1, 1, 1, 4}, {32, 1, 1, 4}, {33, 1, 1, 8}, {3, 2, 24, 12}, {5, 1, 12, 8}, {1, 1, 12, 4},
        {10, 3, 8, 12}, {7, 1, 3, 4}, {11, 1, 32, 44}, {0, 1, 8, 0}, {-1, 1, 8, 0}, {8, 1, 0, 0},
        {8, 1, 33, 0}, {INT32_MAX, 1, 32, 0},
    };
    for (const Case& c : cases) {
        BitmapDesc d;
        memset(&d, 0x5A, sizeof d);
        hostInitBitmap(&d, c.width, c.height, c.bpp);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.bitsPerPixel, c.bpp);
        EXPECT_EQ(d.bytesPerLine, c.stride) << c.width << "x" << c.bpp;
        EXPECT_EQ(d.lowBit, -1);
        EXPECT_EQ(d.highBit, -1);
        EXPECT_EQ(d.flags, 0u);
        EXPECT_EQ(hostBitmapBits(&d), nullptr);
    }
    hostInitBitmap(nullptr, 1, 1, 1);
}

TEST_F(HostBitmaps, AllocRefusesBadShapesAndCountsStorage)
{
    struct Case { const char* name; int width, height, bpp; };
    // The last shape has lines of 32768 * 4 = 131072 bytes. 8192 of them make exactly 1 GiB, so
    // row 8193 takes it over the limit.
    const Case bad[] = {
        {"zero width", 0, 4, 8}, {"zero height", 4, 0, 8}, {"negative height", 4, -3, 8},
        {"depth 0", 4, 4, 0}, {"depth 40", 4, 4, 40}, {"16 GiB", 65536, 65536, 32},
        {"just over 1 GiB", 32768, 8193, 32},
    };
    for (const Case& c : bad) {
        BitmapDesc d;
        hostInitBitmap(&d, c.width, c.height, c.bpp);
        EXPECT_EQ(hostAllocBitmap(&d, 1), 0) << c.name;
        EXPECT_EQ(hostBitmapBits(&d), nullptr) << c.name;
        // Freeing a descriptor that never got storage must do nothing.
        hostFreeBitmap(&d);
    }
    EXPECT_EQ(hostAllocBitmap(nullptr, 1), 0);

    BitmapDesc d;
    hostInitBitmap(&d, 9, 3, 4);
    ASSERT_EQ(hostAllocBitmap(&d, 1), 1);
    HostStats s;
    hostGetStats(&s);
    EXPECT_EQ(s.liveBitmaps, before_.liveBitmaps + 1);
    uint8_t* bits = hostBitmapBits(&d);
    ASSERT_NE(bits, nullptr);
    // 9 pixels of 4 bits give a stride of 8, so 24 bytes are checked, line padding included.
    for (int i = 0; i < 3 * d.bytesPerLine; ++i) ASSERT_EQ(bits[i], 0);
    ASSERT_EQ(hostAllocBitmap(&d, 1), 1);       // storage is replaced, not leaked
    hostGetStats(&s);
    EXPECT_EQ(s.liveBitmaps, before_.liveBitmaps + 1);
    hostAccessBitmap(&d);
    hostReleaseBitmap(&d);
    hostReleaseBitmap(&d);                      // unpaired release is harmless
    hostFreeBitmap(&d);
    hostFreeBitmap(&d);
    EXPECT_EQ(hostBitmapBits(&d), nullptr);
}

TEST_F(HostBitmaps, AllocFaultFailsTheChosenCall)
{
    BitmapDesc a, b;
    hostInitBitmap(&a, 4, 4, 8);
    hostInitBitmap(&b, 4, 4, 8);
    // A count of 2 lets the first allocation through and fails the second. The third works again,
    // so the fault strikes once.
    hostInjectFault(HOST_FAULT_BITMAP, 2, 0);
    EXPECT_EQ(hostAllocBitmap(&a, 1), 1);
    EXPECT_EQ(hostAllocBitmap(&b, 1), 0);
    EXPECT_EQ(hostAllocBitmap(&b, 1), 1);
    hostFreeBitmap(&a);
    hostFreeBitmap(&b);
}

TEST_F(HostBitmaps, StaleOrForeignDescriptorsHaveNoStorage)
{
    BitmapDesc d;
    hostInitBitmap(&d, 4, 4, 8);
    ASSERT_EQ(hostAllocBitmap(&d, 1), 1);
    BitmapDesc copy = d;                        // a copy names the same storage
    EXPECT_EQ(hostBitmapBits(&copy), hostBitmapBits(&d));
    hostFreeBitmap(&d);
    EXPECT_EQ(hostBitmapBits(&copy), nullptr);  // stale now
    uint8_t row[8] = {1};
    // Once the storage is freed, every call through the stale copy must refuse or do nothing, the
    // mirror and the second free included.
    EXPECT_EQ(hostPutBitmapRows(&copy, row, 0, 4), 0);
    EXPECT_EQ(hostGetBitmapRow(&copy, row, 0, 4), 0);
    EXPECT_EQ(hostRotateBitmap(&copy, 90, 1), 0);
    hostMirrorBitmap(&copy);
    hostFreeBitmap(&copy);
}

TEST_F(HostBitmaps, PutRowsStoresWholeRowsAndClips)
{
    Bitmap b(5, 4, 8);                          // stride 8
    ASSERT_TRUE(b.ok);
    std::vector<uint8_t> rows(8 * 6);
    // Bytes are numbered from 1, so a value read back tells which source byte was stored there.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i + 1);
    struct Case { const char* name; int firstRow, byteCount, stored; };
    // The order matters, as the cases write to the same bitmap: rows 1 to 3 are filled, rows 2 and
    // 3 are then overwritten, and finally the first 3 bytes of row 3. The clipped case offers 6
    // rows at row 2, where only 2 fit.
    const Case cases[] = {
        {"one row", 0, 8, 1}, {"three rows", 1, 24, 3}, {"clipped at the last row", 2, 48, 2},
        {"part of a row", 3, 3, 1}, {"row past the end", 4, 8, 0}, {"negative row", -1, 8, 0},
        {"no bytes", 0, 0, 0}, {"negative count", 0, -8, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostPutBitmapRows(&b.desc, rows.data(), c.firstRow, c.byteCount), c.stored) << c.name;
    EXPECT_EQ(hostPutBitmapRows(&b.desc, nullptr, 0, 8), 0);

    uint8_t out[16];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(hostGetBitmapRow(&b.desc, out, 1, 16), 8);      // never more than a row
    EXPECT_EQ(out[0], 1);                                     // the three rows put at row 1
    EXPECT_EQ(out[8], 0xEE);
    EXPECT_EQ(hostGetBitmapRow(&b.desc, out, 3, 8), 8);
    EXPECT_EQ(out[0], 1);                                     // the part row put at row 3 ...
    // Row 3 was last filled whole by the clipped put, as its second source row with values 9 to
    // 16, so byte 3 still holds 12.
    EXPECT_EQ(out[3], 12);                                    // ... left the rest of the row
    EXPECT_EQ(hostGetBitmapRow(&b.desc, out, 3, 2), 2);
    EXPECT_EQ(hostGetBitmapRow(&b.desc, out, 4, 8), 0);
    EXPECT_EQ(hostGetBitmapRow(&b.desc, out, -1, 8), 0);
    EXPECT_EQ(hostGetBitmapRow(&b.desc, nullptr, 0, 8), 0);
}

TEST_F(HostBitmaps, RowSpanGivesTheStorageOfARangeOfRows)
{
    Bitmap b(5, 4, 8);                          // stride 8
    ASSERT_TRUE(b.ok);
    uint8_t* bits = hostBitmapBits(&b.desc);
    struct Case { const char* name; int firstRow, rowCount; bool given; };
    const Case cases[] = {
        {"first row", 0, 1, true}, {"all rows", 0, 4, true}, {"last two rows", 2, 2, true},
        {"past the last row", 3, 2, false}, {"row past the end", 4, 1, false},
        {"negative row", -1, 1, false}, {"no rows", 0, 0, false}, {"negative count", 1, -1, false},
        {"count that overflows", 1, INT32_MAX, false},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so the 0 after a refusal must have been written by
        // the call.
        uint32_t bytes = 77;
        uint8_t* span = hostBitmapRowSpan(&b.desc, c.firstRow, c.rowCount, &bytes);
        EXPECT_EQ(span, c.given ? bits + c.firstRow * 8 : nullptr) << c.name;
        EXPECT_EQ(bytes, c.given ? uint32_t(c.rowCount * 8) : 0u) << c.name;
    }
    uint32_t bytes = 0;
    EXPECT_EQ(hostBitmapRowSpan(&b.desc, 0, 1, nullptr), nullptr);
    EXPECT_EQ(hostBitmapRowSpan(nullptr, 0, 1, &bytes), nullptr);

    // The storage record bounds the range, not the descriptor.
    BitmapDesc grown = b.desc;
    grown.height = 9;
    grown.bytesPerLine = 64;
    EXPECT_EQ(hostBitmapRowSpan(&grown, 0, 9, &bytes), nullptr);
    // The descriptor now claims 9 lines of 64 bytes, yet four rows still measure 4 * 8 = 32 bytes,
    // the size of the real storage.
    EXPECT_EQ(hostBitmapRowSpan(&grown, 0, 4, &bytes), bits);
    EXPECT_EQ(bytes, 32u);

    BitmapDesc none;
    hostInitBitmap(&none, 5, 4, 8);
    bytes = 5;
    EXPECT_EQ(hostBitmapRowSpan(&none, 0, 1, &bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(HostBitmaps, MirrorRowMatchesTheReferenceAtEveryDepth)
{
    for (int bpp : kDepths) {
        // Widths up to 41 cover odd and even counts and, at small depths, rows ending at different
        // places within a byte.
        for (int width = 1; width <= 41; ++width) {
            Grid g = patterned(width, 1, bpp);
            std::vector<uint8_t> row(size_t(width) * bpp / 8 + 8, 0);
            for (int x = 0; x < width; ++x) refSet(row.data(), x, bpp, g.at(x, 0));
            hostMirrorRow(row.data(), width, bpp);
            Grid got{width, 1, bpp, std::vector<uint32_t>(width)};
            for (int x = 0; x < width; ++x) got.px[x] = refGet(row.data(), x, bpp);
            ASSERT_EQ(firstDifference(refMirror(g), got), "") << "depth " << bpp << " width " << width;
        }
    }
}

TEST_F(HostBitmaps, MirrorRowStaysInsideTheRow)
{
    // 12 bits, odd width: the row is 2 bytes; the byte after it is not touched.
    uint8_t row[3] = {0x34, 0x12, 0x77};
    hostMirrorRow(row, 1, 12);
    EXPECT_EQ(row[2], 0x77);
    // The first three pixels are 1, 0, 1 and read the same both ways, so the top 3 bits must not
    // change. The other 5 bits are padding and are masked out of the check.
    uint8_t bits[2] = {0xA0, 0x55};             // 3 pixels of 1 bit in the first byte
    hostMirrorRow(bits, 3, 1);
    EXPECT_EQ(bits[0] & 0xE0, 0xA0);
    EXPECT_EQ(bits[1], 0x55);
    hostMirrorRow(nullptr, 4, 8);
}

TEST_F(HostBitmaps, MirrorBitmapMatchesTheReference)
{
    for (int bpp : kDepths) {
        for (const Shape& s : kShapes) {
            Bitmap b(s.width, s.height, bpp);
            ASSERT_TRUE(b.ok);
            Grid g = patterned(s.width, s.height, bpp);
            store(&b.desc, g);
            hostMirrorBitmap(&b.desc);
            ASSERT_EQ(firstDifference(refMirror(g), load(&b.desc)), "")
                << "depth " << bpp << " " << s.width << "x" << s.height;
        }
    }
}

TEST_F(HostBitmaps, RotateMatchesTheReferenceBothWays)
{
    for (int bpp : kDepths) {
        for (const Shape& s : kShapes) {
            for (int angle : {90, -90}) {
                Bitmap b(s.width, s.height, bpp);
                ASSERT_TRUE(b.ok);
                Grid g = patterned(s.width, s.height, bpp);
                store(&b.desc, g);
                ASSERT_EQ(hostRotateBitmap(&b.desc, angle, 1), 1);
                EXPECT_EQ(b.desc.width, s.height);
                EXPECT_EQ(b.desc.height, s.width);
                BitmapDesc fresh;
                hostInitBitmap(&fresh, s.height, s.width, bpp);
                // The stride must be worked out anew for the new width: 33 x 4 at 1 bit has lines
                // of 8 bytes, and 4 bytes after the turn.
                EXPECT_EQ(b.desc.bytesPerLine, fresh.bytesPerLine);
                ASSERT_EQ(firstDifference(refRotate(g, angle == 90), load(&b.desc)), "")
                    << "depth " << bpp << " " << s.width << "x" << s.height << " angle " << angle;
            }
        }
    }
}

TEST_F(HostBitmaps, FourQuarterTurnsAndATurnBackAreIdentity)
{
    for (int bpp : kDepths) {
        Bitmap b(13, 6, bpp);
        ASSERT_TRUE(b.ok);
        Grid g = patterned(13, 6, bpp);
        store(&b.desc, g);
        // Each turn swaps 13 x 6 and 6 x 13, so the shape as well as the pixels must be back after
        // the fourth.
        for (int i = 0; i < 4; ++i) ASSERT_EQ(hostRotateBitmap(&b.desc, 90, 1), 1);
        ASSERT_EQ(firstDifference(g, load(&b.desc)), "") << "depth " << bpp;
        ASSERT_EQ(hostRotateBitmap(&b.desc, -90, 1), 1);
        ASSERT_EQ(hostRotateBitmap(&b.desc, 90, 1), 1);
        ASSERT_EQ(firstDifference(g, load(&b.desc)), "") << "depth " << bpp;
    }
}

TEST_F(HostBitmaps, RotateRefusesOtherAngles)
{
    Bitmap b(3, 2, 8);
    ASSERT_TRUE(b.ok);
    Grid g = patterned(3, 2, 8);
    store(&b.desc, g);
    // Half and full turns are refused too. The comparison further down shows that neither these
    // refusals nor the accepted angle 0 changed a pixel.
    for (int angle : {45, 180, -180, 91, 360})
        EXPECT_EQ(hostRotateBitmap(&b.desc, angle, 1), 0) << angle;
    EXPECT_EQ(hostRotateBitmap(&b.desc, 0, 1), 1);
    EXPECT_EQ(firstDifference(g, load(&b.desc)), "");
    EXPECT_EQ(hostRotateBitmap(nullptr, 90, 1), 0);
}

}  // namespace
