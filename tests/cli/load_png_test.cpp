/* vxtiff load FILE OUT.png: the PNG, read back with libpng, holds the pixels
 * the oracle gets from libtiff; bad input gives exit status 1, one line on
 * stderr and no OUT.png. */
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/filter_info.h"
#include "tests/support/oracle_page.h"
#include "tests/support/png_read.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/vxtiff_run.h"

namespace {

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

/* Files whose names start with `prefix` (the command's temporary names). */
size_t filesStartingWith(const std::string& prefix) {
    // The prefix becomes part of a glob pattern, so it must hold no wildcard characters itself.
    // When nothing matches, glob returns non-zero and the count stays 0.
    glob_t g;
    size_t n = 0;
    if (glob((prefix + "*").c_str(), 0, nullptr, &g) == 0) n = g.gl_pathc;
    globfree(&g);
    return n;
}

/* A PNG as RGBA samples (8 or 16 bits each), palettes and low grey depths
 * expanded by libpng. */
struct PngPixels {
    // The depth is bits per sample and rgba holds four samples per pixel, row by row from the top
    // of the PNG. The resolutions stay 0 when the PNG gives none in metres.
    int width = 0, height = 0, depth = 0;
    bool grey = false, alpha = false, palette = false;
    std::vector<uint16_t> rgba;
    uint32_t xPerMetre = 0, yPerMetre = 0;
};

bool readRgba(const std::string& path, PngPixels* out) {
    PngImage png;
    if (!readPng(path, &png, /*expand=*/true))
        return false;
    // The three flags come from the colour type and not from the channel count, because
    // checkRoundTrip has to tell a palette PNG from an RGB one after both were expanded to colour
    // samples. The palette type has the colour bit set, so a palette PNG never counts as grey.
    out->palette = png.colourType == PNG_COLOR_TYPE_PALETTE;
    out->grey = (png.colourType & PNG_COLOR_MASK_COLOR) == 0;
    out->alpha = (png.colourType & PNG_COLOR_MASK_ALPHA) != 0;
    if (png.hasPhys && png.physUnit == PNG_RESOLUTION_METER) {
        out->xPerMetre = png.xPerUnit;
        out->yPerMetre = png.yPerUnit;
    }
    out->width = png.width;
    out->height = png.height;
    out->depth = png.bitDepth;
    const int channels = png.channels;
    out->rgba.assign((size_t)out->width * out->height * 4, 0);
    for (int y = 0; y < out->height; y++)
        for (int x = 0; x < out->width; x++) {
            uint16_t v[4] = {0, 0, 0, 0};
            // Channels the PNG doesn't have stay 0 in v and are filled in below.
            for (int c = 0; c < channels && c < 4; c++)
                v[c] = (uint16_t)pngSample(png, x, y, c);
            uint16_t* o = &out->rgba[((size_t)y * out->width + x) * 4];
            // Full opacity is the largest sample of the depth, so an image without alpha compares
            // equal to an expected one at either depth.
            uint16_t opaque = out->depth == 16 ? 0xFFFF : 0xFF;
            // One or two channels mean grey, with the second one as alpha. Grey is copied to all
            // three colours so that comparePng needs no case of its own for it.
            if (channels <= 2) {
                o[0] = o[1] = o[2] = v[0];
                o[3] = channels == 2 ? v[1] : opaque;
            } else {
                o[0] = v[0]; o[1] = v[1]; o[2] = v[2];
                o[3] = channels == 4 ? v[3] : opaque;
            }
        }
    return true;
}

// Stretches a value of the given number of bits to 0..255, rounded to nearest by adding half the
// divisor first. For 5 bits, 16 gives (4080 + 15) / 31 = 132, where plain division would give 131;
// 31 gives exactly 255.
uint16_t scale(uint32_t v, int bits) { return (uint16_t)((v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1)); }

/* What libtiff says the samples mean beyond the delivered values. */
struct SampleMeaning {
    bool associatedAlpha = false;  /* ExtraSamples 1: colour premultiplied */
    bool whiteIsZero = false;      /* PhotometricInterpretation 0 */
};

// Reads the tags of the first page only, which is the page checkRoundTrip loads. A file libtiff
// can't open, or a tag that is absent, leaves the defaults at false.
SampleMeaning sampleMeaning(const std::string& path) {
    SampleMeaning m;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return m;
    uint16_t count = 0, photometric = 0;
    // libtiff owns the array this is pointed at, so it has to be read before TIFFClose.
    uint16_t* types = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) && count > 0)
        m.associatedAlpha = types[0] == EXTRASAMPLE_ASSOCALPHA;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        m.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    TIFFClose(tif);
    return m;
}

// Undoes premultiplied alpha. Colour 64 at alpha 128 gives 127.5, rounded to 128. A colour larger
// than its alpha, such as 200 at 100, would give 510 and is held at 255; alpha 0 gives 0, as there
// is nothing to divide by.
uint16_t straightColour(uint32_t colour, uint32_t alpha) {
    if (alpha == 0) return 0;
    long v = std::lround(colour * 255.0 / alpha);
    return (uint16_t)(v > 255 ? 255 : v);
}

/* What the PNG of an oracle image holds: display rows, the colour each
 * delivered value stands for (PNG alpha straight, 0 black in PNG grey). */
PngPixels expectedPng(const OracleImage& e, const SampleMeaning& meaning, bool keepOrientation,
                      int colorOrder, int x0, int y0, int w, int h) {
    PngPixels p;
    p.width = w;
    p.height = h;
    // A bottom-left view has its last display row first in memory, so rows are read backwards
    // unless the stored order was asked for.
    bool flip = e.viewLayout == VIEW_BOTTOM_LEFT && !keepOrientation;
    // Only grey deeper than 8 bits keeps 16-bit samples. Colour pages deeper than that pack
    // several channels into one value and come out with 8 bits each.
    bool sixteen = e.bitsPerPixel > 8 && colorOrder == PIXEL_GRAY;
    p.depth = sixteen ? 16 : 8;
    p.rgba.assign((size_t)w * h * 4, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The clip counts in display rows, so y0 is added before the flip. On a page 7 rows
            // high with y0 = 2, the first row wanted is 7 - 1 - 2 = 4 in memory.
            int sy = flip ? e.height - 1 - (y0 + y) : y0 + y;
            uint32_t v = e.pixels[(size_t)sy * e.width + x0 + x];
            uint16_t* o = &p.rgba[((size_t)y * w + x) * 4];
            o[3] = sixteen ? 0xFFFF : 0xFF;
            // Up to 8 bits the value is an index, and the palette already gives the colour it
            // stands for, so white-is-zero needs no step here.
            if (e.bitsPerPixel <= 8) {
                const PaletteEntry& c = e.palette[v];
                o[0] = c.red; o[1] = c.green; o[2] = c.blue;
            } else if (sixteen) {
                // Twelve bits are widened by repeating the top four below them: 0xABC becomes
                // 0xABCA, and 0xFFF reaches 0xFFFF, which a plain shift would miss. Depths over 16
                // keep their top 16 bits.
                uint32_t g = e.bitsPerPixel == 12 ? (v << 4 | v >> 8)
                             : e.bitsPerPixel == 16 ? v : v >> (e.bitsPerPixel - 16);
                // PNG grey has 0 as black, so a page where 0 is white is inverted.
                if (meaning.whiteIsZero) g = 0xFFFF - (g & 0xFFFF);
                o[0] = o[1] = o[2] = (uint16_t)g;
            } else if (e.bitsPerPixel == 12) {
                // Four bits per channel with red on top: 0xF80 gives 255, 136 and 0.
                o[0] = scale(v >> 8 & 15, 4); o[1] = scale(v >> 4 & 15, 4); o[2] = scale(v & 15, 4);
            } else if (e.bitsPerPixel == 16) {
                // Five bits per channel with red on top; the highest bit is left out.
                o[0] = scale(v >> 10 & 31, 5); o[1] = scale(v >> 5 & 31, 5); o[2] = scale(v & 31, 5);
            } else {
                // Here red is in the lowest byte, the other way round from the 12 and 16-bit
                // forms, and a 32-bit value has alpha in its top byte.
                o[0] = v & 0xFF; o[1] = v >> 8 & 0xFF; o[2] = v >> 16 & 0xFF;
                if (e.bitsPerPixel == 32) o[3] = v >> 24;
                // Has to come after o[3] is set, since the division uses the alpha of the same
                // pixel.
                if (e.bitsPerPixel == 32 && meaning.associatedAlpha)
                    for (int c = 0; c < 3; c++) o[c] = straightColour(o[c], o[3]);
            }
        }
    return p;
}

// Returns "" when the images agree, otherwise a message about the first sample that is too far
// off, which the caller's EXPECT_EQ then prints.
std::string comparePng(const PngPixels& want, const PngPixels& got, int tolerance,
                       int saturatedGreenTolerance) {
    char msg[200];
    // Equal sizes are settled first because the loop below indexes both images with one counter.
    if (want.width != got.width || want.height != got.height || want.depth != got.depth) {
        std::snprintf(msg, sizeof msg, "PNG %dx%d depth %d, expected %dx%d depth %d", got.width,
                      got.height, got.depth, want.width, want.height, want.depth);
        return msg;
    }
    for (size_t i = 0; i < want.rgba.size(); i++) {
        int d = (int)want.rgba[i] - (int)got.rgba[i];
        // Rounds i down to the first sample of its pixel, so green can be judged by the red and
        // blue expected beside it: i = 9 is green of the pixel that starts at 8.
        const uint16_t* px = &want.rgba[i / 4 * 4];
        bool saturated = px[0] == 0 || px[0] == 255 || px[2] == 0 || px[2] == 255;
        // Green gets the wider tolerance only where the expected red or blue is 0 or 255, and only
        // if it is in fact wider; the other channels keep the normal one.
        int allowed = i % 4 == 1 && saturated && saturatedGreenTolerance > tolerance
                          ? saturatedGreenTolerance
                          : tolerance;
        if (d > allowed || d < -allowed) {
            // From here px is the pixel's number, no longer the pointer. In an image 13 wide, i =
            // 57 is pixel 14, reported as (1,1) channel 1.
            size_t px = i / 4;
            std::snprintf(msg, sizeof msg, "pixel (%zu,%zu) channel %zu is %u, expected %u",
                          px % want.width, px / want.width, i % 4, got.rgba[i], want.rgba[i]);
            return msg;
        }
    }
    return "";
}

/* ---- generated pages ---- */

/* An 8-bit grey LZW page of 13 x 7 with the given Orientation. */
std::string writeOrientedPage(const std::string& path, int orientation) {
    // The sides differ in length and the two resolutions differ in value, so an exchange of the
    // axes shows up in the comparison.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 13);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 7);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    // Seven rows make strips of 3, 3 and 1, which puts a short last strip into the test.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    for (int y = 0; y < 7; y++) {
        uint8_t row[13];
        // Each step right adds 19 and each step down 31, modulo 256, so a mirrored or reversed
        // page doesn't match. The last sample is 228 + 186 = 414, stored as 158.
        for (int x = 0; x < 13; x++) row[x] = (uint8_t)(x * 19 + y * 31);
        TIFFWriteScanline(tif, row, y, 0);
    }
    // The page is complete on disk only after the close, so it has to happen before the command
    // reads the path.
    TIFFClose(tif);
    return path;
}

// What a case asks for is stated twice, as option text for the command and as flags and clip
// numbers for the expected image. The two must agree, or the test compares different pictures. The
// name is a bare pointer, so its string has to outlive the case.
struct PngCase {
    const char* name;
    std::string file;        /* corpus-relative, or a generated path */
    std::string options;     /* extra command-line options */
    uint32_t flags;          /* the oracle's option flags */
    int clipX, clipY, clipW, clipH;  /* clipW 0: whole image */
};

// Runs the command, reads its PNG back and compares it with the oracle's page 1. The file comes
// from path, and c.file isn't looked at. A failed ASSERT_ ends this case only, and the calling
// loop carries on.
void checkRoundTrip(const PngCase& c, const std::string& path) {
    TempFile png(".png");
    CommandRun run = runVxtiff("load '" + path + "' '" + png.path + "' " + c.options);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    PngPixels got;
    ASSERT_TRUE(readRgba(png.path, &got)) << c.name;
    OracleImage e;
    std::string why;
    ASSERT_TRUE(oracleLoad(path, 1, c.flags, &e, &why)) << c.name << ": " << why;
    ImageInfo info;
    ASSERT_EQ(filterInfo(path, 1, c.flags, &info), FLT_OK);
    // The clip is cut to what the page has left. Taking clipX from the width keeps this within
    // int: with a clip width of 2147483647 at X 10, adding the two would overflow.
    int w = c.clipW ? std::min(c.clipW, e.width - c.clipX) : e.width;
    int h = c.clipW ? std::min(c.clipH, e.height - c.clipY) : e.height;
    PngPixels want = expectedPng(e, sampleMeaning(path), (c.flags & LOAD_KEEP_ORIENTATION) != 0,
                                 info.colorOrder, c.clipX, c.clipY, w, h);
    EXPECT_EQ(comparePng(want, got, e.tolerance, e.saturatedGreenTolerance), "") << c.name;
    /* Palette pages that are not grey stay palette PNGs. */
    if (e.bitsPerPixel <= 8 && e.colorCount > 0) {
        // One entry with unequal red, green and blue makes the palette a coloured one, and the PNG
        // must then be a palette PNG; otherwise it must be grey.
        bool greyPalette = true;
        for (const PaletteEntry& p : e.palette)
            if (p.red != p.green || p.green != p.blue) greyPalette = false;
        EXPECT_EQ(got.palette, !greyPalette) << c.name;
        EXPECT_EQ(got.grey, greyPalette) << c.name;
    }
    if (info.xResolution > 0 && info.yResolution > 0) {
        // The resolution is per inch, the PNG's a whole number per metre: 200 becomes 7874.016,
        // stored as 7874. The margin of 1 leaves room for the rounding.
        EXPECT_NEAR(got.xPerMetre, info.xResolution / 0.0254, 1.0) << c.name;
        EXPECT_NEAR(got.yPerMetre, info.yResolution / 0.0254, 1.0) << c.name;
    }
}

TEST(LoadCommand, CorpusPagesRoundTripThroughPng) {
    const PngCase cases[] = {
        {"bilevel min-is-white", "jim___ah.tif", "", 0, 0, 0, 0, 0},
        {"grey 8-bit", "jim___cg.tif", "", 0, 0, 0, 0, 0},
        {"grey 8-bit min-is-white", "jim___dg.tif", "", 0, 0, 0, 0, 0},
        {"palette PackBits", "jello.tif", "", 0, 0, 0, 0, 0},
        {"RGB LZW", "quad-lzw.tif", "", 0, 0, 0, 0, 0},
        {"RGB LZW tiled", "quad-tile.tif", "", 0, 0, 0, 0, 0},
        {"RGBA LZW", "strike.tif", "", 0, 0, 0, 0, 0},
        {"grey tiled min-is-white", "cramps-tile.tif", "", 0, 0, 0, 0, 0},
        {"RGB planar LZW", "oxford.tif", "", 0, 0, 0, 0, 0},
        {"YCbCr LZW", "ycbcr-cat.tif", "", 0, 0, 0, 0, 0},
        {"grey 16-bit", "depth/flower-minisblack-16.tif", "", 0, 0, 0, 0, 0},
        {"grey 12-bit", "depth/flower-minisblack-12.tif", "", 0, 0, 0, 0, 0},
        {"grey 4-bit", "depth/flower-minisblack-04.tif", "", 0, 0, 0, 0, 0},
        {"palette 4-bit", "depth/flower-palette-04.tif", "", 0, 0, 0, 0, 0},
        {"RGB 4-4-4", "depth/flower-rgb-contig-04.tif", "", 0, 0, 0, 0, 0},
        {"CMYK", "depth/flower-separated-contig-08.tif", "", 0, 0, 0, 0, 0},
        {"clip on an uncompressed page", "pc260001.tif", "--clip 10,5,33,17", 0, 10, 5, 33, 17},
        {"clip on an LZW page", "quad-lzw.tif", "--clip 500,380,40,40", 0, 500, 380, 40, 40},
        {"clip whose X + W and Y + H pass INT32_MAX", "pc260001.tif",
         "--clip 10,5,2147483647,2147483647", 0, 10, 5, INT32_MAX, INT32_MAX},
    };
    for (const PngCase& c : cases) checkRoundTrip(c, corpusPath(c.file));
}

TEST(LoadCommand, OrientedPagesAreWrittenUprightOrAsStored) {
    for (int orientation = 1; orientation <= 8; orientation++) {
        TempFile tif(".tif");
        writeOrientedPage(tif.path, orientation);
        std::string name = "orientation " + std::to_string(orientation);
        // The case borrows the characters of name, so the string is kept in a variable that lives
        // past the call.
        checkRoundTrip({name.c_str(), "", "", 0, 0, 0, 0, 0}, tif.path);
        std::string kept = name + " kept";
        // Option and flag are given together, so that command and oracle both leave the rows as
        // stored.
        checkRoundTrip({kept.c_str(), "", "--keep-orientation", LOAD_KEEP_ORIENTATION, 0, 0, 0, 0},
                       tif.path);
        std::string clipped = name + " clipped";
        // Display rows 2 to 4 are, on a page stored bottom-up, rows 4 to 2 in memory, so a clip
        // taken without the flip would have its rows in reverse order.
        checkRoundTrip({clipped.c_str(), "", "--clip 1,2,4,3", 0, 1, 2, 4, 3}, tif.path);
    }
}

/* ---- bad input ---- */

struct BadCase {
    const char* name;
    std::string input;
    std::string options;
    int status;
    const char* code;        /* the FLT_ name on the line, null for usage errors */
};

/* A 2-bit grey PackBits page stored bottom-up (Orientation 4), so that the
 * command collects its rows before writing: as 8-bit grey PNG rows it comes
 * to more than 1 GiB.  Only the first row is in the file. */
std::vector<uint8_t> hugeBottomUpPage() {
    // At 2 bits a stored row is 250000 bytes, but one byte per pixel makes 1000000 x 1100 = 1.1
    // billion bytes, just over the 1073741824 of 1 GiB.
    const uint32_t width = 1000000, height = 1100;
    std::vector<uint8_t> row;
    for (uint32_t left = width / 4; left > 0;) {
        // A PackBits run holds at most 128 bytes. The row is 1953 full runs with count byte 129
        // and a last one of 16 with 241, so the file stays a few kilobytes.
        uint32_t n = left < 128 ? left : 128;
        row.push_back((uint8_t)(257 - n));  /* n zero bytes (n = 1: a literal) */
        row.push_back(0);
        left -= n;
    }
    TiffBuilder tiff('I');
    // RowsPerStrip equals the height, so a single strip stands for all 1100 rows while its data
    // ends after the first. The damage therefore shows only when the rows are decoded.
    tiff.addPage().longs(256, {width}).longs(257, {height}).shorts(258, {2}).shorts(259, {32773})
        .shorts(262, {1}).shorts(274, {4}).longs(278, {height}).strip(row);
    return tiff.build();
}

TEST(LoadCommand, BadInputGivesOneLineAndNoOutput) {
    TempFile text(".tif");
    text.write(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    TempFile truncated(".tif");
    std::vector<uint8_t> quad = readFileBytes(corpusPath("quad-lzw.tif"));
    {
        /* The directory sits at the end: keep it, lose most strips. */
        std::vector<uint8_t> cut = quad;
        // The file keeps its length and its tags and loses only image data, so it opens normally
        // and fails in the LZW decoder, as FLT_INVALID_FILE demands.
        for (size_t i = 4000; i < 200000 && i < cut.size(); i++) cut[i] = 0xFF;
        truncated.write(cut);
    }
    TempFile huge(".tif");
    huge.write(hugeBottomUpPage());
    const BadCase cases[] = {
        {"missing file", "/nonexistent/vxtiff-missing.tif", "", 1, "FLT_OPEN_FAILED"},
        {"not a TIFF file", text.path, "", 1, "FLT_NOT_HANDLED"},
        {"unsupported compression", corpusPath("quad-jpeg.tif"), "", 1, "FLT_NOT_HANDLED"},
        {"corrupt LZW data", truncated.path, "", 1, "FLT_INVALID_FILE"},
        {"depth the filter refuses", corpusPath("depth/flower-rgb-contig-14.tif"), "", 1,
         "FLT_BAD_BITS_PER_PIXEL"},
        {"page past the last", corpusPath("quad-lzw.tif"), "--page 5", 1, "FLT_BAD_REQUEST"},
        /* Too large to collect: turned through a file, whose load tells the damage. */
        {"bottom-up page too large to collect", huge.path, "", 1, "FLT_READ_FAILED"},
        {"page 0", corpusPath("quad-lzw.tif"), "--page 0", 2, nullptr},
        {"bad clip", corpusPath("quad-lzw.tif"), "--clip 1,2,3", 2, nullptr},
        {"clip starting past the page", corpusPath("quad-lzw.tif"), "--clip 5000,0,10,10", 2,
         nullptr},
        {"unknown option", corpusPath("quad-lzw.tif"), "--sideways", 2, nullptr},
    };
    for (const BadCase& c : cases) {
        TempFile png(".png");
        // Nothing may be at the output path before the run, or the check below couldn't tell
        // whether the command left a file there.
        std::remove(png.path.c_str());
        CommandRun run = runVxtiff("load '" + c.input + "' '" + png.path + "' " + c.options);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_FALSE(fileExists(png.path)) << c.name;
        // A failed run must also clear away the temporary file it writes beside the output.
        EXPECT_EQ(filesStartingWith(png.path + ".tmp"), 0u) << c.name;
        if (c.code) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
            // rfind with position 0 can match only at the very start, so this is a test for the
            // prefix.
            EXPECT_EQ(run.err.rfind("vxtiff: " + c.input + ": ", 0), 0u) << c.name << ": " << run.err;
            // The newline after the parenthesis puts the code at the end of the line, and the
            // count above has made sure there is just one line.
            EXPECT_NE(run.err.find(std::string("(") + c.code + ")\n"), std::string::npos)
                << c.name << ": " << run.err;
        }
    }
}

/* The PNG goes to a temporary name beside OUT first.  A symbolic link
 * planted at that name before the command starts (the name the command
 * tries first: OUT.tmp<pid>) is neither followed nor removed. */
TEST(LoadCommand, LinkPlantedAtTheTemporaryNameIsNotFollowed) {
    TempFile victim(".txt");
    const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
    ASSERT_TRUE(victim.write(kept));
    TempFile png(".png");
    std::remove(png.path.c_str());
    const std::string input = corpusPath("jim___cg.tif");

    // The link's name contains the command's process id, which is known only after the fork. The
    // pipe holds the child back until the link exists, and exec keeps the id, so the name stays
    // right.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        /* Waits until the link is in place, then runs the command. */
        close(gate[1]);
        char go;
        // If the parent closes its end without writing, read returns 0 and the child leaves
        // instead of running the command with no link in place.
        if (read(gate[0], &go, 1) != 1) _exit(126);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execl(vxtiffPath().c_str(), "vxtiff", "load", input.c_str(), png.path.c_str(),
              (char*)nullptr);
        // Reached only if execl failed. _exit skips the exit handlers and buffered output the
        // child inherited from the test program.
        _exit(127);
    }
    close(gate[0]);
    const std::string planted = png.path + ".tmp" + std::to_string((long)child);
    // The result is only kept here and asserted after waitpid: stopping at once would leave the
    // child unreaped.
    int linked = symlink(victim.path.c_str(), planted.c_str());
    EXPECT_EQ(write(gate[1], "g", 1), 1);
    close(gate[1]);
    int raw = 0;
    waitpid(child, &raw, 0);
    ASSERT_EQ(linked, 0);

    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    // Had the command written through the link, these four bytes would have been replaced by PNG
    // data.
    EXPECT_EQ(readFileBytes(victim.path), kept);
    struct stat link;
    // lstat looks at the link itself; stat would follow it and report on the victim.
    EXPECT_EQ(lstat(planted.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    PngPixels got;
    // The PNG is readable at its final name, so the command got past the occupied name and did not
    // just give up.
    EXPECT_TRUE(readRgba(png.path, &got));
    // The link was made by hand and no TempFile holds its name, so it is removed here.
    unlink(planted.c_str());
}

TEST(LoadCommand, HelpAndMissingArguments) {
    CommandRun help = runVxtiff("load --help");
    EXPECT_EQ(help.status, 0);
    // Missing arguments are a usage error with status 2, and the message names the subcommand
    // after the program.
    CommandRun none = runVxtiff("load");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("vxtiff: load: "), std::string::npos) << none.err;
}

}  // namespace
