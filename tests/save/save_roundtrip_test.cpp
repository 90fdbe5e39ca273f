/* Every format code at every depth it takes, into a new file and appended
 * to "II" and "MM" files: libtiff decodes the input pixels, and so does
 * fltLoad. */
#include <gtest/gtest.h>
#include <tiffio.h>

#include "tests/save/save_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace
{

// Crosses a table of save requests with three kinds of target file and checks what comes back. For
// each pair it saves a generated bitmap through saveBitmap, then has libtiffReadPage and
// filterReadPage decode the page and compares both results with the same expected pixels. Append
// targets first get a two-page file from libtiff, so the saved page must come out as the third and
// the old bytes must survive. The second test covers the 16-bit 5-5-5 layout, in new files only.
enum Target { NEW_FILE, APPEND_II, APPEND_MM };

// bits, colorOrder and code go into the save; storedCode, compression and photometric are what
// must come out of it.
struct RoundTrip {
    const char* name;
    int bits;
    // At 16 bits this field picks the page type: PIXEL_GRAY gives the grey16 rows, PIXEL_BGR the
    // 5-5-5 page of the second test.
    int colorOrder;
    int code;
    // The code saveBitmap reports back. It drops the colour model: FMT_TIFF_LZW_CMYK comes back as
    // FMT_TIFF_LZW, and the photometric tag tells the CMYK page apart.
    int storedCode;
    int compression;
    int photometric;
};

// A row added here runs against all three targets. Bilevel rows expect MINISWHITE with the fax
// codes and MINISBLACK with the others; 32-bit rows, cmyka_lzw included, must also carry an extra
// sample.
const RoundTrip kCases[] = {
    {"bilevel_none", 1, PIXEL_BGR, FMT_TIFF, FMT_TIFF, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK},
    {"bilevel_lzw", 1, PIXEL_BGR, FMT_TIFF_LZW, FMT_TIFF_LZW, COMPRESSION_LZW,
     PHOTOMETRIC_MINISBLACK},
    {"bilevel_packbits", 1, PIXEL_BGR, FMT_TIFF_PACKBITS, FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS,
     PHOTOMETRIC_MINISBLACK},
    {"bilevel_mh", 1, PIXEL_BGR, FMT_TIFF_CCITT, FMT_TIFF_CCITT, COMPRESSION_CCITTRLE,
     PHOTOMETRIC_MINISWHITE},
    {"bilevel_g3", 1, PIXEL_BGR, FMT_TIFF_G3_1D, FMT_TIFF_G3_1D, COMPRESSION_CCITTFAX3,
     PHOTOMETRIC_MINISWHITE},
    {"bilevel_g3_2d", 1, PIXEL_BGR, FMT_TIFF_G3_2D, FMT_TIFF_G3_2D, COMPRESSION_CCITTFAX3,
     PHOTOMETRIC_MINISWHITE},
    {"bilevel_g4", 1, PIXEL_BGR, FMT_TIFF_G4, FMT_TIFF_G4, COMPRESSION_CCITTFAX4,
     PHOTOMETRIC_MINISWHITE},
    {"palette2_none", 2, PIXEL_BGR, FMT_TIFF, FMT_TIFF, COMPRESSION_NONE, PHOTOMETRIC_PALETTE},
    {"palette4_lzw", 4, PIXEL_BGR, FMT_TIFF_LZW, FMT_TIFF_LZW, COMPRESSION_LZW,
     PHOTOMETRIC_PALETTE},
    {"palette4_packbits", 4, PIXEL_BGR, FMT_TIFF_PACKBITS, FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS,
     PHOTOMETRIC_PALETTE},
    {"palette8_none", 8, PIXEL_BGR, FMT_TIFF, FMT_TIFF, COMPRESSION_NONE, PHOTOMETRIC_PALETTE},
    {"palette8_lzw", 8, PIXEL_BGR, FMT_TIFF_LZW, FMT_TIFF_LZW, COMPRESSION_LZW,
     PHOTOMETRIC_PALETTE},
    {"palette8_packbits", 8, PIXEL_BGR, FMT_TIFF_PACKBITS, FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS,
     PHOTOMETRIC_PALETTE},
    {"grey16_none", 16, PIXEL_GRAY, FMT_TIFF, FMT_TIFF, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK},
    {"grey16_lzw", 16, PIXEL_GRAY, FMT_TIFF_LZW, FMT_TIFF_LZW, COMPRESSION_LZW,
     PHOTOMETRIC_MINISBLACK},
    {"grey16_packbits", 16, PIXEL_GRAY, FMT_TIFF_PACKBITS, FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS,
     PHOTOMETRIC_MINISBLACK},
    {"rgb_none", 24, PIXEL_BGR, FMT_TIFF, FMT_TIFF, COMPRESSION_NONE, PHOTOMETRIC_RGB},
    {"rgb_lzw", 24, PIXEL_RGB, FMT_TIFF_LZW, FMT_TIFF_LZW, COMPRESSION_LZW, PHOTOMETRIC_RGB},
    {"rgb_packbits", 24, PIXEL_BGR, FMT_TIFF_PACKBITS, FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS,
     PHOTOMETRIC_RGB},
    {"rgba_none", 32, PIXEL_RGB, FMT_TIFF, FMT_TIFF, COMPRESSION_NONE, PHOTOMETRIC_RGB},
    {"rgba_lzw", 32, PIXEL_RGB, FMT_TIFF_LZW, FMT_TIFF_LZW, COMPRESSION_LZW, PHOTOMETRIC_RGB},
    {"rgba_packbits", 32, PIXEL_RGB, FMT_TIFF_PACKBITS, FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS,
     PHOTOMETRIC_RGB},
    {"cmyk_none", 24, PIXEL_BGR, FMT_TIFF_CMYK, FMT_TIFF, COMPRESSION_NONE, PHOTOMETRIC_SEPARATED},
    {"cmyk_lzw", 24, PIXEL_RGB, FMT_TIFF_LZW_CMYK, FMT_TIFF_LZW, COMPRESSION_LZW,
     PHOTOMETRIC_SEPARATED},
    {"cmyk_packbits", 24, PIXEL_BGR, FMT_TIFF_PACKBITS_CMYK, FMT_TIFF_PACKBITS,
     COMPRESSION_PACKBITS, PHOTOMETRIC_SEPARATED},
    {"cmyka_lzw", 32, PIXEL_RGB, FMT_TIFF_LZW_CMYK, FMT_TIFF_LZW, COMPRESSION_LZW,
     PHOTOMETRIC_SEPARATED},
    {"ycbcr_none", 24, PIXEL_BGR, FMT_TIFF_YCC, FMT_TIFF, COMPRESSION_NONE, PHOTOMETRIC_YCBCR},
    {"ycbcr_lzw", 24, PIXEL_RGB, FMT_TIFF_LZW_YCC, FMT_TIFF_LZW, COMPRESSION_LZW,
     PHOTOMETRIC_YCBCR},
    {"ycbcr_packbits", 24, PIXEL_BGR, FMT_TIFF_PACKBITS_YCC, FMT_TIFF_PACKBITS,
     COMPRESSION_PACKBITS, PHOTOMETRIC_YCBCR},
};

// Conversion to YCbCr and back rounds, so these pages cannot be held to an exact match; the other
// rows are compared with tolerance 0.
const int kYcbcrTolerance = 3;

std::string targetName(Target t)
{
    return t == NEW_FILE ? "new" : t == APPEND_II ? "II" : "MM";
}

TEST(SaveRoundTrip, EveryCodeAndDepthReadsBackInLibtiffAndFltLoad)
{
    ScopedFaultReset faults;
    for (const RoundTrip& c : kCases) {
        for (Target target : {NEW_FILE, APPEND_II, APPEND_MM}) {
            /* An odd width exercises row padding and the lone last YCbCr pixel. */
            SourceBitmap source(37, 23, c.bits, c.colorOrder, 7);
            // Each combination gets its own file, otherwise the expected page number would depend
            // on the saves before it.
            TempFile file;
            std::vector<uint8_t> before;
            if (target != NEW_FILE) {
                // Two pages are in the file before the save, which is why the new one is number 3
                // below.
                ASSERT_TRUE(writeLibtiffPages(file.path, target == APPEND_MM, 2, COMPRESSION_LZW));
                before = readFileBytes(file.path);
            }
            SCOPED_TRACE(std::string(c.name) + " " + targetName(target));
            SaveCall call;
            call.formatCode = c.code;
            /* Either asks for an append: the page number does not choose a
             * place in the chain, the page always goes last. */
            call.saveFlags = target == APPEND_MM ? SAVE_APPEND : 0;
            // Page 7 lies beyond the two pages present, yet the page must land at 3.
            call.pageNumber = target == APPEND_II ? 7 : 1;
            // Taken after the fixtures are set up, so that the comparison covers the save alone.
            const HostSnapshot snapshot = takeHostSnapshot();
            int stored = 0;
            // A failed ASSERT leaves the whole test, so the combinations after it do not run.
            ASSERT_EQ(saveBitmap(file.path, source, call, &stored), 1);
            EXPECT_TRUE(hostUnchangedSince(snapshot));
            EXPECT_EQ(stored, c.storedCode);
            // Page numbers count from 1 here. As the saved page is last, the same number is also
            // the expected page count below.
            const int page = target == NEW_FILE ? 1 : 3;
            EXPECT_EQ(tiffToolComplaints(file.path), "");

            const std::vector<uint8_t> after = readFileBytes(file.path);
            if (target != NEW_FILE) {
                // This has to be an ASSERT, because the loop below indexes after up to
                // before.size().
                ASSERT_GT(after.size(), before.size());
                EXPECT_EQ(after[0], target == APPEND_MM ? 'M' : 'I');
                /* Old bytes unchanged but for the one link. */
                size_t changed = 0;
                for (size_t i = 0; i < before.size(); i++)
                    changed += before[i] != after[i];
                // A link in these files is a 4-byte offset. Fewer bytes may differ: a link going
                // from 0 to 0x1234 changes just two.
                EXPECT_LE(changed, 4u);
            }

            std::vector<uint32_t> expected = source.pixels;
            int tolerance = 0;
            if (c.photometric == PHOTOMETRIC_YCBCR) {
                // Both readers are held to this averaged version of the source, not to the source
                // itself, since the stored chroma has lost detail.
                expected = chromaAveraged(source.pixels, 37, 23);
                tolerance = kYcbcrTolerance;
            }
            const ReadBack oracle = libtiffReadPage(file.path, page, source.kind);
            ASSERT_TRUE(oracle.ok) << oracle.error;
            EXPECT_EQ(oracle.pages, page);
            EXPECT_EQ(oracle.compression, c.compression);
            EXPECT_EQ(oracle.photometric, c.photometric);
            /* The host's fourth channel is straight alpha: readers must not
             * take the colour as premultiplied by it. */
            EXPECT_EQ(oracle.extraSample, c.bits == 32 ? EXTRASAMPLE_UNASSALPHA : -1);
            // comparePixels returns an empty string on a match, so a failure prints its
            // description of the difference.
            EXPECT_EQ(comparePixels(expected, oracle.pixels, 37, source.kind, tolerance), "");

            const ReadBack ours = filterReadPage(file.path, page, source.kind);
            ASSERT_TRUE(ours.ok) << ours.error;
            EXPECT_EQ(comparePixels(expected, ours.pixels, 37, source.kind, tolerance), "");
        }
    }
}

/* A 16-bit 5-5-5 page is stored as TIFF's RGB with BitsPerSample 5,5,5
 * (packed 15-bit pixels), which libtiff and our own loader read back to the
 * host's pixels. */
TEST(SaveRoundTrip, FiveFiveFivePageIsPackedRgb)
{
    for (int code : {FMT_TIFF, FMT_TIFF_LZW, FMT_TIFF_PACKBITS}) {
        // At 15 bits a pixel, 21 pixels take 315 bits, or 39 bytes and 3 bits, so the packed
        // pixels do not end on a byte boundary.
        SourceBitmap source(21, 9, 16, PIXEL_BGR, 3);
        TempFile file;
        SaveCall call;
        call.formatCode = code;
        ASSERT_EQ(saveBitmap(file.path, source, call), 1);
        const ReadBack oracle = libtiffReadPage(file.path, 1, KIND_RGB555);
        ASSERT_TRUE(oracle.ok) << oracle.error;
        EXPECT_EQ(oracle.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(comparePixels(source.pixels, oracle.pixels, 21, KIND_RGB555, 0), "");
        const ReadBack ours = filterReadPage(file.path, 1, KIND_RGB555);
        ASSERT_TRUE(ours.ok) << ours.error;
        EXPECT_EQ(comparePixels(source.pixels, ours.pixels, 21, KIND_RGB555, 0), "");
    }
}

} // namespace
