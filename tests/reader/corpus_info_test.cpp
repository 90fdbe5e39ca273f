// fltInfo on every page of the libtiff test pictures agrees with libtiff,
// and the pages it refuses are refused with the code the table gives.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/libtiff_info.h"

namespace {

// Pages the filter does not describe, and why.  Page 0 stands for every
// page of the file.
struct Refusal {
    const char* file;
    int page;
    FilterResult expected;
    // Shown only when the result is not the expected code.
    const char* why;
};

const Refusal kRefusals[] = {
    {"caspian.tif", 0, FLT_UNSUPPORTED_LAYOUT, "64-bit float samples (Deflate compression (8))"},
    {"ladoga.tif", 0, FLT_NOT_HANDLED, "Adobe Deflate compression (32946)"},
    {"off_l16.tif", 0, FLT_NOT_HANDLED, "SGILog compression (34676)"},
    {"off_luv24.tif", 0, FLT_NOT_HANDLED, "SGILog24 compression (34677)"},
    {"off_luv32.tif", 0, FLT_NOT_HANDLED, "SGILog compression (34676)"},
    {"quad-jpeg.tif", 0, FLT_NOT_HANDLED, "JPEG compression (7)"},
    {"smallliz.tif", 0, FLT_NOT_HANDLED, "old-style JPEG compression (6)"},
    {"zackthecat.tif", 0, FLT_NOT_HANDLED, "old-style JPEG compression (6)"},
    {"text.tif", 1, FLT_NOT_HANDLED, "ThunderScan compression (32809); page 2 is uncompressed"},
};

// Returns the first matching row of the static table, or null if the filter should describe the
// page. For text.tif page 1 matches and page 2 gives null, whereas quad-jpeg.tif matches on any
// page.
const Refusal* refusalFor(const std::string& file, int page) {
    for (const Refusal& refusal : kRefusals) {
        if (file == refusal.file && (refusal.page == 0 || refusal.page == page)) return &refusal;
    }
    return nullptr;
}

// The compressions the filter decodes: none, the three CCITT kinds, LZW and PackBits. The main
// test holds this list against the refusal table, so a change to one needs the matching change to
// the other.
bool compressionRead(uint16_t compression) {
    return compression == 1 || compression == 2 || compression == 3 || compression == 4 ||
           compression == 5 || compression == 32773;
}

// Photometric 5 is CMYK and 6 is YCbCr. EXIF changes the code only for uncompressed pages, and not
// for CMYK ones. The main test skips refused pages first, which leaves PackBits for the default
// case.
int32_t expectedFormat(const LibtiffPage& page) {
    switch (page.compression) {
    case 1:
        if (page.photometric == 5) return FMT_TIFF_CMYK;
        if (page.photometric == 6) return page.hasExif ? FMT_EXIF_YCC : FMT_TIFF_YCC;
        return page.hasExif ? FMT_EXIF : FMT_TIFF;
    case 2: return FMT_TIFF_CCITT;
    // Bit 0 of T4Options marks two-dimensional coding.
    case 3: return (page.t4Options & 1) ? FMT_TIFF_G3_2D : FMT_TIFF_G3_1D;
    case 4: return FMT_TIFF_G4;
    case 5: return page.photometric == 5 ? FMT_TIFF_LZW_CMYK
                 : page.photometric == 6 ? FMT_TIFF_LZW_YCC : FMT_TIFF_LZW;
    default: return page.photometric == 5 ? FMT_TIFF_PACKBITS_CMYK
                  : page.photometric == 6 ? FMT_TIFF_PACKBITS_YCC : FMT_TIFF_PACKBITS;
    }
}

const char* expectedCompressionName(uint16_t compression) {
    switch (compression) {
    case 2: return "CCITT";
    case 3: return "CCITT Group 3 Fax";
    case 4: return "CCITT Group 4 Fax";
    case 5: return "LZW";
    case 32773: return "Run Length";
    // Uncompressed pages have an empty name.
    default: return "";
    }
}

// The depth the filter delivers, from libtiff's sample layout: CMYK drops
// to 24 bits, extra samples are not delivered except one 8-bit alpha beside
// 24-bit colour; RGB of 12 or 16 bits per sample is delivered with 8.
int expectedBitsPerPixel(const LibtiffPage& page) {
    // The CCITT compressions code bilevel pictures, so they count as one sample of one bit
    // whatever the tags say.
    int sampleBits = page.compression >= 2 && page.compression <= 4 ? 1 : page.bitsPerSample;
    int samples = page.compression >= 2 && page.compression <= 4 ? 1 : page.samplesPerPixel;
    // Must come before the general sum, which would give 48 for 16-bit RGB instead of 24.
    if (page.photometric == 2 && (sampleBits == 12 || sampleBits == 16) && samples - page.extraSamples == 3)
        return page.extraSamples > 0 ? 32 : 24;
    int extra = page.extraSamples * sampleBits;
    int bits = sampleBits * samples - extra;
    // The order of these two steps matters. 8-bit CMYK gives 32 and drops to 24; with an extra
    // 8-bit sample the next line raises it to 32 again. 8-bit RGB with alpha is 4 * 8 - 8 = 24,
    // then 32.
    if (page.photometric == 5 && bits == 32) bits = 24;
    if (bits == 24 && extra >= 8) bits = 32;
    return bits;
}

TEST(CorpusInfo, EveryPageAgreesWithLibtiff) {
    std::vector<std::string> files = corpusTiffFiles();
    // Without a minimum, an empty or misplaced corpus would let the loop pass with nothing
    // checked.
    ASSERT_GE(files.size(), 50u) << "corpus not found at " << VX_CORPUS_DIR;
    int described = 0;
    for (const std::string& name : files) {
        std::string path = corpusPath(name);
        int pages = libtiffPageCount(path);
        ASSERT_GE(pages, 1) << name;
        for (int page = 1; page <= pages; ++page) {
            SCOPED_TRACE(name + " page " + std::to_string(page));
            LibtiffPage expected;
            ASSERT_TRUE(libtiffReadPage(path, page, &expected));
            HostSnapshot before = takeHostSnapshot();
            ImageInfo info;
            FilterResult result = filterInfo(path, page, 0, &info);
            // Checked before the refusal branch, so a refused page too must leave the host's
            // accounting as it was.
            EXPECT_TRUE(hostUnchangedSince(before));

            const Refusal* refusal = refusalFor(name, page);
            // Checks both ways: a page in the table must have a compression outside the list, and
            // a page not in the table must have one inside it.
            EXPECT_EQ(refusal == nullptr, compressionRead(expected.compression))
                << "the refusal table and libtiff's compression " << expected.compression << " disagree";
            if (refusal != nullptr) {
                EXPECT_EQ(refusal->expected, result) << refusal->why;
                continue;
            }
            ASSERT_EQ(FLT_OK, result);
            // Orientations 5 to 8 exchange rows and columns, so the filter is expected to report
            // libtiff's height as its width and the reverse.
            bool swapped = expected.orientation >= 5 && expected.orientation <= 8;
            EXPECT_EQ((int)(swapped ? expected.height : expected.width), info.width);
            EXPECT_EQ((int)(swapped ? expected.width : expected.height), info.height);
            EXPECT_EQ(expectedBitsPerPixel(expected), info.bitsPerPixel);
            EXPECT_EQ(expectedFormat(expected), info.format);
            EXPECT_STREQ(expectedCompressionName(expected.compression), info.compressionName);
            EXPECT_EQ(page, info.pageNumber);
            ++described;
        }
    }
    // Guards against a run in which nearly all pages were skipped as refused.
    EXPECT_GE(described, 45);
}

// The page count as a host learns it (asking for a page beyond the last)
// is libtiff's directory count, wherever the last page is one the filter
// describes.
TEST(CorpusInfo, PageCountAgreesWithLibtiff) {
    for (const std::string& name : corpusTiffFiles()) {
        SCOPED_TRACE(name);
        std::string path = corpusPath(name);
        int pages = libtiffPageCount(path);
        LibtiffPage last;
        ASSERT_TRUE(libtiffReadPage(path, pages, &last));
        HostSnapshot before = takeHostSnapshot();
        // Gives either the page count or the refusal code in the same int, so both branches below
        // compare the one value.
        int counted = filterPageCount(path);
        EXPECT_TRUE(hostUnchangedSince(before));
        // Only the last page decides. text.tif is refused on page 1 but not on page 2, so its
        // count is still expected.
        const Refusal* refusal = refusalFor(name, pages);
        if (refusal == nullptr) {
            EXPECT_EQ(pages, counted);
        } else {
            EXPECT_EQ(refusal->expected, counted);
        }
    }
}

TEST(CorpusInfo, PageBeyondTheLastDescribesTheLast) {
    ImageInfo info;
    // The file has two pages, so a request for page 4 ends at page 2. Requests of 0 and -3 are
    // both taken as page 1.
    ASSERT_EQ(FLT_OK, filterInfo(corpusPath("dscf0013.tif"), 4, 0, &info));
    EXPECT_EQ(2, info.pageNumber);
    EXPECT_EQ(160, info.width);
    EXPECT_EQ(120, info.height);
    ASSERT_EQ(FLT_OK, filterInfo(corpusPath("dscf0013.tif"), 0, 0, &info));
    EXPECT_EQ(1, info.pageNumber);
    EXPECT_EQ(640, info.width);
    ASSERT_EQ(FLT_OK, filterInfo(corpusPath("dscf0013.tif"), -3, 0, &info));
    EXPECT_EQ(1, info.pageNumber);
}

// Camera pictures with an EXIF IFD take the EXIF format codes.
TEST(CorpusInfo, ExifPagesTakeExifFormats) {
    ImageInfo info;
    ASSERT_EQ(FLT_OK, filterInfo(corpusPath("pc260001.tif"), 1, 0, &info));
    EXPECT_EQ(FMT_EXIF, info.format);
    ASSERT_EQ(FLT_OK, filterInfo(corpusPath("dscf0013.tif"), 1, 0, &info));
    // This page differs from the one above in being YCbCr, which has an EXIF code of its own.
    EXPECT_EQ(FMT_EXIF_YCC, info.format);
}

}  // namespace
