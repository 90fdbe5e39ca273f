// Sample sizes, sample formats and the layouts the reader refuses or
// describes as delivered: what fltInfo reports, what fltLoad refuses, and
// that nothing of one page carries over to the next.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "reader/tiff_names.h"
#include "reader/tiff_page.h"
#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/page_decode.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "vxhost.h"

namespace {

// A row with this value skips the load altogether, so it must not equal a real result code.
constexpr FilterResult kAnyLoad = 12345;  /* the load's result is not the point of the case */

// One layout with what the query and the load must each say about it. The two results are separate
// because a layout can be described and still be refused by the load, as the rows whose name ends
// in stays_deep are.
struct LayoutCase {
    const char* name;
    std::function<void(TiffBuilder&)> shape;
    FilterResult info;       /* fltInfo's result */
    int32_t bitsPerPixel;    /* reported when info is FLT_OK */
    FilterResult load;       /* fltLoad's, the host preparing a target on its own */
};

// The 4 x 3 size is tied to loadWithoutInfo, whose target has the same fixed size; change both
// together. The builder is returned so that a row can add the tags that make it special.
TiffBuilder& page(TiffBuilder& t, uint32_t bits, uint32_t samples, uint32_t photometric) {
    return t.addPage().simplePage(4, 3, bits, samples, photometric);
}

// Rows that add a tag after page() keep an otherwise ordinary page, so the added tag decides the
// outcome. The bit count is what the reader delivers, not what the file stores: unsigned RGB of 12
// or 16 bits is described as 8 bits per sample, while the signed, 14-bit and CMYK rows keep their
// stored depth.
const std::vector<LayoutCase>& layoutCases() {
    static const std::vector<LayoutCase> cases = {
        {"no_bits_per_sample_is_one_bit",
         [](TiffBuilder& t) { t.addPage().shorts(256, {4}).shorts(257, {3}).shorts(262, {1}).strip({0, 0, 0}); },
         FLT_OK, 1, FLT_OK},
        {"no_bits_per_sample_three_samples",
         [](TiffBuilder& t) {
             // Without tag 258 each sample has the default of one bit, so three samples give 3
             // bits per pixel.
             t.addPage().shorts(256, {4}).shorts(257, {3}).shorts(262, {2}).shorts(277, {3}).strip({0, 0, 0, 0, 0});
         },
         FLT_OK, 3, kAnyLoad},
        {"samples_before_bits",  /* tags out of order: one size still serves every sample */
         [](TiffBuilder& t) {
             // The single size is read after the sample count is known and must still be spread
             // over all three samples: 3 * 8 = 24. The strip holds 4 * 3 pixels of 3 bytes, 36 in
             // all.
             t.addPage().shorts(256, {4}).shorts(257, {3}).shorts(277, {3}).shorts(258, {8}).shorts(262, {2})
                 .strip(std::vector<uint8_t>(36, 0));
         },
         FLT_OK, 24, FLT_OK},
        {"float_grey", [](TiffBuilder& t) { page(t, 32, 1, 1).shorts(339, {3}); }, FLT_UNSUPPORTED_LAYOUT, 0,
         FLT_UNSUPPORTED_LAYOUT},
        {"float_as_long", [](TiffBuilder& t) { page(t, 32, 1, 1).longs(339, {3}); }, FLT_UNSUPPORTED_LAYOUT, 0,
         FLT_UNSUPPORTED_LAYOUT},
        {"float_rgb_per_sample", [](TiffBuilder& t) { page(t, 32, 3, 2).shorts(339, {3, 3, 3}); },
         FLT_UNSUPPORTED_LAYOUT, 0, FLT_UNSUPPORTED_LAYOUT},
        {"float_grey_alpha", [](TiffBuilder& t) { page(t, 16, 2, 1).shorts(338, {2}).shorts(339, {3, 3}); },
         FLT_UNSUPPORTED_LAYOUT, 0, FLT_UNSUPPORTED_LAYOUT},
        {"complex_float", [](TiffBuilder& t) { page(t, 16, 1, 1).shorts(339, {6}); }, FLT_UNSUPPORTED_LAYOUT, 0,
         FLT_UNSUPPORTED_LAYOUT},
        {"undefined_format_is_unsigned", [](TiffBuilder& t) { page(t, 8, 1, 1).shorts(339, {4}); }, FLT_OK, 8,
         FLT_OK},
        {"signed_rgb_per_sample", [](TiffBuilder& t) { page(t, 8, 3, 2).shorts(339, {2, 2, 2}); }, FLT_OK, 24,
         FLT_OK},
        {"three_black_is_zero_samples", [](TiffBuilder& t) { page(t, 8, 3, 1); }, FLT_UNSUPPORTED_LAYOUT, 0,
         FLT_UNSUPPORTED_LAYOUT},
        {"three_white_is_zero_samples", [](TiffBuilder& t) { page(t, 8, 3, 0); }, FLT_UNSUPPORTED_LAYOUT, 0,
         FLT_UNSUPPORTED_LAYOUT},
        {"three_samples_without_photometric",
         [](TiffBuilder& t) {
             // With tag 262 present and 0 or 1, three samples are refused, as the two rows above
             // show. Without the tag they are described as 24 bits.
             t.addPage().shorts(256, {4}).shorts(257, {3}).shorts(258, {8, 8, 8}).shorts(277, {3})
                 .strip(std::vector<uint8_t>(36, 0));
         },
         FLT_OK, 24, kAnyLoad},
        {"grey_with_two_extra_samples", [](TiffBuilder& t) { page(t, 8, 3, 1).shorts(338, {0, 2}); }, FLT_OK, 8,
         kAnyLoad},
        {"rgb_16", [](TiffBuilder& t) { page(t, 16, 3, 2); }, FLT_OK, 24, kAnyLoad},
        {"rgb_12", [](TiffBuilder& t) { page(t, 12, 3, 2); }, FLT_OK, 24, kAnyLoad},
        {"rgba_16", [](TiffBuilder& t) { page(t, 16, 4, 2).shorts(338, {2}); }, FLT_OK, 32, kAnyLoad},
        {"rgb_16_two_extra", [](TiffBuilder& t) { page(t, 16, 5, 2).shorts(338, {1, 0}); }, FLT_OK, 32, kAnyLoad},
        {"rgb_16_planar", [](TiffBuilder& t) { page(t, 16, 3, 2).shorts(284, {2}); }, FLT_OK, 24, kAnyLoad},
        {"signed_rgb_16_stays_deep", [](TiffBuilder& t) { page(t, 16, 3, 2).shorts(339, {2, 2, 2}); }, FLT_OK, 48,
         FLT_BAD_BITS_PER_PIXEL},
        {"rgb_14_stays_deep", [](TiffBuilder& t) { page(t, 14, 3, 2); }, FLT_OK, 42, FLT_BAD_BITS_PER_PIXEL},
        {"rgb_16_without_its_samples_count", [](TiffBuilder& t) {
             // One size of 16 stands for all three samples, 48 stored bits, and the page must be
             // reduced to 24 just like one that lists 16 three times. The strip is 4 * 3 pixels of
             // 6 bytes, 72 in all.
             t.addPage().shorts(256, {4}).shorts(257, {3}).shorts(258, {16}).shorts(262, {2}).shorts(277, {3})
                 .strip(std::vector<uint8_t>(72, 0));
         },
         FLT_OK, 24, kAnyLoad},
        {"grey_16_unchanged", [](TiffBuilder& t) { page(t, 16, 1, 1); }, FLT_OK, 16, FLT_OK},
        {"cmyk_16_stays_deep", [](TiffBuilder& t) { page(t, 16, 4, 5); }, FLT_OK, 64, FLT_BAD_BITS_PER_PIXEL},
    };
    return cases;
}

// Takes the rows without looking at them and never asks to stop, so the load's result is the
// reader's own.
int32_t VX_CALL acceptRows(void*, BitmapDesc*, uint8_t*, uint32_t, int32_t, int32_t, void*) {
    return FLT_OK;
}

/* fltLoad without asking fltInfo first, into a target of `bits`. */
FilterResult loadWithoutInfo(const std::string& path, int32_t bits) {
    BitmapDesc target;
    memset(&target, 0, sizeof target);
    // The target is prepared from the caller's depth and a fixed size, with nothing taken from the
    // file. This is how a load is made to meet a layout that the query would have refused
    // beforehand.
    hostInitBitmap(&target, 4, 3, bits);
    // Depths up to 8 bits get a full table of 256 colours, even 1-bit pages; deeper ones have no
    // table.
    target.colorCount = bits <= 8 ? 256 : 0;
    static LoadRequest request;
    // The request is static and still holds the previous call's values, so it has to be cleared
    // each time. For the same reason this helper cannot run on two threads at once.
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.target = &target;
    request.callback = acceptRows;
    request.options.pageNumber = 1;
    // The view is the whole page, so no scaling is asked for.
    request.viewWidth = 4;
    request.viewHeight = 3;
    FilterResult result = fltLoad(&request);
    // The palette is released separately and is named only by the target, so it goes before the
    // bitmap. Whatever stayed behind here would fail the caller's snapshot check, also after a
    // refused load.
    if (target.palette != 0) hostFreePalette(target.palette);
    hostReleaseBitmap(&target);
    return result;
}

// Asks the query first and then loads independently of its answer, so the load has to refuse a bad
// layout by itself.
TEST(SampleLayout, InfoAndLoadDescribeOrRefuseEachLayout) {
    for (const LayoutCase& row : layoutCases()) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + (order == 'I' ? " II" : " MM"));
            TiffBuilder tiff(order);
            row.shape(tiff);
            TempFile file;
            ASSERT_TRUE(file.write(tiff.build()));
            HostSnapshot before = takeHostSnapshot();
            ImageInfo info;
            // ASSERT, because the depth of the target below depends on this answer. A mismatch
            // ends the whole test, not just the row.
            ASSERT_EQ(row.info, filterInfo(file.path, 1, 0, &info));
            if (row.info == FLT_OK) {
                EXPECT_EQ(row.bitsPerPixel, info.bitsPerPixel);
            }
            if (row.load != kAnyLoad) {
                // A described page gets a target of the reported depth, so
                // signed_rgb_16_stays_deep is loaded into 48 bits and refused for that depth. A
                // refused layout has no reported depth, and 24 merely gives the load an ordinary
                // target.
                EXPECT_EQ(row.load, loadWithoutInfo(file.path, row.info == FLT_OK ? row.bitsPerPixel : 24));
            }
            EXPECT_TRUE(hostUnchangedSince(before));
        }
    }
}

// Reduced RGB keeps what the file says beside what is delivered.
TEST(SampleLayout, DeepRgbKeepsItsStoredSizes) {
    // The stored size is bits * samples, for example 16 * 5 = 80. Delivered are three colours,
    // plus alpha if there is one, at 8 bits each. In the last row the first extra sample is
    // delivered as alpha, 4 * 8 = 32, and the other remains as 16 extra bits at its stored size.
    struct {
        const char* name;
        uint32_t bits, samples;
        int32_t fileBits, delivered, extraBits;
    } cases[] = {
        {"rgb_16", 16, 3, 48, 24, 0},
        {"rgba_16", 16, 4, 64, 32, 0},
        {"rgb_12", 12, 3, 36, 24, 0},
        {"rgb_16_two_extra", 16, 5, 80, 32, 16},
    };
    for (const auto& row : cases) {
        // Both modes must agree, since the query and the load would otherwise describe the same
        // page differently.
        for (int32_t mode : {IFD_MODE_SUMMARY, IFD_MODE_FULL}) {
            SCOPED_TRACE(std::string(row.name) + " mode " + std::to_string(mode));
            TiffBuilder tiff('I');
            page(tiff, row.bits, row.samples, 2);
            if (row.samples == 4) tiff.shorts(338, {2});
            // The value 2 marks the fourth sample as alpha and 0 leaves the fifth unspecified,
            // which is why only the fifth counts as extra.
            if (row.samples == 5) tiff.shorts(338, {2, 0});
            DecodedPage decoded = decodePage(tiff.build(), mode);
            // Must hold before the page is dereferenced.
            ASSERT_EQ(1, decoded.result);
            const TiffPage& p = *decoded.page;
            EXPECT_EQ(row.fileBits, p.fileBitsPerPixel);
            EXPECT_EQ(row.delivered, p.bitsPerPixel);
            EXPECT_EQ(row.extraBits, p.extraSampleBits);
            ASSERT_EQ((int32_t)row.samples, p.bitsPerSampleCount);
            // The list of sizes keeps the file's values even though the delivered depth is
            // reduced. Code that unpacks the strips needs the stored sizes to find each sample.
            for (uint32_t i = 0; i < row.samples; ++i) EXPECT_EQ((int32_t)row.bits, p.bitsPerSample[i]);
        }
    }
}

// The same IFD is the same page wherever it stands: an IFD without
// BitsPerSample after an RGB page takes the default size, not the RGB
// page's.
TEST(SampleLayout, NothingCarriesOverFromThePageBefore) {
    // An RGB page that leaves out both its sample sizes and its sample format, so the decoder has
    // to supply the two defaults.
    auto bare = [](TiffBuilder& t) {
        t.addPage().shorts(256, {4}).shorts(257, {3}).shorts(262, {2}).shorts(277, {3}).strip({0, 0, 0, 0, 0});
    };
    for (char order : {'I', 'M'}) {
        TiffBuilder alone(order);
        bare(alone);
        TiffBuilder second(order);
        // The page before sets exactly what the bare page omits, 8-bit sizes and signed samples. A
        // leftover size would show as 24 bits per pixel instead of 3, a leftover format as signed
        // samples.
        page(second, 8, 3, 2).shorts(339, {2, 2, 2});
        bare(second);
        // Keeps the short second IFD well clear of the end of the file, where a link to it could
        // count as leaving the file and the query would fall back to page 1.
        second.padEnd(64);
        ImageInfo aloneInfo, secondInfo;
        ASSERT_EQ(FLT_OK, filterInfoOfBytes(alone.build(), 1, 0, &aloneInfo));
        ASSERT_EQ(FLT_OK, filterInfoOfBytes(second.build(), 2, 0, &secondInfo));
        // A query past the end of the chain also gives FLT_OK, with an earlier page, so the number
        // proves that the bare page was really the one described.
        EXPECT_EQ(2, secondInfo.pageNumber);
        // One default bit for each of three samples. The fixed number is needed because the
        // comparison below would also pass if both pages were wrong in the same way.
        EXPECT_EQ(3, aloneInfo.bitsPerPixel);
        EXPECT_EQ(aloneInfo.bitsPerPixel, secondInfo.bitsPerPixel);

        DecodedPage decoded = decodePage(second.build(), IFD_MODE_FULL, 0, 1);
        ASSERT_EQ(1, decoded.result);
        EXPECT_EQ(3, decoded.page->bitsPerSampleCount);
        // The default is filled in for every sample, not just the first.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(TIFF_DEFAULT_SAMPLE_BITS, decoded.page->bitsPerSample[i]);
        EXPECT_EQ(SAMPLE_FORMAT_UINT, decoded.page->sampleFormat);
        EXPECT_EQ(0u, decoded.page->pageFlags & PAGE_SIGNED_SAMPLES);
    }
}

/* Pages written by libtiff: RGB(A) of 12 or 16 bits per sample, chunky or
 * planar, and 32-bit float grey. */
bool writeLibtiffPage(const std::string& path, char order, uint16_t bits, uint16_t samples, uint16_t planar,
                      uint16_t photometric, uint16_t sampleFormat) {
    // In libtiff's mode string "b" forces big-endian output and "l" little-endian, whatever the
    // machine's own order.
    TIFF* tif = TIFFOpen(path.c_str(), order == 'M' ? "wb" : "wl");
    if (tif == nullptr) return false;
    const uint32_t width = 5, height = 4;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormat);
    // Photometric RGB accounts for three samples, so the fourth has to be declared as extra to be
    // taken for alpha.
    if (samples == 4) {
        uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    bool ok = true;
    // The size follows from the fields set above, so this must come after them. For separate
    // planes it covers one sample only: 5 pixels of 16 bits are 10 bytes per row, against 30 for
    // chunky RGB.
    std::vector<uint8_t> row((size_t)TIFFScanlineSize(tif), 0x5A);
    // Chunky data is written in one pass, separate planes in one pass per sample. After a failed
    // write the && skips the remaining ones, but the file is still closed.
    for (uint16_t plane = 0; plane < (planar == PLANARCONFIG_SEPARATE ? samples : 1); ++plane)
        for (uint32_t r = 0; r < height; ++r) ok = ok && TIFFWriteScanline(tif, row.data(), r, plane) >= 0;
    TIFFClose(tif);
    return ok;
}

// Repeats the main layouts on files from an independent writer, so that the reader is not judged
// by this project's own builder alone.
TEST(SampleLayout, LibtiffPagesAreDescribedAsDelivered) {
    struct {
        const char* name;
        uint16_t bits, samples, planar, photometric, sampleFormat;
        FilterResult info;
        int32_t bitsPerPixel;
    } cases[] = {
        {"rgb_16_chunky", 16, 3, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, FLT_OK, 24},
        {"rgb_16_planar", 16, 3, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, FLT_OK, 24},
        {"rgba_16_chunky", 16, 4, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, FLT_OK, 32},
        {"rgba_16_planar", 16, 4, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, FLT_OK, 32},
        {"rgb_12_chunky", 12, 3, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, FLT_OK, 24},
        {"float_grey", 32, 1, PLANARCONFIG_CONTIG, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP,
         FLT_UNSUPPORTED_LAYOUT, 0},
        {"float_rgb", 32, 3, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP, FLT_UNSUPPORTED_LAYOUT, 0},
    };
    // The depth of 0 in refused rows is only a filler and is not compared.
    for (const auto& row : cases) {
        for (char order : {'I', 'M'}) {
            SCOPED_TRACE(std::string(row.name) + (order == 'I' ? " II" : " MM"));
            TempFile file;
            ASSERT_TRUE(writeLibtiffPage(file.path, order, row.bits, row.samples, row.planar, row.photometric,
                                         row.sampleFormat));
            ImageInfo info;
            ASSERT_EQ(row.info, filterInfo(file.path, 1, 0, &info));
            if (row.info == FLT_OK) {
                EXPECT_EQ(row.bitsPerPixel, info.bitsPerPixel);
                // The reduced pages must be announced in RGB order for planar files as well,
                // although their samples are stored apart.
                EXPECT_EQ(PIXEL_RGB, info.colorOrder);
            } else {
                // Only refused layouts are loaded here. The helper's target is 4 x 3 while these
                // pages are 5 x 4, so a row that is expected to load would need a target of its
                // own size.
                EXPECT_EQ(row.info, loadWithoutInfo(file.path, 32));
            }
        }
    }
}

}  // namespace
