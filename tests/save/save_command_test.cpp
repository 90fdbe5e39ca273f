/* vxtiff save IN OUT.tif: every compression and colour option of a sample
 * page read back by libtiff; impossible combinations refused with no
 * output and an appended-to file untouched. */
#include <glob.h>
#include <gtest/gtest.h>
#include <png.h>
#include <setjmp.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>

#include "tests/save/save_fixtures.h"
#include "tests/support/temp_file.h"
#include "tests/support/vxtiff_run.h"

namespace
{

// Runs the vxtiff program as a user would and judges it by exit status, error text and the files
// it leaves. Successful saves are read back with libtiff and compared with pixels taken from the
// input or computed here; refused ones must leave an existing file unchanged and create no new
// one. Inputs are the sample pages, a whole corpus directory, and PNG and TIFF pages written on
// the spot by writePlainPng and writeResavedPage. For the last of these, the same sample formulas
// feed both the page writer and the expected pixels.
const std::string kSample = std::string(VX_SOURCE_DIR) + "/samples/rgb-lzw.tif";
// Supplies the second page for the append test and serves as the existing file that refused
// appends must not change.
const std::string kTwoPages = std::string(VX_SOURCE_DIR) + "/samples/two-pages.tif";

// Counts the paths that begin with `prefix`; no match gives 0. Callers pass the output path plus a
// dot, so the output itself is not counted, only leftovers named after it. The prefix is a glob
// pattern, so wildcard characters in it would act as such.
size_t filesStartingWith(const std::string& prefix)
{
    glob_t g;
    size_t n = 0;
    if (glob((prefix + "*").c_str(), 0, nullptr, &g) == 0)
        n = g.gl_pathc;
    globfree(&g);
    return n;
}

TEST(SaveCommand, EveryCompressionAndColourFormReadsBackInLibtiff)
{
    const ReadBack input = libtiffReadPage(kSample, 1, KIND_COLOR);
    ASSERT_TRUE(input.ok);
    const struct {
        const char* options;
        int compression;
        int photometric;
        // The largest difference allowed per comparison. YCbCr gets 3 because converting there and
        // back rounds; CMYK gets 0 and must return the exact colours.
        int tolerance; /* -1: bilevel, pixels not compared */
    } kCases[] = {
        {"", COMPRESSION_NONE, PHOTOMETRIC_RGB, 0},
        {"--compression packbits", COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, 0},
        {"--compression lzw", COMPRESSION_LZW, PHOTOMETRIC_RGB, 0},
        {"--compression lzw --cmyk", COMPRESSION_LZW, PHOTOMETRIC_SEPARATED, 0},
        {"--compression packbits --ycbcr", COMPRESSION_PACKBITS, PHOTOMETRIC_YCBCR, 3},
        {"--compression mh", COMPRESSION_CCITTRLE, PHOTOMETRIC_MINISWHITE, -1},
        {"--compression g3 --fill-lsb", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, -1},
        {"--compression g3-2d", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, -1},
        {"--compression g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.options);
        TempFile out;
        // Every form also gets a comment and a private tag, so each is tried with extra directory
        // entries.
        const CommandRun run = runVxtiff("save '" + kSample + "' '" + out.path + "' " + c.options +
                                         " --comment Software=vxtiff --tag 40000:short=7,8");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(filesStartingWith(out.path + "."), 0u) << "no temporary file is left";
        const ReadBack page = libtiffReadPage(out.path, 1, KIND_COLOR);
        ASSERT_TRUE(page.ok) << page.error;
        EXPECT_EQ(page.compression, c.compression);
        EXPECT_EQ(page.photometric, c.photometric);
        if (c.tolerance >= 0) {
            // A YCbCr page is compared with input whose chroma has been averaged, since exact
            // source colours cannot be expected back from it.
            const std::vector<uint32_t> expected =
                c.photometric == PHOTOMETRIC_YCBCR
                    ? chromaAveraged(input.pixels, input.width, input.height)
                    : input.pixels;
            EXPECT_EQ(comparePixels(expected, page.pixels, input.width, KIND_COLOR, c.tolerance),
                      "");
        }
        TIFF* tif = TIFFOpen(out.path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // Stays null when the tag is missing and is then compared as an empty string. libtiff owns
        // the text, so it has to be read before TIFFClose.
        char* software = nullptr;
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &software), 1);
        EXPECT_STREQ(software ? software : "", "vxtiff");
        TIFFClose(tif);
    }
}

TEST(SaveCommand, AppendAddsThePageAsked)
{
    TempFile out;
    // Works on a copy, so the sample in the source tree is never appended to.
    ASSERT_TRUE(writeFileBytes(out.path, readFileBytes(kSample)));
    const CommandRun run =
        runVxtiff("save '" + kTwoPages + "' '" + out.path + "' --page 2 --append");
    ASSERT_EQ(run.status, 0) << run.err;
    const ReadBack added = libtiffReadPage(out.path, 2, KIND_COLOR);
    const ReadBack source = libtiffReadPage(kTwoPages, 2, KIND_COLOR);
    ASSERT_TRUE(added.ok && source.ok);
    EXPECT_EQ(added.pages, 2);
    EXPECT_EQ(comparePixels(source.pixels, added.pixels, source.width, KIND_COLOR, 0), "");
}

/* A TIFF page's text fields are kept; --comment replaces the one it names. */
TEST(SaveCommand, TextFieldsOfATiffPageAreKept)
{
    TempFile in(".tif"), out(".tif");
    ASSERT_TRUE(writeFileBytes(in.path, readFileBytes(kSample)));
    // tiffset edits its file in place, hence the copy. Tag 315 is Artist and 270 is
    // ImageDescription; the command below replaces the first and does not mention the second.
    ASSERT_EQ(0, std::system(("tiffset -s 315 'A. Photographer' '" + in.path + "' && tiffset -s 270 "
                              "'the harbour at dawn' '" + in.path + "'")
                                 .c_str()));
    const CommandRun run = runVxtiff("save '" + in.path + "' '" + out.path +
                                     "' --compression packbits --comment artist=Someone");
    ASSERT_EQ(run.status, 0) << run.err;
    TIFF* tif = TIFFOpen(out.path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // Both strings belong to the open TIFF and are compared before it is closed.
    const char* artist = nullptr;
    const char* description = nullptr;
    EXPECT_EQ(1, TIFFGetField(tif, TIFFTAG_ARTIST, &artist));
    EXPECT_EQ(1, TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description));
    EXPECT_STREQ("Someone", artist);
    EXPECT_STREQ("the harbour at dawn", description);
    TIFFClose(tif);
}

TEST(SaveCommand, ImpossibleCombinationsWriteNothing)
{
    const struct {
        const char* options;
        // Status 1 is for options that are valid alone but do not fit together or the chosen
        // compression; status 2 is for a value that is not accepted at all, such as an unknown
        // compression name.
        int status;
        // Text that must occur in the message, so that a refusal for some other reason does not
        // pass.
        const char* named;
    } kCases[] = {
        {"--cmyk --ycbcr", 1, "--cmyk and --ycbcr"},
        {"--compression g4 --cmyk", 1, "bilevel"},
        {"--fill-lsb", 1, "--fill-lsb"},
        {"--compression zip", 2, "unknown compression"},
        {"--tag 305:ascii=x", 2, "private tag"},
        {"--comment Nobody=x", 2, "--comment"},
    };
    // Each case runs against no output file and against an existing one. The first must still be
    // absent afterwards, the second identical byte for byte.
    for (bool append : {false, true}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.options) + (append ? " --append" : ""));
            TempFile out;
            std::vector<uint8_t> before;
            if (append) {
                before = readFileBytes(kTwoPages);
                ASSERT_TRUE(writeFileBytes(out.path, before));
            }
            const CommandRun run = runVxtiff("save '" + kSample + "' '" + out.path + "' " +
                                             c.options + (append ? " --append" : ""));
            EXPECT_EQ(run.status, c.status);
            EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
            // One newline means one line of error text: no usage listing and no second message.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
            if (append) {
                EXPECT_EQ(readFileBytes(out.path), before);
            } else {
                EXPECT_NE(access(out.path.c_str(), F_OK), 0);
            }
            EXPECT_EQ(filesStartingWith(out.path + "."), 0u);
        }
    }
}

} // namespace

namespace
{

/* Every corpus page the filter loads, in every form `vxtiff save` makes of
 * it: saved, or refused in one line naming why; libtiff reads every file
 * saved. */
TEST(SaveCommand, EveryLoadableCorpusPageSavesInEveryForm)
{
    const char* kForms[] = {"",
                            "--compression lzw",
                            "--compression packbits",
                            "--compression lzw --cmyk",
                            "--compression packbits --ycbcr",
                            "--compression mh",
                            "--compression g3",
                            "--compression g3-2d",
                            "--compression g4",
                            "--exif",
                            "--exif --ycbcr"};
    glob_t g;
    // glob returns 0 only if something matched, so a missing or empty corpus fails here instead of
    // passing with nothing tested.
    ASSERT_EQ(glob((std::string(VX_CORPUS_DIR) + "/*.tif").c_str(), 0, nullptr, &g), 0);
    int saved = 0;
    for (size_t i = 0; i < g.gl_pathc; i++) {
        const std::string input = g.gl_pathv[i];
        for (const char* form : kForms) {
            SCOPED_TRACE(input + " " + form);
            TempFile out;
            const CommandRun run = runVxtiff("save '" + input + "' '" + out.path + "' " + form);
            // A refusal is acceptable here, but only with status 1 and a single line. A crash or a
            // usage error gives another status and fails.
            if (run.status != 0) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
                continue;
            }
            saved++;
            // Turns off libtiff's error printing for the whole process. The return values are
            // still checked.
            TIFFSetErrorHandler(nullptr);
            TIFF* tif = TIFFOpen(out.path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            uint32_t w = 0, h = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
            // The cast makes the product 64 bits wide where size_t is; 70000 x 70000 pixels would
            // overflow 32 bits.
            std::vector<uint32_t> rgba((size_t)w * h);
            EXPECT_EQ(TIFFReadRGBAImage(tif, w, h, rgba.data(), 0), 1);
            TIFFClose(tif);
        }
    }
    globfree(&g);
    // Guards against a run in which nearly everything is refused. It counts saved files, not
    // pages: with 11 forms for each input, more than 100 needs at least 10 inputs that save.
    EXPECT_GT(saved, 100);
}

} // namespace

namespace
{

/* A PNG written with libpng's own calls and no gAMA or sRGB chunk, as
 * `vxtiff load` and most tools write them: `samples` row by row, 16-bit
 * samples given as their value. */
bool writePlainPng(const std::string& path, int width, int height, int colourType, int depth,
                   const std::vector<uint16_t>& samples)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any later libpng call
    // ends in the cleanup below. The jump buffer is touched only once both structures exist.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, depth, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Samples per row, that is width times channels, worked out from the data because the channel
    // count is not passed. `samples` must hold exactly `height` full rows.
    const size_t perRow = samples.size() / (size_t)height;
    std::vector<uint8_t> row(perRow * (size_t)(depth / 8));
    for (int y = 0; y < height; y++) {
        for (size_t i = 0; i < perRow; i++) {
            const uint16_t v = samples[(size_t)y * perRow + i];
            // PNG stores 16-bit samples high byte first, so 0x3A00 becomes 3A 00 whatever the
            // host's byte order. Any other depth is written as one byte per sample, so only 8 and
            // 16 fit here.
            if (depth == 16) {
                row[2 * i] = (uint8_t)(v >> 8);
                row[2 * i + 1] = (uint8_t)v;
            } else {
                row[i] = (uint8_t)v;
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only now, so a failed close counts as a failed write.
    return fclose(f) == 0;
}

/* A PNG keeps its levels: 16-bit samples are their top 8 bits (libpng's
 * simplified reader would take a 16-bit file without gAMA as linear light
 * and gamma-encode it, 0x3A00 becoming 0x9D), and grey with alpha keeps the
 * alpha (an RGBA page) instead of being composited onto black. */
TEST(SaveCommand, PngLevelsAndAlphaAreKept)
{
    // The values include both ends of the range, samples with equal bytes, and two whose low byte
    // is 00 or FF. The alpha runs through the same list in reverse.
    const std::vector<uint16_t> kLevels = {0x0000, 0x0303, 0x3A00, 0x80FF, 0xC8C8, 0xFFFF};
    struct Case {
        const char* name;
        int colourType, depth, channels;
    } kCases[] = {
        {"16-bit grey", PNG_COLOR_TYPE_GRAY, 16, 1},
        {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16, 3},
        {"16-bit RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4},
        {"16-bit grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2},
        {"8-bit grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
    };
    const int width = (int)kLevels.size();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        /* Pixel x: every colour sample kLevels[x]; alpha the levels backwards. */
        std::vector<uint16_t> samples;
        std::vector<uint32_t> expected;
        for (int x = 0; x < width; x++) {
            // Pixel 2 has level 0x3A00 and alpha kLevels[3] = 0x80FF; with alpha present it is
            // expected as 0x803A3A3A at either depth.
            uint16_t level = kLevels[(size_t)x], alpha = kLevels[(size_t)(width - 1 - x)];
            if (c.depth == 8) {
                level >>= 8;
                alpha >>= 8;
            }
            const bool hasAlpha = c.channels == 2 || c.channels == 4;
            // Alpha is the last channel in both PNG layouts that have one; each sample before it
            // gets the same level, so RGB pixels are grey too.
            for (int s = 0; s < c.channels; s++)
                samples.push_back(hasAlpha && s == c.channels - 1 ? alpha : level);
            // At depth 8 the level was already shifted when the samples were built, so shifting
            // again would turn it into 0.
            const uint32_t v = c.depth == 16 ? level >> 8 : level;
            const uint32_t a = hasAlpha ? (c.depth == 16 ? alpha >> 8 : alpha) : 255;
            expected.push_back(v | v << 8 | v << 16 | a << 24);
        }
        TempFile png(".png"), out(".tif");
        ASSERT_TRUE(writePlainPng(png.path, width, 1, c.colourType, c.depth, samples));
        const CommandRun run = runVxtiff("save '" + png.path + "' '" + out.path + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        const ReadBack page = libtiffReadPage(out.path, 1, KIND_COLOR);
        ASSERT_TRUE(page.ok) << page.error;
        /* libpng rounds 16 bits to 8 where the top byte truncates */
        EXPECT_EQ(comparePixels(expected, page.pixels, width, KIND_COLOR, 1), "");
    }
}

} // namespace

namespace
{

/* The pages fltSave has no form of its own for. */
enum ResavedKind { WHITE_IS_ZERO_16, TWO_COLOUR_1_BIT, RGB_2_BITS, ASSOCIATED_ALPHA };

/* Sample c (3: the alpha) of pixel x of row y of the page with associated
 * alpha: colour stored multiplied by the alpha. */
uint32_t associatedSample(uint32_t x, uint32_t y, uint32_t c)
{
    // The integer division loses precision: at x = 0, y = 0 the alpha is 20, and colour 1 is 20 *
    // 50 / 255 = 3. Dividing back gives 38 and not 50, which is why the test derives its expected
    // colours from the stored samples.
    const uint32_t alpha = (x * 37 + y * 11 + 20) % 256;
    return c == 3 ? alpha : alpha * ((x * 13 + c * 50 + y * 7) % 256) / 255;
}

/* Sample i of row y of the pages of 1 and 2 bits per sample. */
uint32_t resavedSample(uint32_t i, uint32_t y, uint32_t bits)
{
    // At 1 bit every third sample is set; at 2 bits the values run from 0 to 3. Here i counts
    // samples and not pixels, so in the RGB page pixel x starts at 3 * x.
    return bits == 1 ? ((i + y) % 3 == 0 ? 1u : 0u) : (i * 7 + y) % 4;
}

/* One page of 13 x 3 pixels written by libtiff: 16-bit WhiteIsZero grey,
 * 1-bit palette of two colours (red for 0, blue for 1), or RGB of 2 bits
 * per sample. */
bool writeResavedPage(const std::string& path, ResavedKind kind)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const uint32_t w = 13, h = 3;
    // These two numbers steer the row loop below: 16 and 8 bits have their own branches, and 1 and
    // 2 bits share the packing code.
    const uint16_t bits = kind == WHITE_IS_ZERO_16   ? 16
                          : kind == TWO_COLOUR_1_BIT ? 1
                          : kind == ASSOCIATED_ALPHA ? 8
                                                     : 2;
    const uint16_t samples = kind == RGB_2_BITS ? 3 : kind == ASSOCIATED_ALPHA ? 4 : 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind == WHITE_IS_ZERO_16   ? PHOTOMETRIC_MINISWHITE
                                           : kind == TWO_COLOUR_1_BIT ? PHOTOMETRIC_PALETTE
                                                                      : PHOTOMETRIC_RGB);
    if (kind == ASSOCIATED_ALPHA) {
        // Declares the fourth sample as alpha already multiplied into the colour. Without this the
        // page would not say how to read it.
        const uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    if (kind == TWO_COLOUR_1_BIT) {
        // Colour map entries are 16 bits wide, so full intensity is 65535. Index 0 takes the first
        // column (red) and index 1 the second (blue).
        uint16_t red[2] = {65535, 0}, green[2] = {0, 0}, blue[2] = {0, 65535};
        TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
    }
    for (uint32_t y = 0; y < h; y++) {
        // Rounds up to whole bytes: 13 one-bit samples need 2 bytes, 39 two-bit samples (78 bits)
        // need 10. The zero fill matters because the packing below only sets bits.
        std::vector<uint8_t> row((w * samples * bits + 7) / 8, 0);
        for (uint32_t i = 0; i < w * samples; i++) {
            if (bits == 16) {
                // The largest level is 12 * 5000 + 2 * 300 = 60600, so nothing wraps. It is copied
                // in host order, as libtiff expects of rows handed to it.
                const uint16_t level = (uint16_t)(i * 5000 + y * 300);
                memcpy(&row[2 * i], &level, 2);
                continue;
            }
            if (bits == 8) {
                row[i] = (uint8_t)associatedSample(i / 4, y, i % 4);
                continue;
            }
            const uint32_t v = resavedSample(i, y, bits);
            // Packs from the high bit down, as TIFF's default fill order wants. Sample 5 of 2 bits
            // covers bits 10 and 11 of the row, which are masks 0x20 and 0x10 in byte 1.
            for (uint32_t b = 0; b < bits; b++)
                if ((v >> (bits - 1 - b)) & 1)
                    row[(i * bits + b) / 8] |= (uint8_t)(0x80 >> ((i * bits + b) % 8));
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    return true;
}

/* save, copy and convert --to tiff decode a page and save it again: what
 * libtiff shows of the page written is what it shows of the page read,
 * where fltSave's own forms say less (16-bit grey is saved BlackIsZero, a
 * 1-bit page black and white, 3 to 8 bits per pixel as palette indices). */
TEST(SaveCommand, ResavedPagesShowWhatTheyShowed)
{
    const char* kNames[] = {"16-bit WhiteIsZero", "two-colour 1-bit", "2-bit RGB",
                            "associated alpha"};
    for (ResavedKind kind : {WHITE_IS_ZERO_16, TWO_COLOUR_1_BIT, RGB_2_BITS, ASSOCIATED_ALPHA}) {
        TempFile in(".tif");
        ASSERT_TRUE(writeResavedPage(in.path, kind));
        /* libtiff's RGBA reading has no 2-bit RGB: its samples scaled here. */
        ReadBack source;
        if (kind == RGB_2_BITS) {
            source.width = 13;
            for (uint32_t y = 0; y < 3; y++)
                for (uint32_t x = 0; x < 13; x++) {
                    // Starts opaque, then adds each sample times 85, which spreads 0 to 3 over 0
                    // to 255. Pixel 1 of row 0 has samples 1, 0 and 3, giving 85, 0 and 255, or
                    // 0xFFFF0055.
                    uint32_t p = 0xFF000000u;
                    for (uint32_t c = 0; c < 3; c++)
                        p |= resavedSample(3 * x + c, y, 2) * 85 << (8 * c);
                    source.pixels.push_back(p);
                }
        } else if (kind == ASSOCIATED_ALPHA) {
            /* Saved with straight (unassociated) alpha: the colour divided by it. */
            source.width = 13;
            for (uint32_t y = 0; y < 3; y++)
                for (uint32_t x = 0; x < 13; x++) {
                    const uint32_t alpha = associatedSample(x, y, 3);
                    uint32_t p = alpha << 24;
                    // The test on alpha avoids dividing by zero; a fully transparent pixel would
                    // stay 0.
                    for (uint32_t c = 0; c < 3 && alpha > 0; c++) {
                        const double straight = associatedSample(x, y, c) * 255.0 / alpha;
                        // Adding 0.5 rounds to nearest: a stored 3 under alpha 20 gives 38.25 and
                        // becomes 38. The cap keeps the result within its 8 bits, so it cannot
                        // spill into the next channel.
                        p |= (uint32_t)std::min(255.0, straight + 0.5) << (8 * c);
                    }
                    source.pixels.push_back(p);
                }
        } else {
            // For the other two kinds, libtiff's own view of the input is the reference, so both
            // sides go through the same reader.
            source = libtiffReadPage(in.path, 1, KIND_COLOR);
            ASSERT_TRUE(source.ok) << source.error;
        }
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/vxtiff-resaved-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string outDir = dir;
        // convert is given a directory and not a file name; its result is looked for there under
        // the input's own name.
        const std::string base = in.path.substr(in.path.rfind('/') + 1);
        const struct {
            std::string args, output;
        } kCommands[] = {
            {"save '" + in.path + "' '" + outDir + "/saved.tif'", outDir + "/saved.tif"},
            {"copy '" + in.path + "' '" + outDir + "/copied.tif'", outDir + "/copied.tif"},
            {"convert --to tiff --jobs 1 --out '" + outDir + "' '" + in.path + "'",
             outDir + "/" + base},
        };
        for (const auto& c : kCommands) {
            SCOPED_TRACE(std::string(kNames[kind]) + ": " + c.args);
            const CommandRun run = runVxtiff(c.args);
            ASSERT_EQ(run.status, 0) << run.err;
            const ReadBack page = libtiffReadPage(c.output, 1, KIND_COLOR);
            ASSERT_TRUE(page.ok) << page.error;
            // The division is rounded once by the program and once here, so associated alpha may
            // differ by 1. The other kinds must match exactly.
            EXPECT_EQ(comparePixels(source.pixels, page.pixels, source.width, KIND_COLOR,
                                    kind == ASSOCIATED_ALPHA ? 1 : 0),
                      "");
            if (kind == ASSOCIATED_ALPHA) {
                // The colours were divided by the alpha, so the saved page has to be labelled as
                // unassociated; with the old label a reader would take them as still multiplied.
                EXPECT_EQ(page.extraSample, EXTRASAMPLE_UNASSALPHA);
            }
            // Each output is removed once checked, because rmdir below works only on an empty
            // directory.
            unlink(c.output.c_str());
        }
        rmdir(dir);
    }
}

} // namespace
