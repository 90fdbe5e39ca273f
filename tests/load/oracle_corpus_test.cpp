/* Every page of the libtiff test pictures either loads to the pixels libtiff
 * decodes (through the oracle's reference conversion to the delivered
 * layout) or is refused with the code its row below gives. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/libtiff_info.h"
#include "tests/support/oracle_page.h"

namespace {

// Loads each corpus page through the filter and sends it down one of two paths. allCorpusPages
// turns the files into (file, page) parameters while gtest registers the tests, and refusalFor
// looks each pair up in kRefusals. A page with a row there must fail exactly as the row says, and
// the test ends before the oracle is asked. A page without a row must load and match libtiff's
// decode. When the filter gains or loses support for a page, the table has to change with it or
// that page's test fails.
struct Refusal {
    const char* file;       /* relative to the corpus */
    int page;               /* 0: every page */
    bool byInfo;            /* fltInfo already declines (result 0) */
    // Compared for both kinds of refusal, so a row with byInfo set needs the right value too: 0
    // for ladoga.tif, but FLT_UNSUPPORTED_LAYOUT for caspian.tif.
    FilterResult code;      /* fltLoad's result otherwise */
    const char* why;
};

const Refusal kRefusals[] = {
    {"caspian.tif", 0, true, FLT_UNSUPPORTED_LAYOUT, "64-bit float samples (Deflate compression)"},
    {"ladoga.tif", 0, true, 0, "Deflate compression"},
    {"off_l16.tif", 0, true, 0, "SGILog compression"},
    {"off_luv24.tif", 0, true, 0, "SGILog24 compression"},
    {"off_luv32.tif", 0, true, 0, "SGILog compression"},
    {"quad-jpeg.tif", 0, true, 0, "JPEG compression"},
    {"smallliz.tif", 0, true, 0, "old-style JPEG compression"},
    {"zackthecat.tif", 0, true, 0, "old-style JPEG compression"},
    {"text.tif", 1, true, 0, "ThunderScan compression"},
    {"depth/flower-minisblack-10.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "10 bits per pixel"},
    {"depth/flower-minisblack-14.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "14 bits per pixel"},
    {"depth/flower-rgb-contig-10.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "30 bits per pixel"},
    {"depth/flower-rgb-contig-14.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "42 bits per pixel"},
    {"depth/flower-rgb-contig-24.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "72 bits per pixel"},
    {"depth/flower-rgb-contig-32.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "96 bits per pixel"},
    {"depth/flower-rgb-planar-10.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "30 bits per pixel"},
    {"depth/flower-rgb-planar-14.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "42 bits per pixel"},
    {"depth/flower-rgb-planar-24.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "72 bits per pixel"},
    {"depth/flower-rgb-planar-32.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "96 bits per pixel"},
    {"depth/flower-separated-contig-16.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "64 bits per pixel"},
    {"depth/flower-separated-planar-16.tif", 0, false, FLT_BAD_BITS_PER_PIXEL, "64 bits per pixel"},
};

const Refusal* refusalFor(const std::string& file, int page) {
    // The first matching row wins. Pages count from 1, which leaves 0 free to cover a whole file.
    // text.tif lists page 1 only, so its other pages get nullptr and must load.
    for (const Refusal& r : kRefusals)
        if (file == r.file && (r.page == 0 || r.page == page)) return &r;
    return nullptr;
}

struct CorpusPage {
    std::string file;
    int page;
};

std::vector<CorpusPage> allCorpusPages() {
    std::vector<CorpusPage> pages;
    for (const std::string& file : corpusTiffFiles()) {
        int count = libtiffPageCount(corpusPath(file));
        // A file in which no page can be counted still gets a test for page 1, so it cannot drop
        // out of the suite unnoticed.
        if (count < 1) count = 1;
        for (int p = 1; p <= count; p++) pages.push_back({file, p});
    }
    return pages;
}

class OracleCorpus : public ::testing::TestWithParam<CorpusPage> {};

TEST_P(OracleCorpus, LoadsAsLibtiffDecodesOrIsRefusedAsListed) {
    const CorpusPage& cp = GetParam();
    const std::string path = corpusPath(cp.file);
    HostSnapshot before = takeHostSnapshot();
    LoadOptions options;
    options.page = cp.page;
    FilterImage got = filterLoadPage(path, options);
    EXPECT_TRUE(hostUnchangedSince(before));

    if (const Refusal* r = refusalFor(cp.file, cp.page)) {
        EXPECT_EQ(got.infoRefused, r->byInfo) << r->why;
        EXPECT_EQ(got.result, r->code) << r->why;
        return;
    }
    ASSERT_FALSE(got.infoRefused) << "fltInfo declined the page: " << got.result;
    ASSERT_EQ(got.result, FLT_OK);
    OracleImage want;
    std::string why;
    ASSERT_TRUE(oracleLoad(path, cp.page, 0, &want, &why)) << why;
    // The comparison returns text, so a mismatch prints its own description in the failure
    // message.
    EXPECT_EQ(compareWithOracle(want, got), "");
    EXPECT_EQ(got.lastFlagsRows, 1) << "exactly one batch reaches the last row";
}

std::string pageName(const ::testing::TestParamInfo<CorpusPage>& info) {
    // gtest accepts only letters, digits and underscores here, and no name twice: page 1 of
    // depth/flower-rgb-contig-10.tif becomes depth_flower_rgb_contig_10_tif_p1. Files that differ
    // only in punctuation would collide.
    std::string name = info.param.file + "_p" + std::to_string(info.param.page);
    for (char& c : name)
        if (!isalnum((unsigned char)c)) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, OracleCorpus, ::testing::ValuesIn(allCorpusPages()), pageName);

}  // namespace
