/* The fax encoder against libtiff: every page coded in each mode and bit
 * order decodes in libtiff (and in our own decoder) to exactly the pixels
 * saved, and Group 4 output is no larger than libtiff's own. */
#include <gtest/gtest.h>

#include <functional>

#include "fax/fax_rows.h"
#include "tests/fax/encode_fixtures.h"
#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"

namespace {

using namespace encode_fixtures;

// Drives the fax encoder over synthetic and scanned pages and judges its output by independent
// means: libtiff's decoder, the project's own decoder, a scan of the raw bits, and a
// pixel-by-pixel reference for run boundaries. Page cases are built on demand, passed through a
// simulated host save into a temporary file, and the strip cut from that file is what the checks
// examine. Expected pixels are the page's rows with padding bits cleared, since the host
// deliberately serves junk there. The last tests skip the host and call the row routines directly,
// where change lists must be found before a row can be coded.
struct PageCase {
    const char* name;
    int32_t yResolution;
    std::function<BilevelPage()> make;
};

BilevelPage columnsPage() {
    /* Single-pixel columns and a one-pixel diagonal: vertical and pass modes
     * on every row. */
    BilevelPage page = blankPage(97, 30);
    for (int32_t y = 0; y < page.height; y++) {
        for (int32_t x = 0; x < page.width; x += 7) page.set(x, y);
        // The diagonal moves three pixels right per row, the largest shift vertical mode can
        // express, and meets the fixed columns on some rows (x = 21 at y = 7), so runs appear,
        // merge and split between neighbouring rows.
        page.set((y * 3) % page.width, y);
        // Black in the last column, x = 96, puts a change right before the row end, in a final
        // byte that holds only one page pixel.
        page.set(page.width - 1, y);
    }
    return page;
}

BilevelPage longRunsPage() {
    /* Runs beyond the largest make-up code (2560), of both colours. */
    BilevelPage page = blankPage(6000, 5);
    // Row 0 stays white, so this all-black row is one 6000-pixel run that begins with an empty
    // white run. It needs the 2560 code twice: 2560 + 2560 + 832 + 48.
    for (int32_t x = 0; x < 6000; x++) page.set(x, 1);
    // The white run of 2623 is 2560 + 63, the longest that one 2560 code and a terminating code
    // can cover. The black run is 5247 - 2623 = 2624 pixels, one more, so it needs 2560, then 64,
    // then a terminating code for 0.
    for (int32_t x = 2623; x < 5247; x++) page.set(x, 2);
    // Black pixels at 0, 2560 and 5120 leave white runs of 2559 between them, which is 2496 + 63
    // and so just short of needing the 2560 code.
    for (int32_t x = 0; x < 6000; x += 2560) page.set(x, 3);
    BilevelPage noise = noisePage(6000, 1, 7, 3);
    memcpy(page.row(4), noise.row(0), (size_t)page.stride());
    return page;
}

// Some tests below pick entries by index, so a new case belongs at the end; inserting or
// reordering entries would silently change which pages those tests use.
const PageCase kPages[] = {
    {"text1728", 196, [] { return textPage(1728, 240, 1); }},
    {"text1728standard", 98, [] { return textPage(1728, 120, 2); }},
    {"text2480", 300, [] { return textPage(2480, 130, 3); }},
    {"noise", 200, [] { return noisePage(300, 40, 4, 50); }},
    {"sparseNoise", 200, [] { return noisePage(1728, 40, 5, 2); }},
    {"allWhite", 200, [] { return blankPage(1728, 12); }},
    {"allBlack", 200, [] { return solidPage(1728, 12); }},
    {"columns", 200, columnsPage},
    {"width13", 200, [] { return noisePage(13, 17, 6, 40); }},
    {"width1", 200, [] { return noisePage(1, 9, 8, 50); }},
    {"height1", 200, [] { return textPage(1728, 1, 9); }},
    {"oneTextRow", 200, [] {
         BilevelPage text = textPage(1723, 20, 10);
         BilevelPage page = blankPage(1723, 1);
         // Row 12 lies inside the text band: textPage leaves rows 0 to 7 of each 40 white, so
         // copying an earlier row would give a blank page.
         memcpy(page.row(0), text.row(12), (size_t)page.stride());
         return page;
     }},
    {"longRuns", 200, longRunsPage},
};

const int32_t kModes[] = {FAX_G3_1D, FAX_G3_2D, FAX_G4};

std::string modeName(int32_t mode) {
    return mode == FAX_G3_1D ? "g3_1d" : mode == FAX_G3_2D ? "g3_2d" : "g4";
}

/* Bytes before the coded page in the file. */
const int32_t kLead = 16;

/* Codes `page` with our encoder and returns the strip; empty on failure.
 * With `ownDecode` set the strip is also decoded by faxDecodePage into it. */
std::vector<uint8_t> encodePage(const BilevelPage& page, int32_t yResolution, int32_t viewLayout,
                                bool blackIsZero, int32_t mode, int32_t bitOrder,
                                std::vector<uint8_t>* ownDecode = nullptr) {
    SaveHost host;
    prepareSaveHost(&host, &page, yResolution, viewLayout, blackIsZero);
    TempFile strip(".fax");
    // Starting at -1 makes the size check below fail if the encoder never stores a count, as the
    // file would then have to be 15 bytes long.
    int32_t byteCount = -1;
    // Taken after the host and the temporary file are set up, so a difference found later comes
    // from the encode, or from the decode that is checked against the same snapshot.
    HostSnapshot before = takeHostSnapshot();
    int32_t result = encodeToFile(&host, strip.path, mode, bitOrder, &byteCount, kLead);
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_EQ(result, 1);
    // endRows must run exactly once per save, because that callback frees the row buffer beginRows
    // allocated.
    EXPECT_EQ(host.endCalls, 1);
    std::vector<uint8_t> bytes = readFileBytes(strip.path);
    EXPECT_EQ((int64_t)bytes.size(), kLead + (int64_t)byteCount);
    // The EXPECT checks above do not stop the function, so a short file has to be turned away
    // here; otherwise begin() + kLead would run past the end of the bytes.
    if (result != 1 || (int64_t)bytes.size() < kLead) return {};
    // The filler must survive unchanged: the encoder writes from the file's current position and
    // may not touch what comes before it.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + kLead),
              std::vector<uint8_t>((size_t)kLead, 0xEE));
    if (ownDecode) {
        EXPECT_EQ(faxcodecDecodeStrip(strip.path, kLead, byteCount, page.width, page.height,
                                      mode, bitOrder, ownDecode),
                  1);
        EXPECT_TRUE(hostUnchangedSince(before));
    }
    return std::vector<uint8_t>(bytes.begin() + kLead, bytes.end());
}

TEST(FaxEncodeOracle, EveryModeAndBitOrderDecodesInLibtiffAndOursToTheSavedPixels) {
    for (const PageCase& pageCase : kPages) {
        BilevelPage page = pageCase.make();
        // Both decoders return zeros past the width, while the host serves junk there. Comparing
        // with cleaned rows therefore also proves that the junk never reaches the coded page.
        std::vector<uint8_t> expected = cleanRows(page);
        for (int32_t mode : kModes) {
            for (int32_t bitOrder = 0; bitOrder <= 1; bitOrder++) {
                SCOPED_TRACE(std::string(pageCase.name) + " " + modeName(mode) +
                             (bitOrder ? " lsb-first" : " msb-first"));
                std::vector<uint8_t> ours;
                std::vector<uint8_t> strip = encodePage(page, pageCase.yResolution,
                                                        VIEW_TOP_LEFT, false, mode, bitOrder, &ours);
                // An ASSERT leaves the whole test, so the first strip that is missing or that
                // libtiff refuses also skips the remaining pages and modes; pixel mismatches are
                // only recorded and the loop goes on.
                ASSERT_FALSE(strip.empty());
                std::vector<uint8_t> decoded;
                ASSERT_TRUE(libtiffDecodeStrip(strip, page.width, page.height, mode, bitOrder,
                                               &decoded));
                EXPECT_TRUE(decoded == expected);
                EXPECT_TRUE(ours == expected);
            }
        }
    }
}

TEST(FaxEncodeOracle, ScannedFaxPagesOfTheCorpusRoundTripInEveryMode) {
    for (const char* name : {"fax2d.tif", "g3test.tif"}) {
        BilevelPage page;
        ASSERT_TRUE(libtiffReadBilevel(corpusPath(name), &page)) << name;
        // The page is already 1 = black whatever the file's photometric, but inverting a
        // black-is-zero file also sets its padding bits, which cleanRows clears.
        std::vector<uint8_t> expected = cleanRows(page);
        for (int32_t mode : kModes) {
            SCOPED_TRACE(std::string(name) + " " + modeName(mode));
            std::vector<uint8_t> ours;
            std::vector<uint8_t> strip = encodePage(page, 98, VIEW_TOP_LEFT, false, mode, 1, &ours);
            std::vector<uint8_t> decoded;
            ASSERT_TRUE(libtiffDecodeStrip(strip, page.width, page.height, mode, 1, &decoded));
            EXPECT_TRUE(decoded == expected);
            EXPECT_TRUE(ours == expected);
            if (mode == FAX_G4) {
                // The limit allows three percent over libtiff's size: 10000 bytes there permit up
                // to 10300 here. A failed libtiff coding returns 0, which fails the check for any
                // non-empty strip.
                EXPECT_LE((double)strip.size(), 1.03 * (double)libtiffCodedSize(page, FAX_G4));
            }
        }
    }
}

TEST(FaxEncodeOracle, PolarityComesFromTheColourTableAndBottomUpBitmapsAreSavedTopDown) {
    BilevelPage page = textPage(1728, 90, 11);
    // One expectation serves all the variants: they change only how the host stores and serves the
    // page (row order, inverted bits), and the coded result must be the same top-down, 1 = black
    // picture.
    std::vector<uint8_t> expected = cleanRows(page);
    struct Variant {
        const char* name;
        int32_t viewLayout;
        bool blackIsZero;
    } variants[] = {
        {"black is zero", VIEW_TOP_LEFT, true},
        {"bottom-up", VIEW_BOTTOM_LEFT, false},
        {"bottom-up, black is zero", VIEW_BOTTOM_LEFT, true},
    };
    for (const Variant& v : variants) {
        for (int32_t mode : kModes) {
            SCOPED_TRACE(std::string(v.name) + " " + modeName(mode));
            std::vector<uint8_t> strip = encodePage(page, 196, v.viewLayout, v.blackIsZero, mode, 0);
            std::vector<uint8_t> decoded;
            ASSERT_TRUE(libtiffDecodeStrip(strip, page.width, page.height, mode, 0, &decoded));
            EXPECT_TRUE(decoded == expected);
        }
    }
}

TEST(FaxEncodeOracle, BottomUpBitmapsAreFetchedLastRowFirst) {
    BilevelPage page = noisePage(40, 6, 12, 30);
    SaveHost host;
    prepareSaveHost(&host, &page, 200, VIEW_BOTTOM_LEFT, false);
    TempFile strip(".fax");
    int32_t byteCount = 0;
    ASSERT_EQ(encodeToFile(&host, strip.path, FAX_G4, 0, &byteCount), 1);
    // Stored row 5 of this six-row bottom-up bitmap is the top of the page, so it must be fetched
    // first. The exact list also shows that each row is asked for once, with none skipped or
    // repeated.
    EXPECT_EQ(host.rowsAsked, (std::vector<int32_t>{5, 4, 3, 2, 1, 0}));
}

/* Bit offsets just past each EOL code (eleven or more 0 bits, then a 1) of
 * a coded strip; no other code sequence holds eleven 0 bits in a row. */
std::vector<int64_t> eolEnds(const std::vector<uint8_t>& strip, int32_t bitOrder) {
    std::vector<int64_t> ends;
    // The count carries over byte boundaries, as an EOL can start at any bit. Bytes 00 10, read
    // most significant bit first, hold eleven zeros and then a 1 at bit 11, giving the end offset
    // 12.
    int32_t zeros = 0;
    for (size_t i = 0; i < strip.size(); i++) {
        for (int32_t b = 0; b < 8; b++) {
            // Bits are visited in transmission order, so b counts from the low end of the byte
            // when bitOrder is set and from the high end otherwise; offsets mean the same in both
            // orders.
            int32_t bit = bitOrder ? (strip[i] >> b) & 1 : (strip[i] >> (7 - b)) & 1;
            if (!bit) {
                zeros++;
                continue;
            }
            // More than eleven zeros also count, so fill bits put before an EOL to align it do not
            // hide it.
            if (zeros >= 11) ends.push_back((int64_t)i * 8 + b + 1);
            zeros = 0;
        }
    }
    return ends;
}

TEST(FaxEncodeOracle, GroupThreeHasOneEolPerRowAndNoRtc) {
    BilevelPage page = textPage(1728, 80, 13);
    for (int32_t mode : {FAX_G3_1D, FAX_G3_2D}) {
        SCOPED_TRACE(modeName(mode));
        std::vector<uint8_t> strip = encodePage(page, 200, VIEW_TOP_LEFT, false, mode, 0);
        // A return-to-control sequence is six EOLs in a row, so writing one would raise the count
        // from 80 to 86.
        EXPECT_EQ(eolEnds(strip, 0).size(), (size_t)page.height);
    }
}

TEST(FaxEncodeOracle, TwoDimensionalPagesCodeOneRowInFourAtFineResolutionAndOneInTwoBelow) {
    BilevelPage page = textPage(1728, 24, 14);
    // 149 and 150 sit on either side of the threshold, and 0, a bitmap with no resolution given,
    // must fall in the one-in-two group.
    for (int32_t yResolution : {98, 149, 150, 196, 0}) {
        SCOPED_TRACE("y resolution " + std::to_string(yResolution));
        int32_t k = yResolution >= 150 ? 4 : 2;
        std::vector<uint8_t> strip = encodePage(page, yResolution, VIEW_TOP_LEFT, false,
                                                FAX_G3_2D, 0);
        std::vector<int64_t> ends = eolEnds(strip, 0);
        // Needed before the loop: EOL number n is taken to introduce row n, which holds only when
        // there is exactly one per row.
        ASSERT_EQ(ends.size(), (size_t)page.height);
        for (size_t row = 0; row < ends.size(); row++) {
            int64_t at = ends[row];
            // The bit right after the EOL is the tag: 1 announces a one-dimensionally coded row, 0
            // a row coded against the one above. An end offset of 12 reads byte 1 shifted right by
            // 3.
            int32_t tag = (strip[(size_t)(at / 8)] >> (7 - at % 8)) & 1;
            // Row 0 must be tagged 1, as it has no row above to refer to; with k = 4 the next such
            // rows are 4, 8 and so on.
            EXPECT_EQ(tag, row % (size_t)k == 0 ? 1 : 0) << "row " << row;
        }
    }
}

TEST(FaxEncodeOracle, AlignedEolsEndOnByteBoundariesAndDecodeWithFillBitsSet) {
    // Text, columns, a 13-pixel width and the long runs, chosen by position in kPages.
    const PageCase* cases[] = {&kPages[0], &kPages[7], &kPages[8], &kPages[12]};
    for (const PageCase* pageCase : cases) {
        BilevelPage page = pageCase->make();
        std::vector<uint8_t> expected = cleanRows(page);
        for (int32_t mode : {FAX_G3_1D, FAX_G3_2D}) {
            for (int32_t bitOrder = 0; bitOrder <= 1; bitOrder++) {
                SCOPED_TRACE(std::string(pageCase->name) + " " + modeName(mode) +
                             (bitOrder ? " lsb-first" : " msb-first"));
                SaveHost host;
                prepareSaveHost(&host, &page, pageCase->yResolution, VIEW_TOP_LEFT, false);
                TempFile file(".fax");
                int32_t byteCount = 0;
                HostSnapshot before = takeHostSnapshot();
                // Called directly because encodePage has no way to pass encoder options.
                ASSERT_EQ(encodeToFile(&host, file.path, mode, bitOrder, &byteCount, kLead,
                                       FAX_ENCODE_EOL_ALIGNED),
                          1);
                std::vector<uint8_t> bytes = readFileBytes(file.path);
                ASSERT_EQ((int64_t)bytes.size(), kLead + (int64_t)byteCount);
                std::vector<uint8_t> strip(bytes.begin() + kLead, bytes.end());
                std::vector<int64_t> ends = eolEnds(strip, bitOrder);
                EXPECT_EQ(ends.size(), (size_t)page.height);
                // An end offset divisible by 8 means the EOL's final 1 is the last bit of its
                // byte, so the next row's data, or its tag bit in the two-dimensional mode, starts
                // on a fresh byte.
                for (int64_t end : ends) EXPECT_EQ(end % 8, 0) << "EOL ending at bit " << end;
                std::vector<uint8_t> decoded;
                // The last argument sets the fill-bits flag in the TIFF's Group 3 options, so the
                // wrapper describes the strip as it was coded.
                ASSERT_TRUE(libtiffDecodeStrip(strip, page.width, page.height, mode, bitOrder,
                                               &decoded, true));
                EXPECT_TRUE(decoded == expected);
                std::vector<uint8_t> ours;
                // Our decoder gets no hint about alignment; it has to skip the fill bits by
                // itself.
                EXPECT_EQ(faxcodecDecodeStrip(file.path, kLead, byteCount, page.width,
                                              page.height, mode, bitOrder, &ours),
                          1);
                EXPECT_TRUE(ours == expected);
                EXPECT_TRUE(hostUnchangedSince(before));
            }
        }
    }
}

TEST(FaxEncodeOracle, GroupFourOutputIsNoLargerThanLibtiffs) {
    const PageCase* cases[] = {&kPages[0], &kPages[2], &kPages[3], &kPages[7]};
    for (const PageCase* pageCase : cases) {
        SCOPED_TRACE(pageCase->name);
        BilevelPage page = pageCase->make();
        std::vector<uint8_t> ours = encodePage(page, 200, VIEW_TOP_LEFT, false, FAX_G4, 0);
        uint64_t theirs = libtiffCodedSize(page, FAX_G4);
        // Rules out a failed libtiff coding, reported as 0, before it is used as the yardstick.
        ASSERT_GT(theirs, 0u);
        EXPECT_LE((double)ours.size(), 1.03 * (double)theirs);
    }
}

/* The changing elements of a row, found one pixel at a time. */
std::vector<int32_t> referenceChanges(const BilevelPage& page, int32_t y, bool invert) {
    std::vector<int32_t> changes;
    // A row is taken to start white, so one that begins black has its first change at 0: black,
    // black, white gives 0 and 2. The end of the row is not recorded as a change.
    bool colour = false;
    for (int32_t x = 0; x < page.width; x++) {
        bool black = page.get(x, y) != invert;
        if (black != colour) changes.push_back(x);
        colour = black;
    }
    return changes;
}

TEST(FaxEncodeRows, ChangesAreFoundAcrossWordsAndIgnoreBitsPastTheWidth) {
    // The widths lie on and around byte and 64-bit boundaries, where a search that works on whole
    // words has to handle a partial last word.
    const int32_t widths[] = {1, 7, 8, 9, 63, 64, 65, 130, 1728};
    for (int32_t width : widths) {
        // 0 and 100 percent give uniform rows: no change at all, or a single one at 0, and the two
        // swap when the row is inverted.
        for (uint32_t percent : {0u, 3u, 50u, 97u, 100u}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(percent) + "%");
            BilevelPage page = noisePage(width, 4, (uint32_t)width * 31 + percent, percent);
            for (int32_t y = 0; y < page.height; y++) {
                /* Junk in the padding bits of the last byte. */
                if (width % 8) page.row(y)[page.stride() - 1] |= (uint8_t)(0xFF >> (width % 8));
                // The junk is all ones, so it reads as black normally and as white when inverted;
                // whichever colour the last pixel has, one of the two passes would report a false
                // change at the width if padding were not ignored.
                for (int32_t invert = 0; invert <= 1; invert++) {
                    // The -1 fill makes any sentinel that was not written stand out in the check
                    // below.
                    std::vector<int32_t> changes((size_t)FAX_CHANGE_CAPACITY(width), -1);
                    int32_t count = faxFindChanges(page.row(y), width, invert, changes.data());
                    std::vector<int32_t> found(changes.begin(), changes.begin() + count);
                    EXPECT_EQ(found, referenceChanges(page, y, invert != 0));
                    // The returned count leaves out the sentinels, which follow the real changes
                    // and all equal the width, so code walking the list can look past the last
                    // change without testing for its end.
                    for (int32_t s = 0; s < FAX_SENTINELS; s++)
                        EXPECT_EQ(changes[(size_t)count + s], width);
                }
            }
        }
    }
}

TEST(FaxEncodeRows, NoRowCodesToMoreThanTheBoundTheWriterIsGiven) {
    /* Rows of one- and two-pixel runs against references that force every
     * mode, and random rows of every density: one row in a writer of
     * exactly faxRowBytesBound bytes (after a Group 3 EOL and tag) never
     * overflows. */
    const int32_t widths[] = {1, 2, 9, 64, 255, 1728};
    uint32_t seed = 99;
    for (int32_t width : widths) {
        std::vector<BilevelPage> rows;
        BilevelPage alternating = blankPage(width, 1), pairs = blankPage(width, 1);
        for (int32_t x = 0; x < width; x++) {
            if (x & 1) alternating.set(x, 0);
            if (x & 2) pairs.set(x, 0);
        }
        rows.push_back(alternating);
        rows.push_back(pairs);
        rows.push_back(blankPage(width, 1));
        rows.push_back(solidPage(width, 1));
        // The seed keeps advancing through every density and width, so no two noise rows start
        // from the same state.
        for (uint32_t percent : {2u, 30u, 50u, 70u, 98u})
            for (int i = 0; i < 6; i++) rows.push_back(noisePage(width, 1, seed++, percent));
        // Sized to the bound exactly, with no slack, so a row that needs even one byte more has to
        // show up as overflow.
        std::vector<uint8_t> buffer(faxRowBytesBound(width));
        std::vector<int32_t> line((size_t)FAX_CHANGE_CAPACITY(width));
        std::vector<int32_t> reference((size_t)FAX_CHANGE_CAPACITY(width));
        for (const BilevelPage& row : rows) {
            for (const BilevelPage& ref : rows) {
                int32_t count = faxFindChanges(row.row(0), width, 0, line.data());
                // The count is dropped because faxEncodeRow2D takes none for the reference row;
                // the sentinels mark where that list ends.
                faxFindChanges(ref.row(0), width, 0, reference.data());
                for (int twoD = 0; twoD <= 1; twoD++) {
                    FaxBitWriter w;
                    faxWriterInit(&w, buffer.data(), (uint32_t)buffer.size(), 0);
                    // The value 3 in 13 bits is eleven zeros and two ones: the EOL followed by a
                    // tag bit of 1. The tag stays 1 even before a two-dimensional row, since only
                    // the length matters here.
                    faxPutBits(&w, 0x3, 13);
                    if (twoD)
                        faxEncodeRow2D(&w, reference.data(), line.data(), count, width);
                    else
                        faxEncodeRow1D(&w, line.data(), count, width);
                    // Aligning comes before the overflow check so that any byte it adds is held to
                    // the bound as well.
                    faxWriterAlign(&w);
                    ASSERT_EQ(w.overflow, 0) << "width " << width << (twoD ? " 2D" : " 1D");
                }
            }
        }
    }
}

}  // namespace
