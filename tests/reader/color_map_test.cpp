// The ColorMap as the full decode keeps it in the page description,
// checked against libtiff's reading of the same file.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reader/tiff_page.h"
#include "tests/support/page_decode.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"

namespace {

// Writes an 8 by 2 palette page in the given byte order. The map must hold 3 * 2^bits values: all
// the reds, then the greens, then the blues. Returns false if the file cannot be opened or a row
// cannot be written.
bool writePalettePage(const std::string& path, char order, uint16_t bits, const std::vector<uint16_t>& map) {
    TIFF* tif = TIFFOpen(path.c_str(), order == 'M' ? "wb" : "wl");
    if (tif == nullptr) return false;
    const uint32_t n = 1u << bits;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    std::vector<uint16_t> copy(map);
    // libtiff wants one pointer per colour, each to n values. At 4 bits n is 16, so green starts
    // at index 16 and blue at 32.
    TIFFSetField(tif, TIFFTAG_COLORMAP, copy.data(), copy.data() + n, copy.data() + 2 * n);
    std::vector<uint8_t> row((size_t)TIFFScanlineSize(tif), 0);
    bool ok = TIFFWriteScanline(tif, row.data(), 0, 0) >= 0 && TIFFWriteScanline(tif, row.data(), 1, 0) >= 0;
    // Closing also writes the directory, and the map with it, so the file can be read back only
    // after this.
    TIFFClose(tif);
    return ok;
}

TEST(ColorMapValues, FullDecodeKeepsWhatLibtiffReads) {
    for (char order : {'I', 'M'}) {
        for (uint16_t bits : {4, 8}) {
            SCOPED_TRACE(std::string(order == 'I' ? "II " : "MM ") + std::to_string(bits));
            const uint32_t n = 1u << bits;
            std::vector<uint16_t> map(3 * n);
            // At 4 bits the values rise to 4572 in the last blue entry. At 8 bits they pass 65535
            // and wrap after index 675, so the largest, 65488, is blue[163] and not the last
            // entry.
            for (uint32_t i = 0; i < 3 * n; ++i) map[i] = (uint16_t)(i * 97 + 13);
            TempFile file;
            ASSERT_TRUE(writePalettePage(file.path, order, bits, map));
            TIFF* tif = TIFFOpen(file.path.c_str(), "r");
            ASSERT_NE(nullptr, tif);
            uint16_t *red, *green, *blue;
            // The three arrays belong to the open TIFF, which is why it is closed only after the
            // comparisons.
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue));

            DecodedPage full = decodePage(readFileBytes(file.path), IFD_MODE_FULL);
            ASSERT_EQ(1, full.result);
            // Counts the colours kept, not the values: n, although the map holds 3 * n.
            ASSERT_EQ((int32_t)n, full.page->colorMapKept);
            uint32_t largest = 0;
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_EQ(red[i], full.page->colorMap[0][i]) << i;
                EXPECT_EQ(green[i], full.page->colorMap[1][i]) << i;
                EXPECT_EQ(blue[i], full.page->colorMap[2][i]) << i;
                largest = std::max<uint32_t>({largest, red[i], green[i], blue[i]});
            }
            EXPECT_EQ(largest, full.page->colorMapLargest);
            TIFFClose(tif);

            // The information query needs no colours: the summary reads none.
            DecodedPage summary = decodePage(readFileBytes(file.path), IFD_MODE_SUMMARY);
            ASSERT_EQ(1, summary.result);
            EXPECT_EQ(0, summary.page->colorMapKept);
            // The summary still reports how many colours the map has, though it keeps none of
            // them.
            EXPECT_EQ((int32_t)n, summary.page->colorCount);
        }
    }
}

// A map that does not lie whole in the file is no map (the page reads as
// grey); nothing of it is kept.
TEST(ColorMapValues, MapOutsideTheFileIsDropped) {
    TiffBuilder tiff('I');
    // Tag 320 is ColorMap and type 3 is SHORT. The 768 values are the right number for 8 bits, 3 *
    // 256, but the offset is 1 MiB, far past the end of this small file. Only the position is
    // wrong.
    tiff.addPage().simplePage(8, 4, 8, 1, 3).rawEntry(320, 3, 768, 0x100000);
    DecodedPage full = decodePage(tiff.build(), IFD_MODE_FULL);
    // A bad map does not fail the decode; the page is still described, with PAGE_NO_COLORMAP set.
    ASSERT_EQ(1, full.result);
    EXPECT_EQ(0, full.page->colorMapCount);
    EXPECT_EQ(0, full.page->colorMapKept);
    EXPECT_NE(0u, full.page->pageFlags & PAGE_NO_COLORMAP);
}

}  // namespace
