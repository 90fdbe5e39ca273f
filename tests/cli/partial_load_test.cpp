/* vxtiff load --partial: a damaged page is written at its full size with the
 * rows the filter decoded (as the undamaged page gives them) and the rest
 * blank, one warning line, exit status 3; without --partial the load fails
 * as before and writes nothing.  The pages are coded by libtiff, laid out
 * with their IFD first so that cutting the file cuts only strip data. */
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/vxtiff_run.h"

namespace {

std::string shellQuoted(const std::string& s)
{
    return "'" + s + "'";
}

/* A PNG as 8-bit grey samples (libpng's simplified reader). */
struct GreyPng {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

bool readGreyPng(const std::string& path, GreyPng* out) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_GRAY;
    out->width = (int)image.width;
    out->height = (int)image.height;
    out->pixels.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

/* The PNG at `gotPath` is the one at `wantPath` outside lines [from, to)
 * (rows, or columns), white in [blankFrom, to); `differing` counts the
 * pixels that differ in [from, blankFrom). */
void expectDamagedPage(const std::string& wantPath, const std::string& gotPath, bool columns,
                       int from, int blankFrom, int to, int* differing) {
    GreyPng want, got;
    ASSERT_TRUE(readGreyPng(wantPath, &want));
    ASSERT_TRUE(readGreyPng(gotPath, &got));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (int y = 0; y < want.height; y++)
        for (int x = 0; x < want.width; x++) {
            const int at = columns ? x : y;
            if (at < from || at >= to)
                ASSERT_EQ(got.at(x, y), want.at(x, y)) << "x " << x << " y " << y;
            else if (at >= blankFrom)
                ASSERT_EQ(got.at(x, y), 255) << "x " << x << " y " << y;
            else
                *differing += got.at(x, y) != want.at(x, y);
        }
}

/* A page as libtiff codes it: its samples and the coded strips. */
struct CodedPage {
    uint32_t width = 0, height = 0, bitsPerSample = 8, photometric = 1;
    uint32_t compression = COMPRESSION_NONE, group3Options = 0, rowsPerStrip = 0;
    std::vector<std::vector<uint8_t>> strips;
};

/* 8-bit grey without a white pixel (blank rows are white), or 1-bit
 * WhiteIsZero with black in every row. */
std::vector<uint8_t> samplesOf(const CodedPage& p) {
    const uint32_t rowBytes = (p.width * p.bitsPerSample + 7) / 8;
    std::vector<uint8_t> rows((size_t)rowBytes * p.height);
    for (uint32_t y = 0; y < p.height; y++)
        for (uint32_t x = 0; x < rowBytes; x++)
            rows[(size_t)y * rowBytes + x] =
                p.bitsPerSample == 8 ? (uint8_t)((x * 5 + y * 3) % 200)
                                     : (uint8_t)(x == y % rowBytes ? 0xFF : (y * 37 + x * 11) & 0x81);
    return rows;
}

bool codePage(CodedPage* p) {
    TempFile coded;
    TIFF* tif = TIFFOpen(coded.path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p->width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p->height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p->bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p->photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p->compression);
    if (p->compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, p->group3Options);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p->rowsPerStrip);
    const std::vector<uint8_t> rows = samplesOf(*p);
    const uint32_t rowBytes = (p->width * p->bitsPerSample + 7) / 8;
    bool ok = true;
    for (uint32_t y = 0, s = 0; y < p->height; y += p->rowsPerStrip, s++) {
        const uint32_t n = p->height - y < p->rowsPerStrip ? p->height - y : p->rowsPerStrip;
        ok = ok && TIFFWriteEncodedStrip(tif, s, (void*)(rows.data() + (size_t)y * rowBytes),
                                         (tmsize_t)n * rowBytes) >= 0;
    }
    TIFFClose(tif);
    tif = ok ? TIFFOpen(coded.path.c_str(), "r") : nullptr;
    if (!tif) return false;
    p->strips.clear();
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); s++) {
        std::vector<uint8_t> strip((size_t)TIFFRawStripSize(tif, s));
        ok = ok && TIFFReadRawStrip(tif, s, strip.data(), (tmsize_t)strip.size()) == (tmsize_t)strip.size();
        p->strips.push_back(strip);
    }
    TIFFClose(tif);
    return ok;
}

const size_t kNoStrip = (size_t)-1;

/* The page as a file: header, IFD (tags in order), strip tables, then the
 * strips one after another; strip `zeroCount`'s byte count written as 0. */
std::vector<uint8_t> pageFile(const CodedPage& p, uint32_t orientation, size_t zeroCount = kNoStrip) {
    std::vector<uint8_t> data;
    std::vector<uint32_t> counts;
    for (const std::vector<uint8_t>& s : p.strips) {
        counts.push_back(counts.size() == zeroCount ? 0u : (uint32_t)s.size());
        data.insert(data.end(), s.begin(), s.end());
    }
    auto build = [&](const std::vector<uint32_t>& offsets) {
        TiffBuilder tiff('I');
        tiff.addPage().longs(256, {p.width}).longs(257, {p.height}).shorts(258, {p.bitsPerSample})
            .shorts(259, {p.compression}).shorts(262, {p.photometric}).longs(273, offsets)
            .shorts(274, {orientation}).shorts(277, {1}).longs(278, {p.rowsPerStrip})
            .longs(279, counts);
        if (p.compression == COMPRESSION_CCITTFAX3) tiff.longs(292, {p.group3Options});
        tiff.strip(data, false);
        return tiff.build();
    };
    /* The strips land where the first layout puts them; offsets of the same
     * count change nothing of the layout. */
    std::vector<uint32_t> offsets(p.strips.size(), 0);
    const uint32_t first = (uint32_t)(build(offsets).size() - data.size());
    for (size_t i = 0, at = first; i < offsets.size(); at += p.strips[i].size(), i++)
        offsets[i] = (uint32_t)at;
    return build(offsets);
}

/* Where strip `s` starts in pageFile's layout. */
size_t stripStart(const CodedPage& p, const std::vector<uint8_t>& file, size_t s) {
    size_t at = file.size();
    for (size_t i = p.strips.size(); i > s; i--) at -= p.strips[i - 1].size();
    return at;
}

enum Damage { CUT_INSIDE_STRIP, ZERO_MIDDLE_OF_STRIP, ZERO_BYTE_COUNT };

struct DamageCase {
    const char* name;
    uint32_t compression, group3Options, bitsPerSample, orientation;
    Damage damage;
    size_t strip; /* the strip damaged */
    /* Where the PNG may differ from the undamaged page's, in the page as
     * viewed: rows (or columns) [from, to), blank from blankFrom on. */
    bool columns;
    int from, blankFrom, to;
    std::string warning; /* after "vxtiff: warning: FILE: " */
};

/* 40 x 30 pages, 6 rows per strip (8 for fax pages, 64 x 48). */
const DamageCase kCases[] = {
    {"uncompressed_cut", COMPRESSION_NONE, 0, 8, 1, CUT_INSIDE_STRIP, 2, false, 12, 12, 30,
     "page damaged from row 12 (FLT_READ_FAILED): rows after it are blank"},
    {"lzw_cut", COMPRESSION_LZW, 0, 8, 1, CUT_INSIDE_STRIP, 3, false, 18, 18, 30,
     "page damaged from row 18 (FLT_READ_FAILED): rows after it are blank"},
    {"bottom_up_cut", COMPRESSION_NONE, 0, 8, 4, CUT_INSIDE_STRIP, 2, false, 0, 0, 18,
     "page damaged (FLT_READ_FAILED): rows 0 to 17 are blank"},
    /* Pages the filter mirrors or turns whole: stored row i is view row i
     * (2), row 29 - i (3), column i (5, 8) or column 29 - i (6, 7). */
    {"mirrored_cut", COMPRESSION_NONE, 0, 8, 2, CUT_INSIDE_STRIP, 2, false, 12, 12, 30,
     "page damaged from row 12 (FLT_READ_FAILED): rows after it are blank"},
    {"half_turn_lzw_cut", COMPRESSION_LZW, 0, 8, 3, CUT_INSIDE_STRIP, 3, false, 0, 0, 12,
     "page damaged (FLT_READ_FAILED): rows 0 to 11 are blank"},
    {"transposed_left_top_cut", COMPRESSION_NONE, 0, 8, 5, CUT_INSIDE_STRIP, 2, true, 12, 12, 30,
     "page damaged (FLT_READ_FAILED): columns 12 to 29 are blank"},
    {"rotated_right_top_cut", COMPRESSION_NONE, 0, 8, 6, CUT_INSIDE_STRIP, 2, true, 0, 0, 18,
     "page damaged (FLT_READ_FAILED): columns 0 to 17 are blank"},
    {"transposed_right_bottom_lzw_cut", COMPRESSION_LZW, 0, 8, 7, CUT_INSIDE_STRIP, 1, true, 0, 0,
     24, "page damaged (FLT_READ_FAILED): columns 0 to 23 are blank"},
    {"rotated_left_bottom_lzw_cut", COMPRESSION_LZW, 0, 8, 8, CUT_INSIDE_STRIP, 3, true, 18, 18,
     30, "page damaged (FLT_READ_FAILED): columns 18 to 29 are blank"},
    /* 1-bit pages turned: blank columns are bits of the PNG's rows. */
    {"bilevel_rotated_right_top_cut", COMPRESSION_NONE, 0, 1, 6, CUT_INSIDE_STRIP, 3, true, 0, 0,
     24, "page damaged (FLT_READ_FAILED): columns 0 to 23 are blank"},
    {"bilevel_half_turn_cut", COMPRESSION_NONE, 0, 1, 3, CUT_INSIDE_STRIP, 1, false, 0, 0,
     40, "page damaged (FLT_READ_FAILED): rows 0 to 39 are blank"},
    /* Group 3 resumes after the garbled rows of strip 2; Group 4 stops
     * there, every later row white.  A garbled row keeps what was decoded
     * before the bad code. */
    {"g3_garbled_rows", COMPRESSION_CCITTFAX3, 0, 1, 1, ZERO_MIDDLE_OF_STRIP, 2, false, 16, 24,
     24, "page damaged (FLT_INVALID_FILE): every row was delivered, the rows that could not be "
            "decoded white"},
    {"g3_2d_garbled_rows", COMPRESSION_CCITTFAX3, 1, 1, 1, ZERO_MIDDLE_OF_STRIP, 2, false, 16, 24,
     24, "page damaged (FLT_INVALID_FILE): every row was delivered, the rows that could not be "
            "decoded white"},
    {"g4_garbled_rows", COMPRESSION_CCITTFAX4, 0, 1, 1, ZERO_MIDDLE_OF_STRIP, 2, false, 16, 24,
     48, "page damaged (FLT_INVALID_FILE): every row was delivered, the rows that could not be "
            "decoded white"},
    {"g4_left_bottom_garbled_rows", COMPRESSION_CCITTFAX4, 0, 1, 8, ZERO_MIDDLE_OF_STRIP, 2, true,
     16, 24, 48, "page damaged (FLT_INVALID_FILE): every row was delivered, the rows that could "
                 "not be decoded white"},
    /* A strip of no bytes loses its own rows; the strips after it decode. */
    {"g3_zero_byte_count", COMPRESSION_CCITTFAX3, 0, 1, 1, ZERO_BYTE_COUNT, 2, false, 16, 16, 24,
     "page damaged (FLT_READ_FAILED): every row was delivered, the rows that could not be "
     "decoded white"},
    {"g4_zero_byte_count", COMPRESSION_CCITTFAX4, 0, 1, 1, ZERO_BYTE_COUNT, 1, false, 8, 8, 16,
     "page damaged (FLT_READ_FAILED): every row was delivered, the rows that could not be "
     "decoded white"},
};

CodedPage pageFor(const DamageCase& c) {
    CodedPage p;
    const bool fax = c.bitsPerSample == 1;
    p.width = fax ? 64 : 40;
    p.height = fax ? 48 : 30;
    p.bitsPerSample = c.bitsPerSample;
    p.photometric = fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    p.compression = c.compression;
    p.group3Options = c.group3Options;
    p.rowsPerStrip = fax ? 8 : 6;
    return p;
}

std::vector<uint8_t> damaged(const CodedPage& p, const std::vector<uint8_t>& whole, Damage d,
                             size_t strip, uint32_t orientation) {
    if (d == ZERO_BYTE_COUNT) return pageFile(p, orientation, strip);
    std::vector<uint8_t> file = whole;
    const size_t start = stripStart(p, whole, strip), length = p.strips[strip].size();
    if (d == CUT_INSIDE_STRIP) {
        file.resize(start + 5); /* too few bytes for a whole row */
    } else {
        for (size_t i = start + length / 3; i < start + 2 * length / 3; i++) file[i] = 0;
    }
    return file;
}

TEST(PartialLoad, DamagedPagesKeepTheirDecodedRowsAndBlankTheRest) {
    for (const DamageCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CodedPage page = pageFor(c);
        ASSERT_TRUE(codePage(&page));
        TempFile wholeFile, damagedFile;
        const std::vector<uint8_t> wholeBytes = pageFile(page, c.orientation);
        ASSERT_TRUE(wholeFile.write(wholeBytes));
        ASSERT_TRUE(damagedFile.write(damaged(page, wholeBytes, c.damage, c.strip, c.orientation)));

        /* The undamaged page: --partial changes nothing. */
        TempFile wholePng(".png"), wholePartialPng(".png"), partialPng(".png"), plainPng(".png");
        ASSERT_EQ(
            runVxtiff("load " + shellQuoted(wholeFile.path) + " " + shellQuoted(wholePng.path))
                .status,
            0);
        CommandRun same = runVxtiff("load --partial " + shellQuoted(wholeFile.path) + " " +
                                    shellQuoted(wholePartialPng.path));
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(same.err, "");
        EXPECT_EQ(readFileBytes(wholePartialPng.path), readFileBytes(wholePng.path));

        /* Without --partial: refused as before, no PNG. */
        unlink(plainPng.path.c_str());
        CommandRun plain =
            runVxtiff("load " + shellQuoted(damagedFile.path) + " " + shellQuoted(plainPng.path));
        EXPECT_EQ(plain.status, 1);
        EXPECT_EQ(plain.err.rfind("vxtiff: " + damagedFile.path + ": ", 0), 0u) << plain.err;
        EXPECT_NE(access(plainPng.path.c_str(), F_OK), 0);

        CommandRun partial = runVxtiff("load --partial " + shellQuoted(damagedFile.path) + " " +
                                       shellQuoted(partialPng.path));
        EXPECT_EQ(partial.status, 3);
        EXPECT_EQ(partial.err, "vxtiff: warning: " + damagedFile.path + ": " + c.warning + "\n");

        int differing = 0;
        expectDamagedPage(wholePng.path, partialPng.path, c.columns, c.from, c.blankFrom, c.to,
                          &differing);
        if (c.blankFrom > c.from) {
            EXPECT_GT(differing, 0);
        }
    }
}

/* A turned, mirrored or bottom-up page whose working bitmaps pass a low
 * memory limit goes through the temporary file (in narrow bands), and a
 * damaged one is written in part all the same: the PNG and the warning are
 * those of the load without the limit (for a bottom-up page, rows the
 * command holds in memory).  The stored rows from 210 on are cut away. */
TEST(PartialLoad, APageTurnedThroughTheTemporaryFileIsWrittenInPart) {
    const int kDelivered = 210;
    for (const uint32_t bits : {8u, 1u}) {
        CodedPage page;
        page.width = 1203;
        page.height = 407;
        page.bitsPerSample = bits;
        page.photometric = PHOTOMETRIC_MINISBLACK; /* zero is black, blank is white */
        page.rowsPerStrip = 7;
        ASSERT_TRUE(codePage(&page));
        for (uint32_t orientation = 2; orientation <= 8; orientation++) {
            SCOPED_TRACE(std::to_string(bits) + "-bit orientation " + std::to_string(orientation));
            TempFile wholeFile, damagedFile;
            const std::vector<uint8_t> wholeBytes = pageFile(page, orientation);
            ASSERT_TRUE(wholeFile.write(wholeBytes));
            ASSERT_TRUE(damagedFile.write(damaged(page, wholeBytes, CUT_INSIDE_STRIP,
                                                  kDelivered / page.rowsPerStrip, orientation)));
            /* Stored row i is view line i, or line height - 1 - i. */
            const bool columns = orientation >= 5;
            const bool reversed = orientation == 3 || orientation == 4 || orientation == 6 ||
                                  orientation == 7;
            const int lines = (int)page.height;
            const int from = reversed ? 0 : kDelivered;
            const int to = reversed ? lines - kDelivered : lines;
            const std::string warning =
                !columns && !reversed
                    ? "page damaged from row " + std::to_string(from) +
                          " (FLT_READ_FAILED): rows after it are blank"
                    : std::string("page damaged (FLT_READ_FAILED): ") + (columns ? "columns " : "rows ") +
                          std::to_string(from) + " to " + std::to_string(to - 1) + " are blank";

            TempFile wholePng(".png"), roomyPng(".png"), lowPng(".png");
            ASSERT_EQ(
                runVxtiff("load " + shellQuoted(wholeFile.path) + " " + shellQuoted(wholePng.path))
                    .status,
                0);
            CommandRun roomy = runVxtiff("load --partial " + shellQuoted(damagedFile.path) + " " +
                                         shellQuoted(roomyPng.path));
            CommandRun low =
                runVxtiff("load --partial --max-memory 256K " + shellQuoted(damagedFile.path) +
                          " " + shellQuoted(lowPng.path));
            EXPECT_EQ(roomy.status, 3);
            EXPECT_EQ(low.status, 3);
            EXPECT_EQ(roomy.err, "vxtiff: warning: " + damagedFile.path + ": " + warning + "\n");
            EXPECT_EQ(low.err, roomy.err);
            EXPECT_TRUE(readFileBytes(lowPng.path) == readFileBytes(roomyPng.path));
            int differing = 0;
            expectDamagedPage(wholePng.path, lowPng.path, columns, from, from, to, &differing);
        }
    }
}

/* A clip of a damaged page is that rectangle of the whole damaged page,
 * whichever way the page is turned (cut at the page's edges).  The clip
 * holds damaged and decoded rows of every page; on the 1-bit pages it puts
 * the edges of the blank columns off byte boundaries of the PNG's rows. */
TEST(PartialLoad, AClipIsCutFromTheDamagedPage) {
    for (uint32_t bits : {8u, 1u}) {
        for (uint32_t orientation = 1; orientation <= 8; orientation++) {
            SCOPED_TRACE(std::to_string(bits) + "-bit orientation " + std::to_string(orientation));
            DamageCase uncompressed = kCases[0];
            uncompressed.bitsPerSample = bits;
            CodedPage page = pageFor(uncompressed);
            /* BlackIsZero: the rows never delivered read back as black, so
             * only the blanking makes them white. */
            page.photometric = PHOTOMETRIC_MINISBLACK;
            ASSERT_TRUE(codePage(&page));
            TempFile file, whole(".png"), clipped(".png");
            const size_t cutStrip = bits == 1 ? 3 : 2;
            ASSERT_TRUE(file.write(damaged(page, pageFile(page, orientation), CUT_INSIDE_STRIP, cutStrip,
                                           orientation)));
            ASSERT_EQ(runVxtiff("load --partial " + shellQuoted(file.path) + " " +
                                shellQuoted(whole.path))
                          .status,
                      3);
            const int x0 = 5, y0 = 5;
            ASSERT_EQ(runVxtiff("load --partial --clip 5,5,37,22 " + shellQuoted(file.path) + " " +
                                shellQuoted(clipped.path))
                          .status,
                      3);
            GreyPng all, part;
            ASSERT_TRUE(readGreyPng(whole.path, &all));
            ASSERT_TRUE(readGreyPng(clipped.path, &part));
            const int w = all.width - x0 < 37 ? all.width - x0 : 37;
            const int h = all.height - y0 < 22 ? all.height - y0 : 22;
            ASSERT_EQ(part.width, w);
            ASSERT_EQ(part.height, h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    ASSERT_EQ(part.at(x, y), all.at(x0 + x, y0 + y)) << "x " << x << " y " << y;
        }
    }
}

/* A page the filter delivers nothing of still fails, --partial or not. */
TEST(PartialLoad, APageWithNoRowDecodedStillFails) {
    for (uint32_t orientation : {1u, 6u}) {
        SCOPED_TRACE(orientation);
        CodedPage page = pageFor(kCases[0]);
        ASSERT_TRUE(codePage(&page));
        TempFile file;
        ASSERT_TRUE(file.write(damaged(page, pageFile(page, orientation), CUT_INSIDE_STRIP, 0, orientation)));
        TempFile png(".png");
        unlink(png.path.c_str());
        CommandRun r =
            runVxtiff("load --partial " + shellQuoted(file.path) + " " + shellQuoted(png.path));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("vxtiff: " + file.path + ": ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(access(png.path.c_str(), F_OK), 0);
    }
}

}  // namespace
