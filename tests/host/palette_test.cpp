// Palette handles and the grey-ramp test.
#include <gtest/gtest.h>

#include <vector>

#include "vxhost.h"

namespace {

// Builds grey palettes and checks three things about host palette handles: what they store, how
// their colour count is clamped, and which palettes are accepted as a grey ramp. The fixture
// snapshots the host's statistics before a test and compares the live palette count afterwards, so
// a handle left unfreed fails its test. ramp spreads n levels from 0 to 255 and needs n from 2 to
// 256, since it divides by n - 1 and fills a 256-entry vector.
std::vector<PaletteEntry> ramp(int n, bool ascending = true)
{
    std::vector<PaletteEntry> p(256, PaletteEntry{0, 0, 0, 0});
    for (int i = 0; i < n; ++i) {
        // With n = 16 the step is 17, so entry 3 is 3 * 255 / 15 = 51, the value the copy test
        // expects.
        uint8_t g = uint8_t((ascending ? i : n - 1 - i) * 255 / (n - 1));
        p[i] = PaletteEntry{g, g, g, 0};
    }
    return p;
}

class HostPalettes : public ::testing::Test {
protected:
    void SetUp() override { hostGetStats(&before_); }
    void TearDown() override
    {
        HostStats after;
        hostGetStats(&after);
        EXPECT_EQ(after.livePalettes, before_.livePalettes);
    }
    HostStats before_;
};

TEST_F(HostPalettes, HandlesKeepACopyAndTheirCount)
{
    std::vector<PaletteEntry> p = ramp(16);
    uint32_t h = hostCreatePalette(p.data(), 16);
    ASSERT_NE(h, 0u);
    p[3].red = 99;                                   // the handle holds its own copy
    // Starting at -1 shows that the call writes the count; after the free it must write 0 as well
    // as return null.
    int32_t count = -1;
    const PaletteEntry* e = hostPaletteEntries(h, &count);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(e[3].red, 51);
    HostStats s;
    hostGetStats(&s);
    EXPECT_EQ(s.livePalettes, before_.livePalettes + 1);
    hostFreePalette(h);
    EXPECT_EQ(hostPaletteEntries(h, &count), nullptr);
    EXPECT_EQ(count, 0);
    hostFreePalette(h);                              // stale handle: nothing happens
    hostFreePalette(0);
    EXPECT_EQ(hostCreatePalette(nullptr, 4), 0u);
}

TEST_F(HostPalettes, ColourCountIsClamped)
{
    std::vector<PaletteEntry> p = ramp(256);
    // The vector holds 256 entries, so 300 has to be cut to 256; -5 and 0 still give a valid
    // handle, with no colours.
    for (int32_t given : {-5, 0, 300}) {
        uint32_t h = hostCreatePalette(p.data(), given);
        ASSERT_NE(h, 0u);
        int32_t count = -1;
        hostPaletteEntries(h, &count);
        EXPECT_EQ(count, given < 0 ? 0 : given > 256 ? 256 : given) << given;
        hostFreePalette(h);
    }
}

TEST_F(HostPalettes, IsGrayPaletteAcceptsOnlyTheAscendingRamp)
{
    struct Case { const char* name; std::vector<PaletteEntry> entries; int colorCount; int expected; };
    std::vector<PaletteEntry> tinted = ramp(256);
    tinted[128].blue = 127;
    std::vector<PaletteEntry> offByOne = ramp(16);
    offByOne[15] = PaletteEntry{254, 254, 254, 0};
    const Case cases[] = {
        {"2 colours", ramp(2), 2, 1},
        {"4 colours", ramp(4), 4, 1},
        {"16 colours", ramp(16), 16, 1},
        {"256 colours", ramp(256), 256, 1},
        {"reversed", ramp(256, false), 256, 0},
        {"reversed bilevel", ramp(2, false), 2, 0},
        {"tinted entry", tinted, 256, 0},
        {"last entry short of white", offByOne, 16, 0},
        {"16-entry ramp read as 256", ramp(16), 256, 0},
        {"one colour", ramp(2), 1, 0},
        {"no colours", ramp(2), 0, 0},
        {"too many colours", ramp(256), 257, 0},
    };
    for (const Case& c : cases) {
        uint32_t h = hostCreatePalette(c.entries.data(), c.colorCount);
        ASSERT_NE(h, 0u);
        BitmapDesc d;
        hostInitBitmap(&d, 4, 4, 8);
        d.palette = h;
        // The descriptor keeps the unclamped count, so the 257 case is refused although its handle
        // is limited to 256 entries.
        d.colorCount = c.colorCount;
        EXPECT_EQ(hostIsGrayPalette(&d), c.expected) << c.name;
        hostFreePalette(h);
        EXPECT_EQ(hostIsGrayPalette(&d), 0) << c.name << " after free";
    }
    EXPECT_EQ(hostIsGrayPalette(nullptr), 0);
}

}  // namespace
