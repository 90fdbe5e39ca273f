// The host's save row callbacks on pixels of 3, 5, 6 and 7 bits, which
// straddle bytes: read from a palette bitmap into RGB rows, and written as
// grey indices from RGB rows.
#include <gtest/gtest.h>

#include <vector>

#include "vxhost.h"

namespace {

uint32_t unpacked(const uint8_t* row, int x, int d)
{
    uint32_t v = 0;
    for (int i = 0; i < d; i++) {
        const int bit = x * d + i;
        v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return v;
}

void pack(uint8_t* row, int x, int d, uint32_t v)
{
    for (int i = 0; i < d; i++) {
        const int bit = x * d + i;
        if ((v >> (d - 1 - i)) & 1u)
            row[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
    }
}

/* One row of `width` pixels through the save callbacks into rows of `depth`. */
std::vector<uint8_t> savedRow(BitmapDesc* source, int depth)
{
    BitmapDesc* working = nullptr;
    uint8_t* row = nullptr;
    void* conversion = nullptr;
    uint32_t flags = 0;
    std::vector<uint8_t> out;
    if (hostSaveBeginRows(source, &working, depth, &flags, &row, 1, nullptr, 0, &conversion) != 1)
        return out;
    if (hostSaveGetRow(source, working, row, 0, 1, flags, nullptr, 0, conversion) == 1)
        out.assign(row, row + working->bytesPerLine);
    hostSaveEndRows(source, &working, &flags, &row, &conversion);
    return out;
}

TEST(HostSaveRows, PixelsThatStraddleBytesAreReadAndWrittenWhole)
{
    const int width = 13;
    for (int d : {3, 5, 6, 7}) {
        SCOPED_TRACE(d);
        const uint32_t levels = 1u << d;
        /* A palette bitmap of d bits, colour i = (i, 255 - i, 2i), into RGB. */
        std::vector<PaletteEntry> colours(256, PaletteEntry{0, 0, 0, 0});
        for (uint32_t i = 0; i < levels; i++)
            colours[i] = PaletteEntry{(uint8_t)(2 * i), (uint8_t)(255 - i), (uint8_t)i, 0};
        BitmapDesc indexed;
        hostInitBitmap(&indexed, width, 1, d);
        ASSERT_EQ(hostAllocBitmap(&indexed, 1), 1);
        indexed.palette = hostCreatePalette(colours.data(), (int32_t)levels);
        indexed.colorCount = (int32_t)levels;
        for (int x = 0; x < width; x++)
            pack(hostBitmapBits(&indexed), x, d, (uint32_t)(x * 5 + 3) % levels);
        const std::vector<uint8_t> rgb = savedRow(&indexed, 24);
        ASSERT_GE(rgb.size(), (size_t)width * 3);
        for (int x = 0; x < width; x++) {
            const uint32_t i = (uint32_t)(x * 5 + 3) % levels;
            EXPECT_EQ(rgb[3 * x], i) << "pixel " << x;
            EXPECT_EQ(rgb[3 * x + 1], 255 - i) << "pixel " << x;
            EXPECT_EQ(rgb[3 * x + 2], 2 * i) << "pixel " << x;
        }
        hostFreePalette(indexed.palette);
        hostFreeBitmap(&indexed);

        /* Grey RGB pixels into d-bit grey indices. */
        BitmapDesc colour;
        hostInitBitmap(&colour, width, 1, 24);
        ASSERT_EQ(hostAllocBitmap(&colour, 1), 1);
        colour.colorOrder = PIXEL_RGB;
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                hostBitmapBits(&colour)[3 * x + c] = (uint8_t)(x * 255 / (width - 1));
        const std::vector<uint8_t> grey = savedRow(&colour, d);
        ASSERT_GE(grey.size(), (size_t)(width * d + 7) / 8);
        for (int x = 0; x < width; x++) {
            const uint32_t level = (uint32_t)(x * 255 / (width - 1));
            EXPECT_EQ(unpacked(grey.data(), x, d), (level * (levels - 1) + 127) / 255)
                << "pixel " << x;
        }
        hostFreeBitmap(&colour);
    }
}

} // namespace
