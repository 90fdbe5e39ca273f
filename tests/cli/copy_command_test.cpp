/* vxtiff copy, split and join: one-strip pages of every streamed kind keep
 * their coded strip byte for byte, the others come out re-saved; every copy
 * decodes in libtiff to the source's pixels; appends keep the old pages;
 * split then join gives the pages back. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace
{

// VX_SOURCE_DIR comes from the build as a string literal. The split and join test counts on
// exactly two pages here: one page each from two written files plus these makes the four it
// expects.
const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

// A recipe for one test page: writePage turns it into a file, and the tests read `name` and
// `streamed` to know what to expect. The rows of kPages fill it by position, so a field added or
// moved here has to be added or moved in every row.
struct Page {
    const char* name;
    int compression;
    int bits; /* per sample */
    int samples;
    int photometric;
    // Only the value 2 makes writePage set the tag; with 1 the tag is not set at all.
    int fillOrder;
    // Bits of the Group 3 options tag: 1 asks for two-dimensional coding, 4 for fill bits before
    // the end-of-line codes. It is written for COMPRESSION_CCITTFAX3 alone and ignored in the
    // other rows.
    int t4Options;
    // 1 means no predictor and leaves the tag out; 2 is horizontal differencing.
    int predictor;
    int orientation;
    int rowsPerStrip; /* 0: one strip */
    // Laid out in 16 by 16 tiles instead of strips; writePage then takes the page to be 8-bit with
    // one sample per pixel and does not look at `rowsPerStrip`.
    bool tiled;
    // The route copy has to report for the page. When true, the coded strip must also come out
    // byte for byte the same.
    bool streamed;
};

// Tests pick rows by index: 0 (uncompressed), 6 (2-D Group 3), 8 (Group 4), 10 (grey LZW) and 13
// (palette LZW). Add new rows at the end, or those indexes will point at other pages. The rows
// expected not to stream are uncompressed, MH with reversed bit order, Group 3 with fill bits, a
// predictor, a turned orientation, several strips, and tiles.
const Page kPages[] = {
    {"bilevel_none", COMPRESSION_NONE, 1, 1, PHOTOMETRIC_MINISWHITE, 1, 0, 1, 1, 0, false, false},
    {"bilevel_packbits", COMPRESSION_PACKBITS, 1, 1, PHOTOMETRIC_MINISBLACK, 1, 0, 1, 1, 0, false,
     true},
    {"bilevel_lzw", COMPRESSION_LZW, 1, 1, PHOTOMETRIC_MINISWHITE, 1, 0, 1, 1, 0, false, true},
    {"mh", COMPRESSION_CCITTRLE, 1, 1, PHOTOMETRIC_MINISWHITE, 1, 0, 1, 1, 0, false, true},
    {"mh_lsb_first", COMPRESSION_CCITTRLE, 1, 1, PHOTOMETRIC_MINISWHITE, 2, 0, 1, 1, 0, false,
     false},
    {"g3_1d", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE, 1, 0, 1, 1, 0, false, true},
    {"g3_2d_lsb_first", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE, 2, 1, 1, 1, 0, false,
     true},
    {"g3_fill_bits", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE, 1, 4, 1, 1, 0, false,
     false},
    {"g4", COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE, 1, 0, 1, 1, 0, false, true},
    {"g4_lsb_first", COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE, 2, 0, 1, 1, 0, false,
     true},
    {"grey_lzw", COMPRESSION_LZW, 8, 1, PHOTOMETRIC_MINISBLACK, 1, 0, 1, 1, 0, false, true},
    {"grey_white_is_zero_packbits", COMPRESSION_PACKBITS, 8, 1, PHOTOMETRIC_MINISWHITE, 1, 0, 1, 1,
     0, false, true},
    {"grey4_lzw", COMPRESSION_LZW, 4, 1, PHOTOMETRIC_MINISBLACK, 1, 0, 1, 1, 0, false, true},
    {"palette_lzw", COMPRESSION_LZW, 8, 1, PHOTOMETRIC_PALETTE, 1, 0, 1, 1, 0, false, true},
    {"palette_packbits", COMPRESSION_PACKBITS, 8, 1, PHOTOMETRIC_PALETTE, 1, 0, 1, 1, 0, false,
     true},
    {"rgb_lzw", COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, 1, 0, 1, 1, 0, false, true},
    {"rgb_lzw_predictor", COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, 1, 0, 2, 1, 0, false, false},
    {"grey_lzw_oriented", COMPRESSION_LZW, 8, 1, PHOTOMETRIC_MINISBLACK, 1, 0, 1, 3, 0, false,
     false},
    {"grey_lzw_strips", COMPRESSION_LZW, 8, 1, PHOTOMETRIC_MINISBLACK, 1, 0, 1, 1, 5, false, false},
    {"g4_strips", COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE, 1, 0, 1, 1, 4, false, false},
    {"grey_tiled", COMPRESSION_PACKBITS, 8, 1, PHOTOMETRIC_MINISBLACK, 1, 0, 1, 1, 0, true, false},
};

// 45 is a multiple of neither 8 nor 16, so packed rows end in padding bits (a 1-bit row is 6 bytes
// with 3 bits unused) and the last of three tiles across has 3 columns outside the page.
const int kWidth = 45;
const int kHeight = 32;

// Computes a sample from its position alone, so a page is the same on every run. The result always
// fits in `bits` bits, which the packing in writePage relies on, since it shifts without masking.
uint8_t sampleAt(int x, int y, int s, int bits)
{
    // Along a row this gives three pixels of 1, then six of 0, and the pattern moves by a step
    // every four rows, so fax coding sees both runs and changes between rows.
    if (bits == 1)
        return (uint8_t)(((x / 3 + y / 4 + s) % 3) == 0);
    // For 4 bits the values wrap at 16: x=44, y=31, s=0 gives 711 / 9 = 79, and 79 % 16 = 15.
    const int max = (1 << bits) - 1;
    return (uint8_t)(((x * 7 + y * 13 + s * 50) / 9) % (max + 1));
}

/* The page written by libtiff from samples made in code. */
bool writePage(const Page& p, const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    // Compression has to be set before the Group 3 options and the predictor below: libtiff knows
    // those two tags only once the codec that defines them is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    // The image below is packed high bit first for every page; with this tag libtiff itself
    // reverses the bits of the coded bytes as it writes them.
    if (p.fillOrder == 2)
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    if (p.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, p.t4Options);
    if (p.predictor != 1)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor);
    // libtiff reads 1 << BitsPerSample entries from each array, so 256 covers pages of up to 8
    // bits. Colour map entries are 16-bit: multiplying by 257 spreads 0..255 over the full range,
    // 255 * 257 being 65535.
    uint16_t red[256], green[256], blue[256];
    for (int c = 0; c < 256; c++) {
        red[c] = (uint16_t)(c * 257);
        green[c] = (uint16_t)((255 - c) * 257);
        blue[c] = (uint16_t)(((c * 5) & 255) * 257);
    }
    if (p.photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
    // Rows are rounded up to whole bytes: 45 pixels take 6 bytes at 1 bit, 23 at 4 bits and 135 as
    // 8-bit RGB.
    const int rowBytes = (kWidth * p.bits * p.samples + 7) / 8;
    // The zero fill matters: samples are ORed in below, and the padding bits at the end of a row
    // must stay 0.
    std::vector<uint8_t> image((size_t)rowBytes * kHeight, 0);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            for (int s = 0; s < p.samples; s++) {
                // Offset of the sample from the start of its row, in bits. At 4 bits, x=3 gives
                // bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half. x=2 gives bit 8: the same
                // byte, shift 4, the high half. At 8 bits the shift is always 0.
                const int bit = (x * p.samples + s) * p.bits;
                image[(size_t)y * rowBytes + bit / 8] |=
                    (uint8_t)(sampleAt(x, y, s, p.bits) << (8 - p.bits - bit % 8));
            }
    bool ok = true;
    if (p.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        // One byte per pixel, so a tiled row with another depth or more samples would need a
        // different size here and different indexing below.
        std::vector<uint8_t> tile(16 * 16);
        for (int ty = 0; ty < kHeight && ok; ty += 16)
            for (int tx = 0; tx < kWidth && ok; tx += 16) {
                // libtiff takes whole tiles, so positions beyond the page edge are filled with 0.
                // For tx=32 those are x=13 to 15 of the tile, columns 45 to 47.
                for (int y = 0; y < 16; y++)
                    for (int x = 0; x < 16; x++)
                        tile[y * 16 + x] = tx + x < kWidth && ty + y < kHeight
                                               ? image[(size_t)(ty + y) * rowBytes + tx + x]
                                               : 0;
                ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
            }
    } else {
        // 0 stands for the full height, which gives one strip. With 5 rows per strip the 32 rows
        // make seven strips, the last of 2 rows.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : kHeight);
        // Rows go in from top to bottom, as libtiff needs for compressed data; the first failed
        // write ends the loop and is what the function returns.
        for (int y = 0; y < kHeight && ok; y++)
            ok = TIFFWriteScanline(tif, image.data() + (size_t)y * rowBytes, y, 0) >= 0;
    }
    // Closing writes the pending data and the page's directory, so the file can be read only after
    // this.
    TIFFClose(tif);
    return ok;
}

/* Every page of a file as libtiff's RGBA reading (orientation applied). */
std::vector<std::vector<uint32_t>> pagesAsRgba(const std::string& path)
{
    std::vector<std::vector<uint32_t>> pages;
    // Both handlers are global to the process: once set here, libtiff stays silent for the later
    // tests as well.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return pages;
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // A page that cannot be read is kept as an empty vector, so the index in the result still
        // equals the page's place in the file. A file that does not open gives no pages at all.
        std::vector<uint32_t> rgba((size_t)w * h);
        if (w == 0 || h == 0 ||
            !TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
            rgba.clear();
        pages.push_back(rgba);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// The coded bytes of a page's only strip, as they lie in the file, without decoding. `page` counts
// from 0. The result is empty if the file does not open, the page is absent, it has more than one
// strip, or the read comes up short.
std::vector<uint8_t> rawStrip(const std::string& path, int page)
{
    std::vector<uint8_t> raw;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return raw;
    uint64_t* counts = nullptr;
    // The directory is selected first because the calls after it answer for the current page.
    // `counts` then points into memory that libtiff owns, so it is used before the file is closed
    // and is not freed here.
    if (TIFFSetDirectory(tif, (tdir_t)page) && TIFFNumberOfStrips(tif) == 1 &&
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        raw.resize((size_t)counts[0]);
        if (TIFFReadRawStrip(tif, 0, raw.data(), (tmsize_t)raw.size()) != (tmsize_t)raw.size())
            raw.clear();
    }
    TIFFClose(tif);
    return raw;
}

TEST(CopyCommand, StreamedPagesKeepTheirStripAndEveryCopyDecodesToTheSource)
{
    for (const Page& p : kPages) {
        SCOPED_TRACE(p.name);
        TempFile source, copy;
        ASSERT_TRUE(writePage(p, source.path));
        const std::vector<std::vector<uint32_t>> expected = pagesAsRgba(source.path);
        ASSERT_EQ(expected.size(), 1u);
        // Without this check, a source that libtiff cannot read would match a copy that it cannot
        // read either.
        ASSERT_FALSE(expected[0].empty());

        const CommandRun r = runVxtiff("copy '" + source.path + "' '" + copy.path + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(p.streamed ? ": page 1: streamed" : ": page 1: decoded and saved"),
                  std::string::npos)
            << r.out;
        // The bytes are compared for streamed pages only: a page decoded and saved again may be
        // coded differently, so just its pixels have to match.
        if (p.streamed) {
            EXPECT_EQ(rawStrip(copy.path, 0), rawStrip(source.path, 0));
        }
        EXPECT_EQ(pagesAsRgba(copy.path), expected);
    }
}

/* Pages other writers make: ImageMagick, Pillow and tifffile (OUT in the
 * command is the file it writes). */
const struct {
    const char* name;
    // Run by the shell with the first OUT replaced by the file's path, so the word must appear
    // exactly once, inside whatever quoting the command needs.
    const char* command;
    const char* route; /* what vxtiff copy prints for the page */
} kToolPages[] = {
    {"imagemagick_g4", "convert -size 45x32 pattern:checkerboard -monochrome -compress Group4 OUT",
     "streamed"},
    {"imagemagick_g3_fill_bits",
     "convert -size 45x32 pattern:checkerboard -monochrome -compress Fax OUT", "decoded and saved"},
    {"imagemagick_grey_lzw_predictor",
     "convert -size 45x32 gradient: -colorspace Gray -depth 8 -compress LZW OUT",
     "decoded and saved"},
    {"imagemagick_palette_packbits",
     "convert -size 45x32 plasma:fractal -colors 16 -type Palette -compress RLE OUT", "streamed"},
    {"pillow_g3",
     "/usr/bin/python3 -c \"from PIL import Image; im = Image.new('1', (45, 32)); "
     "[im.putpixel((x, y), (x // 3 + y // 4) % 3 == 0) for y in range(32) for x in range(45)]; "
     "im.save('OUT', compression='group3')\"",
     "streamed"},
    {"pillow_grey_lzw",
     "/usr/bin/python3 -c \"from PIL import Image; im = Image.linear_gradient('L').resize((45, "
     "32)); im.save('OUT', compression='tiff_lzw')\"",
     "streamed"},
    {"pillow_grey_packbits",
     "/usr/bin/python3 -c \"from PIL import Image; im = Image.linear_gradient('L').resize((45, "
     "32)); im.save('OUT', compression='packbits')\"",
     "streamed"},
    {"tifffile_grey_uncompressed",
     "/usr/bin/python3 -c \"import numpy, tifffile; tifffile.imwrite('OUT', (numpy.arange(1440)"
     ".reshape(32, 45) * 7 % 251).astype('uint8'))\"",
     "decoded and saved"},
};

TEST(CopyCommand, PagesOfOtherWritersCopyToTheirPixels)
{
    for (const auto& t : kToolPages) {
        SCOPED_TRACE(t.name);
        TempFile source, copy;
        std::string command = t.command;
        command.replace(command.find("OUT"), 3, source.path);
        // A failing command fails the test rather than skipping the row, so ImageMagick and the
        // Python modules must be installed. The tool's own messages are dropped.
        ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
        const auto expected = pagesAsRgba(source.path);
        ASSERT_EQ(expected.size(), 1u);
        const CommandRun r = runVxtiff("copy '" + source.path + "' '" + copy.path + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string(": page 1: ") + t.route), std::string::npos) << r.out;
        if (std::string(t.route) == "streamed") {
            EXPECT_EQ(rawStrip(copy.path, 0), rawStrip(source.path, 0));
        }
        EXPECT_EQ(pagesAsRgba(copy.path), expected);
    }
    /* Deflate: fltLoad does not decode it, so the page is skipped and, with
     * nothing to copy, no file is written. */
    TempFile deflate, copy;
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import numpy, tifffile; tifffile.imwrite('" +
                           deflate.path +
                           "', numpy.zeros((8, 8), 'uint8'), compression='zlib')\" 2>/dev/null")
                              .c_str()),
              0);
    // The path is cleared first, so any bytes found there afterwards could only come from this
    // copy.
    unlink(copy.path.c_str());
    const CommandRun r = runVxtiff("copy '" + deflate.path + "' '" + copy.path + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(": page 1: skipped"), std::string::npos) << r.out;
    EXPECT_TRUE(readFileBytes(copy.path).empty());
}

TEST(CopyCommand, PagesListAndAppendKeepTheOldPages)
{
    // tiffcp writes little-endian files with -L and big-endian ones with -B. Appending has to link
    // the new pages in the byte order the file already has.
    for (const char* order : {"-L", "-B"}) {
        SCOPED_TRACE(order);
        TempFile three, base, before;
        TempFile g4;
        ASSERT_TRUE(writePage(kPages[8], g4.path));
        ASSERT_TRUE(writePage(kPages[10], base.path));
        /* Three pages in the file's byte order: g4, grey, g4. */
        ASSERT_EQ(std::system(("tiffcp " + std::string(order) + " '" + g4.path + "' '" + base.path +
                               "' '" + g4.path + "' '" + three.path + "'")
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system(("tiffcp " + std::string(order) + " '" + base.path + "' '" +
                               before.path + "'")
                                  .c_str()),
                  0);
        // Taken before the append, to be compared byte by byte with the start of the grown file.
        const std::vector<uint8_t> old = readFileBytes(before.path);
        const CommandRun r =
            runVxtiff("copy '" + three.path + "' '" + before.path + "' --pages 3,1-2 --append");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> now = readFileBytes(before.path);
        ASSERT_GT(now.size(), old.size());
        size_t changed = 0;
        for (size_t i = 0; i < old.size(); i++)
            changed += old[i] != now[i];
        // The old last directory has to point to the first new one, and in a classic TIFF that
        // link is a four-byte offset. At most those four bytes may differ; the rest of the old
        // file must stay as it was.
        EXPECT_LE(changed, 4u);
        const auto source = pagesAsRgba(three.path);
        const auto result = pagesAsRgba(before.path);
        // One old page, then the three copied in the order of the list: `3,1-2` gives source pages
        // 3, 1 and 2, which are indexes 2, 0 and 1 below.
        ASSERT_EQ(result.size(), 4u);
        EXPECT_EQ(result[0], pagesAsRgba(base.path)[0]);
        EXPECT_EQ(result[1], source[2]);
        EXPECT_EQ(result[2], source[0]);
        EXPECT_EQ(result[3], source[1]);
    }
}

/* A page's text fields go with it on both routes (streamed and re-saved). */
TEST(CopyCommand, TextFieldsGoWithThePage)
{
    const struct {
        uint32_t tag;
        const char* text;
    } kFields[] = {{TIFFTAG_ARTIST, "A. Scanner"},
                   {TIFFTAG_COPYRIGHT, "(c) 2026 nobody"},
                   {TIFFTAG_IMAGEDESCRIPTION, "page one of the contract"},
                   {TIFFTAG_DATETIME, "2026:12:24 10:11:12"},
                   {TIFFTAG_MAKE, "Flatbed"}};
    for (int which : {8 /* g4: streamed */, 0 /* uncompressed: re-saved */}) {
        SCOPED_TRACE(kPages[which].name);
        TempFile in, out;
        ASSERT_TRUE(writePage(kPages[which], in.path));
        // tiffset adds the fields to the finished file, so writePage needs no knowledge of them.
        for (const auto& f : kFields)
            ASSERT_EQ(0, std::system(("tiffset -s " + std::to_string(f.tag) + " '" + f.text +
                                      "' '" + in.path + "'")
                                         .c_str()));
        const CommandRun r = runVxtiff("copy '" + in.path + "' '" + out.path + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        // Makes sure the row still takes the route it was picked for; otherwise both passes could
        // end up testing the same one.
        EXPECT_NE(r.out.find(kPages[which].streamed ? "streamed" : "decoded and saved"),
                  std::string::npos)
            << r.out;
        TIFF* tif = TIFFOpen(out.path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        for (const auto& f : kFields) {
            // The string belongs to libtiff and is valid only while the file is open, so it is
            // compared before TIFFClose.
            const char* text = nullptr;
            ASSERT_EQ(1, TIFFGetField(tif, f.tag, &text)) << f.tag;
            EXPECT_STREQ(f.text, text);
        }
        TIFFClose(tif);
        EXPECT_EQ(pagesAsRgba(out.path), pagesAsRgba(in.path));
    }
}

TEST(CopyCommand, BadUsageAndBadInputLeaveTheOutputAlone)
{
    TempFile source, out;
    ASSERT_TRUE(writePage(kPages[8], source.path));
    // These three bytes serve twice: they show whether the output was touched, and since they are
    // no TIFF, `copy OUT OUT2` uses them as its bad input.
    ASSERT_TRUE(writeFileBytes(out.path, {1, 2, 3}));
    // Status 2 is expected for a command line that is wrong in itself, 1 for one that is well
    // formed but cannot be carried out: page 2 of a one-page file, or an input that is no TIFF.
    const struct {
        const char* args;
        int status;
    } kCases[] = {
        {"copy", 2},
        {"copy IN", 2},
        {"copy IN OUT --pages 0", 2},
        {"copy IN OUT --pages 3-1", 2},
        {"copy IN OUT --pages 1,x", 2},
        {"copy IN OUT --bogus", 2},
        {"copy IN OUT --pages 2", 1},
        {"copy OUT OUT2", 1},
        {"split IN", 2},
        {"join OUT", 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        // Replaces the first occurrence of the word with the quoted path, and does nothing if the
        // word is not there.
        const auto put = [&](const std::string& word, const std::string& path) {
            const size_t at = args.find(word);
            if (at != std::string::npos)
                args.replace(at, word.size(), "'" + path + "'");
        };
        // OUT2 has to go before OUT, which would otherwise match its first three letters and leave
        // a stray 2 behind the path.
        put("OUT2", out.path + ".second");
        put("IN", source.path);
        put("OUT", out.path);
        const CommandRun r = runVxtiff(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(readFileBytes(out.path), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_NE(r.err.find("vxtiff: "), std::string::npos);
    }
}

TEST(CopyCommand, SplitThenJoinGivesThePagesBack)
{
    TempFile a, b, joined;
    ASSERT_TRUE(writePage(kPages[6], a.path));
    ASSERT_TRUE(writePage(kPages[13], b.path));
    TempFile multi;
    // The pages differ in kind on purpose: 2-D Group 3 with reversed bits, palette LZW, then the
    // two sample pages.
    ASSERT_EQ(std::system(("tiffcp '" + a.path + "' '" + b.path + "' '" + kTwoPages + "' '" +
                           multi.path + "'")
                              .c_str()),
              0);
    const auto original = pagesAsRgba(multi.path);
    ASSERT_EQ(original.size(), 4u);
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array and not
    // a string literal.
    char dirTemplate[] = "/tmp/vxtiff-split-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    CommandRun r = runVxtiff("split '" + multi.path + "' '" + dir + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string inputs;
    // split numbers its files from 1. The names are listed in page order because join keeps the
    // order of its arguments, with the output coming first.
    for (int p = 1; p <= 4; p++)
        inputs += " '" + dir + "/page-" + std::to_string(p) + ".tif'";
    r = runVxtiff("join '" + joined.path + "'" + inputs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pagesAsRgba(joined.path), original);
    for (int p = 1; p <= 4; p++)
        unlink((dir + "/page-" + std::to_string(p) + ".tif").c_str());
    // rmdir removes only an empty folder, hence the unlinking before it.
    rmdir(dir.c_str());
}

/* Pixels of a and b whose channels all differ by at most `tolerance`
 * (0 when the sizes differ). */
size_t pixelsWithin(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance)
{
    if (a.size() != b.size())
        return 0;
    size_t close = 0;
    for (size_t i = 0; i < a.size(); i++) {
        bool near = true;
        // Takes the four 8-bit channels of a pixel in turn, alpha included; one channel out of
        // range rules the pixel out.
        for (int shift = 0; shift < 32; shift += 8) {
            // Converted to int before subtracting, since an unsigned difference would wrap: 16
            // against 18 must give -2, not a huge number.
            const int d = (int)((a[i] >> shift) & 255) - (int)((b[i] >> shift) & 255);
            near = near && d <= tolerance && d >= -tolerance;
        }
        close += near;
    }
    return close;
}

/* Every multi-page corpus file: each page split into a file of its own
 * (none for a page the filter cannot decode) decodes as the original page,
 * and the join of the split files holds those pages in order. */
TEST(CopyCommand, SplitThenJoinOfEveryMultiPageCorpusFile)
{
    const std::string corpus = VX_CORPUS_DIR;
    for (const char* name : {"dscf0013.tif", "pc260001.tif", "text.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = corpus + "/" + name;
        const auto original = pagesAsRgba(path);
        ASSERT_FALSE(original.empty());
        char dirTemplate[] = "/tmp/vxtiff-split-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        const std::string dir = dirTemplate;
        CommandRun r = runVxtiff("split '" + path + "' '" + dir + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string inputs;
        std::vector<std::vector<uint32_t>> kept;
        std::vector<std::string> files;
        for (size_t p = 1; p <= original.size(); p++) {
            const std::string file = dir + "/page-" + std::to_string(p) + ".tif";
            struct stat st;
            // A missing file is accepted only if split reported that very page as skipped.
            if (stat(file.c_str(), &st) != 0) {
                EXPECT_NE(r.out.find("page " + std::to_string(p) + ": skipped"), std::string::npos);
                continue;
            }
            const auto page = pagesAsRgba(file);
            ASSERT_EQ(page.size(), 1u);
            /* The YCbCr pages (dscf0013) come out as the filter converts them,
             * which keeps within 3 of libtiff's conversion wherever libtiff
             * does not clamp red or blue: most pixels, not all. */
            const size_t n = original[p - 1].size();
            EXPECT_EQ(page[0].size(), n);
            // Pixels that are not identical must still be close: more than three quarters of them
            // within 3 in every channel, so more than 750 of 1000.
            if (page[0] != original[p - 1]) {
                EXPECT_GT(pixelsWithin(page[0], original[p - 1], 3), n * 3 / 4) << "page " << p;
            }
            // The split file's own pixels are kept, not the original's, so the joined file can be
            // compared exactly even where the colour conversion differs from libtiff's.
            kept.push_back(page[0]);
            files.push_back(file);
            inputs += " '" + file + "'";
        }
        // With no files, join would get only an output name, which is a usage error.
        ASSERT_FALSE(files.empty());
        TempFile joined;
        r = runVxtiff("join '" + joined.path + "'" + inputs);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(pagesAsRgba(joined.path), kept);
        for (const std::string& file : files)
            unlink(file.c_str());
        rmdir(dir.c_str());
    }
}

} // namespace
