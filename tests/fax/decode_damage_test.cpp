/* Damaged and hostile fax data: each case gives its documented result,
 * delivers every row (the damaged ones as documented), and leaves nothing
 * behind.
 *   FLT_INVALID_FILE: a bad code (Group 3 resumes after the next EOL, Group 4
 *                     stops: later rows white);
 *   FLT_READ_FAILED:  the data ends before its rows (missing rows white). */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fax/ccitt_codes.h"
#include "tests/fax/fax_test_support.h"
#include "tests/support/host_accounting.h"
#include "tests/support/oracle_page.h"
#include "tests/support/temp_file.h"

namespace {

/* Coded bits built by hand, most significant bit first. */
struct Bits {
    std::vector<uint8_t> bytes;
    int used = 0;
    Bits& put(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; i--) {
            if (used % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> (used % 8));
            used++;
        }
        return *this;
    }
    Bits& put(const CcittCode& code) { return put(code.bits, code.length); }
    Bits& eol() { return put(CCITT_EOL_BITS, CCITT_EOL_LENGTH); }
    Bits& run(int length, bool black) {
        while (length >= 64) {
            int makeUp = length >= 2560 ? 2560 : length / 64 * 64;
            put(ccittMakeUpCode(makeUp, black));
            length -= makeUp;
        }
        return put(black ? kCcittBlackTerminating[length] : kCcittWhiteTerminating[length]);
    }
    /* One row coded one-dimensionally. */
    Bits& row1D(const BitImage& img, int y) {
        bool black = false;
        for (int x = 0; x < img.width || !black;) {
            int start = x;
            while (x < img.width && img.get(x, y) == black) x++;
            run(x - start, black);
            black = !black;
            if (x >= img.width) break;
        }
        return *this;
    }
    Bits& mode(CcittMode m) { return put(kCcittModeCodes[m]); }
};

/* A file of 8 junk bytes and then each unit's bytes. */
struct CodedFile {
    TempFile file;
    FaxCall call;
    CodedFile(int32_t scheme, int width, int height, const std::vector<std::vector<uint8_t>>& units,
              int rowsPerStrip = 0) {
        std::vector<uint8_t> bytes(8, 0xAA);
        for (const std::vector<uint8_t>& unit : units) {
            call.offsets.push_back((int32_t)bytes.size());
            call.byteCounts.push_back((int32_t)unit.size());
            bytes.insert(bytes.end(), unit.begin(), unit.end());
        }
        file.write(bytes);
        call.scheme = scheme;
        call.width = width;
        call.height = height;
        call.rowsPerStrip = rowsPerStrip > 0 ? rowsPerStrip : height;
    }
};

/* Row y of img as a string of '#' and '.'. */
std::string rowText(const BitImage& img, int y) {
    std::string s;
    for (int x = 0; x < img.width; x++) s += img.get(x, y) ? '#' : '.';
    return s;
}

bool rowWhite(const BitImage& img, int y) {
    for (int x = 0; x < img.width; x++)
        if (img.get(x, y)) return false;
    return true;
}

/* Runs the codec, checks the contract and the accounting, and that every
 * row was delivered. */
FaxRun decodeChecked(const std::string& path, const FaxCall& call) {
    HostSnapshot before = takeHostSnapshot();
    FaxRun run = runFaxDecode(path, call);
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_EQ(run.contract, "");
    EXPECT_EQ(run.lastBatches, 1);
    for (int y = 0; y < call.height; y++) EXPECT_TRUE(run.delivered[(size_t)y]) << "row " << y;
    return run;
}

/* A hand-coded 10-pixel row table: what each case codes and what each row
 * must come out as. */
struct HandCase {
    const char* name;
    int32_t scheme;
    Bits bits;
    int32_t result;
    std::vector<std::string> rows;
};

std::vector<HandCase> handCases() {
    std::vector<HandCase> cases;
    /* Group 3 1D: a run past the row's end; the row keeps what came before
     * and decoding resumes at the next EOL. */
    cases.push_back({"g3_run_past_row", FAX_G3_1D,
                     Bits().eol().run(2, 0).run(3, 1).run(20, 0).eol().run(4, 0).run(6, 1),
                     FLT_INVALID_FILE, {"..###.....", "....######"}});
    /* A code that is in neither table (eight 0 bits, then 1010). */
    cases.push_back({"g3_code_not_in_tables", FAX_G3_1D,
                     Bits().eol().run(1, 0).run(2, 1).put(0x0A, 12).eol().run(0, 0).run(10, 1),
                     FLT_INVALID_FILE, {".##.......", "##########"}});
    /* EOLs missing: rows follow one another directly and still decode. */
    cases.push_back({"g3_without_eols", FAX_G3_1D,
                     Bits().run(3, 0).run(7, 1).run(0, 0).run(1, 1).run(9, 0),
                     FLT_OK, {"...#######", "#........."}});
    /* Fill bits before EOLs, EOLs repeated, a trailing return-to-control. */
    cases.push_back({"g3_fill_and_rtc", FAX_G3_1D,
                     Bits().put(0, 7).eol().run(5, 0).run(5, 1).put(0, 3).eol().eol().run(10, 0)
                         .eol().eol().eol().eol().eol().eol(),
                     FLT_OK, {".....#####", ".........."}});
    /* Group 3 2D: after a bad 2D row, the next 1D row (tag bit 1) is good. */
    cases.push_back({"g3_2d_resync", FAX_G3_2D,
                     Bits().eol().put(1, 1).run(2, 0).run(2, 1).run(6, 0)
                         .eol().put(0, 1).mode(CCITT_MODE_V0).put(0x0A, 12)
                         .eol().put(1, 1).run(8, 0).run(2, 1),
                     FLT_INVALID_FILE, {"..##......", "..........", "........##"}});
    /* Group 4: a run past the row's end stops the page; later rows white. */
    cases.push_back({"g4_run_past_row", FAX_G4,
                     Bits().mode(CCITT_MODE_HORIZONTAL).run(2, 0).run(3, 1).mode(CCITT_MODE_V0)
                         .mode(CCITT_MODE_HORIZONTAL).run(20, 0).run(0, 1)
                         .mode(CCITT_MODE_V0).mode(CCITT_MODE_V0).mode(CCITT_MODE_V0),
                     FLT_INVALID_FILE, {"..###.....", "..........", ".........."}});
    /* Group 4: a vertical code that points before a0. */
    cases.push_back({"g4_vertical_outside", FAX_G4,
                     Bits().mode(CCITT_MODE_HORIZONTAL).run(5, 0).run(3, 1).mode(CCITT_MODE_VL3),
                     FLT_INVALID_FILE, {".....###..", ".........."}});
    /* Group 4: a VL1 that puts a1 on a0 (no encoder writes it) cancels the
     * change before it; the row after is coded against what is left. */
    cases.push_back({"g4_vertical_on_a0", FAX_G4,
                     Bits().mode(CCITT_MODE_HORIZONTAL).run(2, 0).run(1, 1).mode(CCITT_MODE_V0)
                         .mode(CCITT_MODE_V0).mode(CCITT_MODE_VL1)
                         .mode(CCITT_MODE_HORIZONTAL).run(3, 0).run(2, 1).mode(CCITT_MODE_V0)
                         .mode(CCITT_MODE_V0).mode(CCITT_MODE_V0).mode(CCITT_MODE_V0),
                     FLT_OK, {"..#.......", ".....##...", ".....##..."}});
    /* Group 4: a VR1 onto a one-pixel reference run takes its b1 past that
     * run: the second VR1 points past the row. */
    cases.push_back({"g4_vr1_past_short_run", FAX_G4,
                     Bits().mode(CCITT_MODE_HORIZONTAL).run(2, 0).run(1, 1).mode(CCITT_MODE_V0)
                         .mode(CCITT_MODE_VR1).mode(CCITT_MODE_VR1)
                         .mode(CCITT_MODE_HORIZONTAL).run(1, 0).run(1, 1).mode(CCITT_MODE_V0),
                     FLT_INVALID_FILE, {"..#.......", "..........", ".........."}});
    /* Group 4: slanting strokes, strings of V0, VR1 and VL1 codes, the last
     * VL1 on the row's end. */
    cases.push_back({"g4_vertical_strings", FAX_G4,
                     Bits().mode(CCITT_MODE_HORIZONTAL).run(1, 0).run(2, 1)
                         .mode(CCITT_MODE_HORIZONTAL).run(2, 0).run(1, 1).mode(CCITT_MODE_V0)
                         .mode(CCITT_MODE_VR1).mode(CCITT_MODE_VR1).mode(CCITT_MODE_VR1)
                         .mode(CCITT_MODE_VL3).mode(CCITT_MODE_V0)
                         .mode(CCITT_MODE_VL1).mode(CCITT_MODE_VL1).mode(CCITT_MODE_V0)
                         .mode(CCITT_MODE_V0).mode(CCITT_MODE_VL1).mode(CCITT_MODE_V0),
                     FLT_OK, {".##..#....", "..##..#...", ".##...#..#"}});
    /* Group 4: horizontal codes one after another, one with an empty white
     * run (its change cancels the one before), the last reaching the row's
     * end. */
    cases.push_back({"g4_horizontal_strings", FAX_G4,
                     Bits().mode(CCITT_MODE_HORIZONTAL).run(1, 0).run(1, 1)
                         .mode(CCITT_MODE_HORIZONTAL).run(0, 0).run(2, 1)
                         .mode(CCITT_MODE_HORIZONTAL).run(1, 0).run(1, 1)
                         .mode(CCITT_MODE_HORIZONTAL).run(2, 0).run(2, 1)
                         .mode(CCITT_MODE_HORIZONTAL).run(3, 0).run(4, 1)
                         .mode(CCITT_MODE_HORIZONTAL).run(1, 0).run(1, 1).mode(CCITT_MODE_V0),
                     FLT_OK, {".###.#..##", "...####.#."}});
    /* Group 4: uncompressed-mode extension is refused as a bad code. */
    cases.push_back({"g4_uncompressed_extension", FAX_G4,
                     Bits().mode(CCITT_MODE_V0).put(0x0F, 10),
                     FLT_INVALID_FILE, {"..........", ".........."}});
    /* Group 4: an end-of-block mark before the last row: data ended. */
    cases.push_back({"g4_early_end_of_block", FAX_G4,
                     Bits().mode(CCITT_MODE_HORIZONTAL).run(0, 0).run(10, 1).eol().eol(),
                     FLT_READ_FAILED, {"##########", ".........."}});
    return cases;
}

TEST(FaxDecodeDamage, HandCodedRows) {
    for (HandCase& hc : handCases()) {
        SCOPED_TRACE(hc.name);
        const int height = (int)hc.rows.size();
        CodedFile coded(hc.scheme, 10, height, {hc.bits.bytes});
        FaxRun run = decodeChecked(coded.file.path, coded.call);
        EXPECT_EQ(run.result, hc.result);
        for (int y = 0; y < height; y++) EXPECT_EQ(rowText(run.image, y), hc.rows[(size_t)y]) << y;
    }
}

/* Pages written by libtiff, then damaged. */
struct PageDamage {
    const char* name;
    int compression;
    uint32_t group3Options;
    int rowsPerStrip;
    int32_t result;
};

const PageDamage kPageDamage[] = {
    {"g3_1d", COMPRESSION_CCITTFAX3, 0, 0, 0},
    {"g3_2d", COMPRESSION_CCITTFAX3, 1, 0, 0},
    {"g4", COMPRESSION_CCITTFAX4, 0, 0, 0},
};

/* Rows before `from` equal want; rows after `to` are white. */
void expectKeptThenWhite(const BitImage& want, const BitImage& got, int from, int to) {
    for (int y = 0; y < from && y < want.height; y++)
        EXPECT_EQ(rowText(got, y), rowText(want, y)) << "row " << y;
    for (int y = to + 1; y < got.height; y++) EXPECT_TRUE(rowWhite(got, y)) << "row " << y;
}

TEST(FaxDecodeDamage, TruncatedPages) {
    const BitImage img = makeImage(IMAGE_TEXT, 1728, 160);
    for (const PageDamage& pd : kPageDamage) {
        SCOPED_TRACE(pd.name);
        TempFile page;
        PageForm f;
        f.compression = pd.compression;
        f.group3Options = pd.group3Options;
        ASSERT_TRUE(writeLibtiffPage(page.path, img, f));
        FaxCall call;
        ASSERT_TRUE(faxCallForTiff(page.path, &call));
        /* Keep half the strip: the rows in it decode, the rest is white. */
        call.byteCounts[0] /= 2;
        FaxRun run = decodeChecked(page.path, call);
        EXPECT_EQ(run.result, FLT_READ_FAILED);
        int good = 0;
        while (good < img.height && rowText(run.image, good) == rowText(img, good)) good++;
        EXPECT_GT(good, 30);
        EXPECT_LT(good, img.height - 30);
        expectKeptThenWhite(img, run.image, good, good);
    }
}

TEST(FaxDecodeDamage, GarbageAfterTheFirstRows) {
    /* A black page: garbage that happens to decode shows as noise, white
     * rows only where decoding stopped. */
    const BitImage img = makeImage(IMAGE_BLACK, 1728, 160);
    for (const PageDamage& pd : kPageDamage) {
        SCOPED_TRACE(pd.name);
        TempFile page;
        PageForm f;
        f.compression = pd.compression;
        f.group3Options = pd.group3Options;
        ASSERT_TRUE(writeLibtiffPage(page.path, img, f));
        FaxCall call;
        ASSERT_TRUE(faxCallForTiff(page.path, &call));
        std::vector<uint8_t> bytes = readFileBytes(page.path);
        const size_t from = (size_t)call.offsets[0] + (size_t)call.byteCounts[0] / 3;
        uint32_t rnd = 99;
        for (size_t i = from; i < (size_t)call.offsets[0] + (size_t)call.byteCounts[0]; i++)
            bytes[i] = (uint8_t)nextRandom(&rnd);
        ASSERT_TRUE(page.write(bytes));
        FaxRun run = decodeChecked(page.path, call);
        EXPECT_EQ(run.result, FLT_INVALID_FILE);
        int good = 0;
        while (good < img.height && rowText(run.image, good) == rowText(img, good)) good++;
        EXPECT_GT(good, 20);
        EXPECT_LT(good, img.height);
        if (pd.compression == COMPRESSION_CCITTFAX4) {
            /* Group 4 stops at the bad code: white from there to the end. */
            int white = img.height;
            while (white > 0 && rowWhite(run.image, white - 1)) white--;
            EXPECT_LT(white, img.height);
            EXPECT_GE(white, good);
        }
    }
}

/* Group 3 rows after garbage come back at the next EOL: damage in one row
 * leaves the rows after it intact. */
TEST(FaxDecodeDamage, Group3ResumesAfterTheNextEol) {
    const BitImage img = makeImage(IMAGE_TEXT, 1728, 80);
    TempFile page;
    PageForm f;
    f.compression = COMPRESSION_CCITTFAX3;
    f.group3Options = 4;  /* byte-aligned EOLs: rows are easy to find */
    ASSERT_TRUE(writeLibtiffPage(page.path, img, f));
    FaxCall call;
    ASSERT_TRUE(faxCallForTiff(page.path, &call));
    std::vector<uint8_t> bytes = readFileBytes(page.path);
    /* Find row 40's EOL (the 41st byte 0x01 after four 0 bits: eleven 0
     * bits and a 1 ending on a byte boundary) and spoil the bytes after. */
    size_t at = (size_t)call.offsets[0], found = 0;
    for (; at + 1 < bytes.size() && found < 41; at++)
        if ((bytes[at] & 0x0F) == 0 && bytes[at + 1] == 0x01) found++;
    ASSERT_EQ(found, 41u);
    bytes[at + 1] = 0x00;   /* eight 0 bits: no code begins so */
    bytes[at + 2] = 0x80;
    ASSERT_TRUE(page.write(bytes));
    FaxRun run = decodeChecked(page.path, call);
    EXPECT_EQ(run.result, FLT_INVALID_FILE);
    int bad = 0;
    for (int y = 0; y < img.height; y++)
        if (rowText(run.image, y) != rowText(img, y)) bad++;
    EXPECT_LE(bad, 1);
}

TEST(FaxDecodeDamage, MissingAndMisplacedStrips) {
    const BitImage img = makeImage(IMAGE_TEXT, 1728, 90);
    struct {
        const char* name;
        int compression;
        uint32_t group3Options;
    } schemes[] = {
        {"g4", COMPRESSION_CCITTFAX4, 0},
        {"g3_1d", COMPRESSION_CCITTFAX3, 0},
        {"g3_2d", COMPRESSION_CCITTFAX3, 1},
    };
    enum Offset { KEEP_OFFSET, PAST_THE_FILE, AT_THE_FILE_END };
    struct {
        const char* name;
        int strip;
        Offset offset;
        int32_t count;  /* -1: keep */
    } cases[] = {
        {"zero_length_first_strip", 0, KEEP_OFFSET, 0},
        {"zero_length_middle_strip", 1, KEEP_OFFSET, 0},
        {"offset_past_the_file", 1, PAST_THE_FILE, -1},
        {"count_past_the_file", 2, KEEP_OFFSET, 0x7FFFFFF0},
        {"offset_at_the_file_end", 2, AT_THE_FILE_END, -1},
    };
    for (const auto& scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        TempFile page;
        PageForm f;
        f.compression = scheme.compression;
        f.group3Options = scheme.group3Options;
        f.rowsPerStrip = 30;
        ASSERT_TRUE(writeLibtiffPage(page.path, img, f));
        FaxCall intact;
        ASSERT_TRUE(faxCallForTiff(page.path, &intact));
        ASSERT_EQ(intact.offsets.size(), 3u);
        const int32_t fileSize = (int32_t)readFileBytes(page.path).size();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            FaxCall call = intact;
            if (c.offset == PAST_THE_FILE) call.offsets[(size_t)c.strip] = fileSize + 100;
            if (c.offset == AT_THE_FILE_END) call.offsets[(size_t)c.strip] = fileSize;
            if (c.count >= 0) call.byteCounts[(size_t)c.strip] = c.count;
            FaxRun run = decodeChecked(page.path, call);
            const bool clippedOnly = c.count > 0;
            EXPECT_EQ(run.result, clippedOnly ? FLT_OK : FLT_READ_FAILED);
            /* A strip without data (a zero count included) loses its own
             * rows; the strips after it decode. */
            const int lost = clippedOnly ? 0 : 30;
            for (int y = 0; y < 90; y++) {
                const bool missing = y >= 30 * c.strip && y < 30 * c.strip + lost;
                if (missing)
                    EXPECT_TRUE(rowWhite(run.image, y)) << y;
                else
                    EXPECT_EQ(rowText(run.image, y), rowText(img, y)) << y;
            }
        }
    }
}

/* Strips that all name one large area: each strip is read only as far as
 * its rows can reach, so the page costs what its rows cost, not the area
 * once per strip. */
TEST(FaxDecodeDamage, StripsSharingOneLargeAreaReadOnlyWhatTheirRowsNeed) {
    const BitImage img = makeImage(IMAGE_TEXT, 64, 40);
    TempFile page;
    PageForm f;
    f.compression = COMPRESSION_CCITTFAX4;
    f.rowsPerStrip = 1;
    ASSERT_TRUE(writeLibtiffPage(page.path, img, f));
    FaxCall call;
    ASSERT_TRUE(faxCallForTiff(page.path, &call));
    std::vector<uint8_t> bytes = readFileBytes(page.path);
    bytes.resize(bytes.size() + (4u << 20), 0);
    ASSERT_TRUE(writeFileBytes(page.path, bytes));
    for (size_t i = 0; i < call.byteCounts.size(); i++)
        call.byteCounts[i] = (int32_t)bytes.size() - call.offsets[i];
    hostResetPeak();
    FaxRun run = decodeChecked(page.path, call);
    HostStats stats;
    hostGetStats(&stats);
    EXPECT_EQ(run.result, FLT_OK);
    EXPECT_EQ(firstDifference(img, run.image), "");
    EXPECT_LT(stats.peakBytes, 64 * 1024);
}

TEST(FaxDecodeDamage, HostFailures) {
    ScopedFaultReset reset;
    const BitImage img = makeImage(IMAGE_TEXT, 1728, 60);
    TempFile page;
    PageForm f;
    f.compression = COMPRESSION_CCITTFAX4;
    f.rowsPerStrip = 20;
    ASSERT_TRUE(writeLibtiffPage(page.path, img, f));
    FaxCall call;
    ASSERT_TRUE(faxCallForTiff(page.path, &call));
    for (int n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        hostInjectFault(HOST_FAULT_ALLOC, n, 0);
        HostSnapshot before = takeHostSnapshot();
        FaxRun run = runFaxDecode(page.path, call);
        EXPECT_TRUE(hostUnchangedSince(before));
        EXPECT_EQ(run.result, FLT_NO_MEMORY);
        EXPECT_EQ(run.batches, 0);
        hostClearFaults();
    }
    /* The strips are small: one read brings a block holding all three.  A
     * read that fails loses the first strip (its rows white), one that
     * falls short loses the end of it; the strips after are read again. */
    const int32_t fileSize = (int32_t)readFileBytes(page.path).size();
    const int32_t endOfFirst = call.offsets[0] + call.byteCounts[0];
    for (int shortBy : {0, fileSize - endOfFirst + 100}) {
        SCOPED_TRACE(shortBy);
        hostInjectFault(HOST_FAULT_READ, 1, shortBy);
        FaxRun run = decodeChecked(page.path, call);
        EXPECT_EQ(run.result, FLT_READ_FAILED);
        if (shortBy == 0)
            for (int y = 0; y < 20; y++) EXPECT_TRUE(rowWhite(run.image, y)) << y;
        else
            EXPECT_TRUE(rowWhite(run.image, 19));
        for (int y = 20; y < 60; y++) EXPECT_EQ(rowText(run.image, y), rowText(img, y)) << y;
        hostClearFaults();
    }
}

TEST(FaxDecodeDamage, RequestsRefusedBeforeAnyRow) {
    CodedFile coded(FAX_G4, 10, 2, {{0x80}});
    struct {
        const char* name;
        int32_t scheme, width, tileWidth, bits;
        int32_t result;
    } cases[] = {
        {"unknown_scheme", 65, 10, 10, 1, FLT_BAD_COMPRESSION},
        {"eight_bit_target", FAX_G4, 10, 10, 8, FLT_BAD_BITS_PER_PIXEL},
        {"width_mismatch", FAX_G4, 11, 11, 1, FLT_BAD_REQUEST},
        {"tile_not_multiple_of_8", FAX_G4, 10, 12, 1, FLT_UNSUPPORTED_LAYOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDesc bitmap;
        memset(&bitmap, 0, sizeof bitmap);
        hostInitBitmap(&bitmap, 10, 2, c.bits);
        FaxDecodeOptions options = {c.scheme, c.width, 2, 1, 0, 0, 0, 0};
        std::vector<int32_t> offsets = {8, 0}, counts = {1, 0};
        FaxStripTable strips = {c.tileWidth, 2, offsets.data(), counts.data()};
        FaxRun run;
        run.image.resize(10, 2);
        run.delivered.assign(2, 0);
        int32_t file = hostOpen(coded.file.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
        ASSERT_GE(file, 0);
        HostSnapshot before = takeHostSnapshot();
        EXPECT_EQ(faxDecodePage(nullptr, file, &options, &strips, &run, &bitmap, recordFaxRows, 1,
                                &run),
                  c.result);
        EXPECT_TRUE(hostUnchangedSince(before));
        hostClose(file);
        EXPECT_EQ(run.batches, 0);
    }
}

/* A page that allows uncompressed mode is refused by the load path. */
TEST(FaxDecodeDamage, UncompressedModePagesAreRefused) {
    const BitImage img = makeImage(IMAGE_TEXT, 200, 40);
    TempFile page;
    PageForm f;
    f.compression = COMPRESSION_CCITTFAX3;
    f.group3Options = 2;
    ASSERT_TRUE(writeLibtiffPage(page.path, img, f));
    HostSnapshot before = takeHostSnapshot();
    FilterImage got = filterLoadPage(page.path, LoadOptions());
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_EQ(got.result, FLT_BAD_COMPRESSION);
    EXPECT_EQ(got.batches, 0);
}

}  // namespace
