/*
 * Decodes a TIFF page in two independent ways and compares the results. oracleLoad reads the
 * stored samples with libtiff, turns them into the pixel values, row order and palette expected
 * from the filter, and returns them as an OracleImage. filterLoadPage runs the filter itself, with
 * captureRows collecting its row batches into a FilterImage. compareWithOracle then checks shape,
 * layout, pixels and palette and words the first difference. On both sides a pixel is one 32-bit
 * number whose lowest byte is the first byte delivered for whole-byte depths.
 */
#include "tests/support/oracle_page.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "hostside/linked_filter.h"
#include "hostside/page_load.h"

namespace {

/* ---- libtiff side: the page as stored ---- */

struct TiffCloser {
    // Ties TIFFClose to the handle's scope, so each early return in oracleLoad closes the file.
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct StoredPage {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 1, samples = 1, photometric = 0, planar = 1;
    uint16_t compression = 1, sampleFormat = 1, orientation = 1;
    uint16_t extraCount = 0;
    // True when the file's byte order differs from the host's; sampleAt needs it to recover the
    // stored order of wide samples.
    bool swapped = false;
    bool hasColorMap = false;
    std::vector<uint16_t> mapRed, mapGreen, mapBlue;
    /* Decoded bytes, one buffer per plane (one in all for chunky pages),
     * rows of planeRowBytes; 16-bit samples in host order as libtiff gives
     * them. */
    std::vector<std::vector<uint8_t>> planes;
    // Bytes from one row to the next within a plane, rounded up to a whole byte.
    uint32_t planeRowBytes = 0;
};

void quietLibtiff() {
    // The handlers are global to libtiff, so installing them once is enough; a null handler drops
    // the messages.
    static bool done = false;
    if (!done) {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        done = true;
    }
}

TiffHandle openPage(const std::string& path, int page, std::string* why) {
    quietLibtiff();
    TiffHandle tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        *why = "libtiff cannot open " + path;
        return nullptr;
    }
    /* The filter loads the last page reached when asked for one past the end. */
    int want = page < 1 ? 0 : page - 1;
    while (want > 0 && !TIFFSetDirectory(tif.get(), (tdir_t)want)) want--;
    // The loop makes no call when want is 0, so the directory is selected here in every case.
    // Asking for page 5 of a three-page file tries directories 4, 3 and 2 and settles on 2.
    TIFFSetDirectory(tif.get(), (tdir_t)want);
    return tif;
}

bool readTags(TIFF* tif, StoredPage* p) {
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p->bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p->samples);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p->photometric)) p->photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p->planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p->compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p->sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p->orientation);
    // Later code uses the orientation as an index into a table with entries for 1 to 8, so an
    // out-of-range value is treated as upright.
    if (p->orientation < 1 || p->orientation > 8) p->orientation = 1;
    uint16_t* types = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &p->extraCount, &types)) p->extraCount = 0;
    p->swapped = TIFFIsByteSwapped(tif) != 0;
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    // A colour map holds two to the power of bitsPerSample entries per channel, 16 for 4-bit
    // samples. The depth test bounds that size, and the entries are copied because libtiff owns
    // the arrays it returns.
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) && p->bitsPerSample <= 16) {
        size_t n = (size_t)1 << p->bitsPerSample;
        p->hasColorMap = true;
        p->mapRed.assign(r, r + n);
        p->mapGreen.assign(g, g + n);
        p->mapBlue.assign(b, b + n);
    }
    return p->width > 0 && p->height > 0;
}

/* Copies `bits` bits of a row starting at bit 0 of `src` to bit `dstBit` of `dst`. */
void copyBits(const uint8_t* src, uint64_t bits, uint8_t* dst, uint64_t dstBit) {
    // On a byte boundary whole bytes are copied at once and just the tail goes bit by bit: for 13
    // bits, one byte and then bits 8 to 12. Bits past the end keep their value, so a neighbouring
    // tile's pixels survive. TIFF tile widths are multiples of 16, so conforming tiles take this
    // path.
    if (dstBit % 8 == 0) {
        std::memcpy(dst + dstBit / 8, src, (size_t)(bits / 8));
        for (uint64_t i = bits / 8 * 8; i < bits; i++) {
            uint64_t d = dstBit + i;
            int v = (src[i / 8] >> (7 - i % 8)) & 1;
            dst[d / 8] = (uint8_t)((dst[d / 8] & ~(0x80 >> (d % 8))) | (v << (7 - d % 8)));
        }
        return;
    }
    for (uint64_t i = 0; i < bits; i++) {
        uint64_t d = dstBit + i;
        int v = (src[i / 8] >> (7 - i % 8)) & 1;
        // Clears the destination bit before setting it, so the result doesn't depend on what the
        // buffer held. Bit 0 is the top bit of a byte.
        dst[d / 8] = (uint8_t)((dst[d / 8] & ~(0x80 >> (d % 8))) | (v << (7 - d % 8)));
    }
}

bool readPlanes(TIFF* tif, StoredPage* p, std::string* why) {
    // Separate planes hold one sample per pixel each, so there are as many buffers as samples and
    // a pixel takes bitsPerSample bits. Chunky pages use one buffer with all samples of a pixel
    // side by side.
    int planeCount = p->planar == PLANARCONFIG_SEPARATE ? p->samples : 1;
    uint32_t pixelBits = p->planar == PLANARCONFIG_SEPARATE ? p->bitsPerSample
                                                             : p->bitsPerSample * p->samples;
    // Five 12-bit pixels are 60 bits, which round up to 8 bytes. The product is formed in 64 bits
    // so that a wide row cannot overflow before the division.
    p->planeRowBytes = (uint32_t)(((uint64_t)p->width * pixelBits + 7) / 8);
    p->planes.assign(planeCount, std::vector<uint8_t>((size_t)p->planeRowBytes * p->height));
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        tmsize_t tileSize = TIFFTileSize(tif);
        std::vector<uint8_t> tile((size_t)tileSize);
        // Rows inside a tile have their own stride, based on the tile's width instead of the
        // page's.
        uint32_t tileRowBytes = (uint32_t)(((uint64_t)tw * pixelBits + 7) / 8);
        for (int plane = 0; plane < planeCount; plane++)
            for (uint32_t y = 0; y < p->height; y += th)
                for (uint32_t x = 0; x < p->width; x += tw) {
                    ttile_t t = TIFFComputeTile(tif, x, y, 0, (tsample_t)plane);
                    if (TIFFReadEncodedTile(tif, t, tile.data(), tileSize) < 0) {
                        *why = "libtiff cannot decode tile " + std::to_string(t);
                        return false;
                    }
                    // Tiles at the right and bottom edges are stored at full size, and the part
                    // outside the page is dropped. With a width of 100 and 64-pixel tiles, the
                    // second tile supplies 36 columns; the row loop likewise stops at the page
                    // height.
                    uint32_t cols = std::min(tw, p->width - x);
                    for (uint32_t r = 0; r < th && y + r < p->height; r++)
                        copyBits(tile.data() + (size_t)r * tileRowBytes, (uint64_t)cols * pixelBits,
                                 p->planes[plane].data() + (size_t)(y + r) * p->planeRowBytes,
                                 (uint64_t)x * pixelBits);
                }
        return true;
    }
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // libtiff's default for a missing tag is a huge row count meaning one strip for the page.
    // Cutting it to the height keeps the loop step sensible, and replacing 0 keeps the loop from
    // standing still.
    if (rowsPerStrip == 0 || rowsPerStrip > p->height) rowsPerStrip = p->height;
    tmsize_t stripSize = TIFFStripSize(tif);
    std::vector<uint8_t> strip((size_t)stripSize);
    for (int plane = 0; plane < planeCount; plane++)
        for (uint32_t y = 0; y < p->height; y += rowsPerStrip) {
            tstrip_t s = TIFFComputeStrip(tif, y, (tsample_t)plane);
            if (TIFFReadEncodedStrip(tif, s, strip.data(), stripSize) < 0) {
                *why = "libtiff cannot decode strip " + std::to_string(s);
                return false;
            }
            // The last strip may be short: 100 rows in strips of 32 leave 4 for the fourth. Strip
            // rows have the same stride as plane rows, so one copy moves them all.
            uint32_t rows = std::min(rowsPerStrip, p->height - y);
            std::memcpy(p->planes[plane].data() + (size_t)y * p->planeRowBytes, strip.data(),
                        (size_t)rows * p->planeRowBytes);
        }
    return true;
}

/* Sample `s` of pixel (x, y), as a number (16-bit samples in host order). */
uint32_t sampleAt(const StoredPage& p, uint32_t x, uint32_t y, int s) {
    const uint8_t* row;
    uint64_t bit;
    if (p.planar == PLANARCONFIG_SEPARATE) {
        row = p.planes[s].data() + (size_t)y * p.planeRowBytes;
        bit = (uint64_t)x * p.bitsPerSample;
    } else {
        row = p.planes[0].data() + (size_t)y * p.planeRowBytes;
        // In a chunky 8-bit RGB page, sample 1 of pixel 2 starts at bit (2 * 3 + 1) * 8 = 56,
        // which is byte 7 of the row.
        bit = ((uint64_t)x * p.samples + s) * p.bitsPerSample;
    }
    int bps = p.bitsPerSample;
    if (bps == 8) return row[bit / 8];
    if (bps == 16) {
        uint16_t v;
        // memcpy reads the value without requiring the row buffer to be aligned for 16-bit access.
        std::memcpy(&v, row + bit / 8, 2);
        return v;
    }
    if (bps == 24 || bps == 32) {
        /* Delivered as stored in the file: undo libtiff's swab. */
        const uint8_t* b = row + bit / 8;
        int n = bps / 8;
        uint32_t v = 0;
        // Builds the number with the first stored byte lowest. On a little-endian host, a
        // big-endian file's bytes 01 02 03 04 arrive swapped as 04 03 02 01; reading them
        // backwards gives 0x04030201, which packs as 01 02 03 04 again.
        for (int i = 0; i < n; i++) v |= (uint32_t)b[p.swapped ? n - 1 - i : i] << (8 * i);
        return v;
    }
    uint32_t v = 0;
    // Other depths are read from the top bit downwards and may cross bytes: a 12-bit sample at the
    // start of bytes AB CD is 0xABC.
    for (int i = 0; i < bps; i++) {
        uint64_t b = bit + i;
        v = (v << 1) | ((row[b / 8] >> (7 - b % 8)) & 1);
    }
    return v;
}

int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

/* The documented CIELab conversion (linear RGB, fixed white point). */
void labToRgb(uint8_t L, int8_t a, int8_t b, uint8_t rgb[3]) {
    // The mix of float and double is part of the expected result: the output is truncated, so a
    // small change in precision can move a channel by one.
    double lstar = (100.0 * L) * (1.0f / 255.0f);
    double fy = (lstar + 16.0) * (1.0f / 116.0f);
    double fx = a * (1.0f / 500.0f) + fy;
    double fz = b * (-1.0f / 200.0f) + fy;
    float X = (float)(fx * fx * fx * 250.155f);
    double Y = fy * fy * fy * 255.0f;
    double Z = fz * fz * fz * 300.135f;
    double R = (-0.289 * Z - 0.534 * Y) + (double)1.91f * X;
    double G = 1.999 * Y + (-0.028 * Z + (double)-0.984f * X);
    double B = 0.902 * Z + ((double)0.058f * X - 0.119 * Y);
    double out[3] = {R, G, B};
    for (int i = 0; i < 3; i++) {
        // Truncates towards zero and then limits to a byte. Full lightness with a and b at 0 gives
        // about 254.89, 255.19 and 254.89, so white comes out as 254, 255, 254.
        double t = std::trunc(out[i]);
        rgb[i] = (uint8_t)(t < 0 ? 0 : t > 255 ? 255 : t);
    }
}

/* ---- orientation ---- */

struct Grid {
    // The pixels are stored row by row without padding, so px must hold width * height values.
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[(size_t)y * width + x]; }
};

// Reverses each row left to right. The result is built in a copy, so the source can be read while
// it is written.
Grid mirrorGrid(const Grid& g) {
    Grid o = g;
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++) o.px[(size_t)y * g.width + x] = g.at(g.width - 1 - x, y);
    return o;
}

// Reverses the order of the rows and leaves each row's pixels in place.
Grid flipGrid(const Grid& g) {
    Grid o = g;
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++) o.px[(size_t)y * g.width + x] = g.at(x, g.height - 1 - y);
    return o;
}

/* The displayed (top-left) image of a stored grid. */
Grid displayGrid(const Grid& s, int orientation) {
    // Orientations 1 to 4 need at most a mirror and a flip and keep the dimensions. The rest
    // exchange rows and columns, so the width and height swap below.
    if (orientation <= 4) {
        switch (orientation) {
            case 2: return mirrorGrid(s);
            case 3: return flipGrid(mirrorGrid(s));
            case 4: return flipGrid(s);
            default: return s;
        }
    }
    Grid d;
    d.width = s.height;
    d.height = s.width;
    d.px.resize(s.px.size());
    for (int dy = 0; dy < d.height; dy++)
        for (int dx = 0; dx < d.width; dx++) {
            int row, col;
            // Works backwards, finding the stored pixel for each displayed one. With orientation
            // 6, the top-left pixel comes from the last stored row, first column, which is a
            // clockwise quarter turn.
            switch (orientation) {
                case 5: row = dx; col = dy; break;
                case 6: row = d.width - 1 - dx; col = dy; break;
                case 7: row = d.width - 1 - dx; col = d.height - 1 - dy; break;
                default: row = dx; col = d.height - 1 - dy; break;
            }
            d.px[(size_t)dy * d.width + dx] = s.at(col, row);
        }
    return d;
}

/* Rows in the order the target receives them, and the view layout. */
Grid deliveredGrid(const Grid& stored, int orientation, bool keep, int* viewLayout) {
    if (keep) {
        // Indexed by orientation, with an unused entry at 0 because orientations start at 1.
        static const int layouts[9] = {0, VIEW_TOP_LEFT, VIEW_TOP_LEFT, VIEW_BOTTOM_LEFT,
                                       VIEW_BOTTOM_LEFT, VIEW_RIGHT_TOP, VIEW_RIGHT_TOP,
                                       VIEW_LEFT_BOTTOM, VIEW_LEFT_BOTTOM};
        *viewLayout = layouts[orientation];
        // The view layout expresses most of the turn, and the pixels change just where it cannot.
        // Orientations 2 and 3 are mirrored to share the layouts of 1 and 4; 5 and 7 are flipped
        // to share those of 6 and 8.
        switch (orientation) {
            case 2: case 3: return mirrorGrid(stored);
            case 5: case 7: return flipGrid(stored);
            default: return stored;
        }
    }
    // Without the keep option these two still arrive in stored row order, marked as bottom-up, and
    // 3 is mirrored as well. The remaining orientations are turned upright.
    if (orientation == 3 || orientation == 4) {
        *viewLayout = VIEW_BOTTOM_LEFT;
        return orientation == 3 ? mirrorGrid(stored) : stored;
    }
    *viewLayout = VIEW_TOP_LEFT;
    return displayGrid(stored, orientation);
}

std::vector<PaletteEntry> colorMapPalette(const StoredPage& p, int photometric) {
    size_t n = p.mapRed.size();
    // One value above 255 marks the whole map as 16-bit, and the high byte is then taken from
    // every entry, so 0xFF00 gives 255. Otherwise the values are taken as bytes. The scan covers
    // the full map, even entries beyond the 256 that are returned.
    bool wide = false;
    for (size_t i = 0; i < n; i++)
        if (p.mapRed[i] > 255 || p.mapGreen[i] > 255 || p.mapBlue[i] > 255) wide = true;
    size_t count = std::min<size_t>(n, 256);
    std::vector<PaletteEntry> pal(count);
    for (size_t i = 0; i < count; i++) {
        auto pick = [&](uint16_t v) { return (uint8_t)(wide ? v >> 8 : v & 0xFF); };
        pal[i] = PaletteEntry{pick(p.mapBlue[i]), pick(p.mapGreen[i]), pick(p.mapRed[i]), 0};
        // For a Lab page the map's red, green and blue columns hold L, a and b, the last two
        // signed, so the entry is converted after its bytes have been picked.
        if (photometric == 8) {
            uint8_t rgb[3];
            labToRgb(pal[i].red, (int8_t)pal[i].green, (int8_t)pal[i].blue, rgb);
            pal[i] = PaletteEntry{rgb[2], rgb[1], rgb[0], 0};
        }
    }
    return pal;
}

std::vector<PaletteEntry> inkPalette() {
    std::vector<PaletteEntry> pal(16);
    for (int i = 0; i < 16; i++) {
        // The index holds one bit per ink, cyan highest and black lowest, matching the order in
        // which oracleLoad packs four 1-bit samples. Index 8 is cyan alone and gives red 0, green
        // 255, blue 255; index 9 adds black, and the clamp brings all three to 0.
        int c = (i & 8) ? 255 : 0, m = (i & 4) ? 255 : 0, y = (i & 2) ? 255 : 0, k = (i & 1) ? 255 : 0;
        pal[i] = PaletteEntry{(uint8_t)clampByte(255 - y - k), (uint8_t)clampByte(255 - m - k),
                              (uint8_t)clampByte(255 - c - k), 0};
    }
    return pal;
}

/* Stored grid of delivered pixel values from libtiff's RGBA interface. */
bool rgbaStoredGrid(TIFF* tif, const StoredPage& p, Grid* g, std::string* why) {
    std::vector<uint32_t> raster((size_t)p.width * p.height);
    // Asking for the page's own orientation leaves the raster in stored order. deliveredGrid does
    // the turning later, as it does for pages read through readPlanes.
    if (!TIFFReadRGBAImageOriented(tif, p.width, p.height, raster.data(), p.orientation, 0)) {
        *why = "libtiff's RGBA interface cannot read the page";
        return false;
    }
    g->width = (int)p.width;
    g->height = (int)p.height;
    g->px.resize(raster.size());
    for (size_t i = 0; i < raster.size(); i++) {
        uint32_t v = raster[i];
        // Repacks with red in the lowest byte and drops libtiff's alpha, which gives the 24-bit
        // form used elsewhere.
        g->px[i] = TIFFGetR(v) | (TIFFGetG(v) << 8) | (TIFFGetB(v) << 16);
    }
    return true;
}

}  // namespace

std::vector<PaletteEntry> oracleGreyRamp(int bitsPerPixel, int photometric) {
    // For 1 bit, just photometric 1 puts black first; any other value gives white at index 0.
    if (bitsPerPixel == 1) {
        PaletteEntry black{0, 0, 0, 0}, white{255, 255, 255, 0};
        return photometric == 1 ? std::vector<PaletteEntry>{black, white}
                                : std::vector<PaletteEntry>{white, black};
    }
    unsigned count = bitsPerPixel >= 8 ? 256u : 1u << bitsPerPixel;
    std::vector<PaletteEntry> pal(count);
    for (unsigned i = 0; i < count; i++) {
        // Spreads the indexes over 0 to 255 with rounding. At 4 bits, index 1 is (255 + 7) / 15 =
        // 17; when photometric is not 1 the ramp is reversed and the same index becomes 238.
        unsigned v = (i * 255 + (count - 1) / 2) / (count - 1);
        if (photometric != 1) v = 255 - v;
        pal[i] = PaletteEntry{(uint8_t)v, (uint8_t)v, (uint8_t)v, 0};
    }
    return pal;
}

// Derives the delivered depth first, then builds the pixels in stored order, and at the end
// applies orientation and chooses the palette. On failure it returns false with the reason in why,
// and out may be partly filled.
bool oracleLoad(const std::string& path, int page, uint32_t optionFlags, OracleImage* out,
                std::string* why) {
    TiffHandle tif = openPage(path, page, why);
    if (!tif) return false;
    StoredPage p;
    if (!readTags(tif.get(), &p)) {
        *why = "page without dimensions";
        return false;
    }
    const int bps = p.bitsPerSample;
    // Three 5-bit samples make 15 bits, which are delivered as a 16-bit pixel.
    const int fileBits = bps * p.samples == 15 ? 16 : bps * p.samples;
    int extraBits = p.extraCount * bps;
    // Extra samples are first taken out of the depth, and one is put back as a fourth byte beside
    // 24-bit colour. 8-bit RGB with one extra sample goes 32, 24, 32. CMYK counts as 24 because it
    // is converted to RGB, so CMYK with one extra goes 40, 32, 24, 32.
    int bpp = fileBits - extraBits;
    if (p.photometric == PHOTOMETRIC_SEPARATED && bpp == 32) bpp = 24;
    if (bpp == 24 && extraBits >= 8) {
        bpp = 32;
        extraBits -= 8;
    }
    /* RGB of 12 or 16 bits per sample is delivered as each sample's top 8
     * bits, with one alpha sample kept. */
    const bool deepRgb = p.photometric == PHOTOMETRIC_RGB && (bps == 12 || bps == 16) &&
                         p.sampleFormat != SAMPLEFORMAT_INT && p.samples - p.extraCount == 3;
    if (deepRgb) bpp = p.extraCount > 0 ? 32 : 24;
    int photometric = p.photometric;
    // Changes just the local copy, so that such pages get a grey ramp starting at black. The pixel
    // branches below go on testing p.photometric, the value from the file.
    if ((bpp == 8 || (bpp == 4 && photometric != PHOTOMETRIC_SEPARATED)) && !p.hasColorMap &&
        photometric > 1)
        photometric = PHOTOMETRIC_MINISBLACK;
    const bool keepSigned = (optionFlags & LOAD_KEEP_SIGNED) != 0;
    // Signed samples have their negative values replaced by 0 unless the caller asked to keep
    // them.
    const bool clamp = p.sampleFormat == SAMPLEFORMAT_INT && !keepSigned;

    Grid stored;
    stored.width = (int)p.width;
    stored.height = (int)p.height;
    stored.px.resize((size_t)p.width * p.height);
    out->tolerance = 0;

    // Upsampling and colour conversion are left to libtiff here, so the result is compared with a
    // tolerance instead of exactly.
    if (p.photometric == PHOTOMETRIC_YCBCR) {
        if (!rgbaStoredGrid(tif.get(), p, &stored, why)) return false;
        out->tolerance = 2;
        /* Green from clamped red and blue: the difference is 0.51 of red's
         * overshoot plus 0.19 of blue's, which libtiff's clamped output
         * does not show; the corpus photographs reach 37 (dscf0013.tif's
         * second page). */
        out->saturatedGreenTolerance = 64;
        if (p.sampleFormat == SAMPLEFORMAT_INT) {
            *why = "signed YCbCr is not modelled";
            return false;
        }
    } else {
        if (!readPlanes(tif.get(), &p, why)) return false;
        const int colourSamples = p.samples - p.extraCount;
        for (uint32_t y = 0; y < p.height; y++)
            for (uint32_t x = 0; x < p.width; x++) {
                uint32_t v = 0;
                // The order of these branches matters: the colour conversions must come before the
                // general 8-bit case, which would otherwise copy ink or Lab values as if they were
                // RGB.
                if (p.photometric == PHOTOMETRIC_SEPARATED && bps == 8 && colourSamples >= 4) {
                    int c = (int)sampleAt(p, x, y, 0), m = (int)sampleAt(p, x, y, 1);
                    int ye = (int)sampleAt(p, x, y, 2), k = (int)sampleAt(p, x, y, 3);
                    if (clamp) {
                        // For an 8-bit signed sample the top bit marks a negative value.
                        c = c & 0x80 ? 0 : c; m = m & 0x80 ? 0 : m;
                        ye = ye & 0x80 ? 0 : ye; k = k & 0x80 ? 0 : k;
                    }
                    // Black is subtracted from each channel along with its ink: cyan 100 and black
                    // 50 leave red at 105. Sums above 255 clamp to 0.
                    v = clampByte(255 - c - k) | (clampByte(255 - m - k) << 8) |
                        (clampByte(255 - ye - k) << 16);
                    if (bpp == 32) {
                        // Sample 4 is the first one after the four inks and becomes the top byte.
                        uint32_t a = sampleAt(p, x, y, 4);
                        v |= (clamp && (a & 0x80) ? 0 : a) << 24;
                    }
                } else if (p.photometric == PHOTOMETRIC_CIELAB && bps == 8 && bpp >= 24) {
                    uint8_t rgb[3];
                    labToRgb((uint8_t)sampleAt(p, x, y, 0), (int8_t)sampleAt(p, x, y, 1),
                             (int8_t)sampleAt(p, x, y, 2), rgb);
                    v = rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
                    if (bpp == 32) v |= sampleAt(p, x, y, 3) << 24;
                    // Allows for rounding differences in the floating-point conversion; the value
                    // applies to the whole image.
                    out->tolerance = 1;
                } else if (deepRgb) {
                    // Shifting by bps - 8 keeps the top byte: 0xABCD and the 12-bit 0xABC both
                    // give 0xAB. A fourth pass is made just when there is an extra sample to read.
                    for (int s = 0; s < bpp / 8; s++)
                        v |= (sampleAt(p, x, y, s) >> (bps - 8)) << (8 * s);
                } else if (bpp >= 24 && bps == 8) {
                    // Sample 0 goes into the lowest byte, so samples 1, 2, 3 become 0x030201.
                    // Samples beyond the delivered depth are not read.
                    for (int s = 0; s < bpp / 8; s++) {
                        uint32_t b = sampleAt(p, x, y, s);
                        if (clamp && (b & 0x80)) b = 0;
                        v |= b << (8 * s);
                    }
                } else if (colourSamples == 1 && bpp == bps) {
                    // Grey values and palette indexes pass through as one number.
                    v = sampleAt(p, x, y, 0);
                    if (clamp) {
                        if (bps == 16 && (v & 0x8000)) v = 0;
                        else if (bps == 8 && (v & 0x80)) v = 0;
                        else if (bps != 16 && bps != 8) {
                            *why = "signed samples of this size are not modelled";
                            return false;
                        }
                    }
                } else {
                    /* Several small samples: the pixel's bits in stored order. */
                    if (clamp) {
                        *why = "signed packed samples are not modelled";
                        return false;
                    }
                    // Dividing the delivered depth by the sample size leaves out the extra
                    // samples. Four 1-bit inks 1, 0, 0, 1 give 9, the index inkPalette expects.
                    int keepSamples = bpp / bps;
                    for (int s = 0; s < keepSamples; s++) v = (v << bps) | sampleAt(p, x, y, s);
                }
                stored.px[(size_t)y * p.width + x] = v;
            }
    }

    int view = VIEW_TOP_LEFT;
    Grid delivered = deliveredGrid(stored, p.orientation,
                                   (optionFlags & LOAD_KEEP_ORIENTATION) != 0, &view);
    out->width = delivered.width;
    out->height = delivered.height;
    out->bitsPerPixel = bpp;
    out->viewLayout = view;
    out->pixels = std::move(delivered.px);

    out->palette.clear();
    // A colour map in the file takes precedence over a generated palette. Deeper pages, and
    // shallow ones that match no case, end with an empty palette and a colorCount of 0.
    if (bpp <= 8) {
        if (p.hasColorMap)
            out->palette = colorMapPalette(p, photometric);
        else if (photometric <= 1 || p.compression == 2 || p.compression == 3 || p.compression == 4)
            out->palette = oracleGreyRamp(bpp, photometric);
        else if (photometric == PHOTOMETRIC_SEPARATED && bpp == 4)
            out->palette = inkPalette();
    }
    out->colorCount = (int)out->palette.size();
    return true;
}

/* ---- packing ---- */

void packOracleRow(const uint32_t* px, int width, int bpp, uint8_t* row) {
    size_t bytes = ((size_t)width * bpp + 7) / 8;
    // The branch for depths below 8 just sets bits, so the row must start out zeroed; this also
    // leaves the padding bits at 0.
    std::memset(row, 0, bytes);
    if (bpp < 8) {
        for (int x = 0; x < width; x++)
            for (int i = 0; i < bpp; i++) {
                size_t b = (size_t)x * bpp + i;
                if ((px[x] >> (bpp - 1 - i)) & 1) row[b / 8] |= (uint8_t)(0x80 >> (b % 8));
            }
        return;
    }
    if (bpp == 12) {
        int x = 0;
        for (; x + 1 < width; x += 2) {
            // Two 12-bit pixels share three bytes, low bits first: 0xABC and 0xDEF become BC FA
            // DE.
            uint32_t a = px[x], b = px[x + 1];
            uint8_t* g = row + (size_t)x / 2 * 3;
            g[0] = (uint8_t)(a & 0xFF);
            g[1] = (uint8_t)(((a >> 8) & 0x0F) | ((b & 0x0F) << 4));
            g[2] = (uint8_t)(b >> 4);
        }
        if (x < width) {
            uint8_t* g = row + (size_t)x / 2 * 3;
            // An odd last pixel is laid out differently, high bits first, with the rest in the
            // upper half of the second byte: 0xABC becomes AB C0.
            g[0] = (uint8_t)(px[x] >> 4);
            g[1] = (uint8_t)((px[x] & 0x0F) << 4);
        }
        return;
    }
    int n = bpp / 8;
    // Whole-byte pixels are written lowest byte first, so red leads in 24-bit rows.
    for (int x = 0; x < width; x++)
        for (int i = 0; i < n; i++) row[(size_t)x * n + i] = (uint8_t)(px[x] >> (8 * i));
}

// The inverse of packOracleRow, used on the rows captured from the filter. The two must change
// together, including the separate layout for an odd last pixel at 12 bits.
void unpackDeliveredRow(const uint8_t* row, int width, int bpp, uint32_t* px) {
    if (bpp < 8) {
        for (int x = 0; x < width; x++) {
            uint32_t v = 0;
            for (int i = 0; i < bpp; i++) {
                size_t b = (size_t)x * bpp + i;
                v = (v << 1) | ((row[b / 8] >> (7 - b % 8)) & 1);
            }
            px[x] = v;
        }
        return;
    }
    if (bpp == 12) {
        int x = 0;
        for (; x + 1 < width; x += 2) {
            const uint8_t* g = row + (size_t)x / 2 * 3;
            // Reverses the pair layout: BC FA DE gives back 0xABC and 0xDEF.
            px[x] = g[0] | ((uint32_t)(g[1] & 0x0F) << 8);
            px[x + 1] = (uint32_t)(g[1] >> 4) | ((uint32_t)g[2] << 4);
        }
        if (x < width) {
            const uint8_t* g = row + (size_t)x / 2 * 3;
            px[x] = ((uint32_t)g[0] << 4) | (g[1] >> 4);
        }
        return;
    }
    int n = bpp / 8;
    for (int x = 0; x < width; x++) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) v |= (uint32_t)row[(size_t)x * n + i] << (8 * i);
        px[x] = v;
    }
}

/* ---- the host side: fltInfo, fltLoad, a collecting callback ---- */

namespace {

// What filterLoadPage shares with captureRows during one load. It holds pointers to the caller's
// image and options, so both must outlive runLoad.
struct Capture {
    FilterImage* image;
    const LoadOptions* options;
    // -1 means that no batch has arrived, so the first one passes the order check.
    int previousFirst = -1;
    bool contextSeen = true;
};

void expandRunRow(const uint8_t* runs, uint32_t count, int width, uint8_t* row) {
    // Zero bits are white, so just the black runs need writing. Runs alternate and start with
    // white: 3, 2, 3 over 8 pixels gives 0x18.
    std::memset(row, 0, ((size_t)width + 7) / 8);
    int x = 0;
    bool black = false;
    for (uint32_t i = 0; i < count; i++) {
        uint16_t run;
        std::memcpy(&run, runs + 2 * i, 2);
        // The width test stops runs that add up to more than the row, and a run of 0 just switches
        // the colour.
        for (int k = 0; k < run && x < width; k++, x++)
            if (black) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        black = !black;
    }
}

int32_t VX_CALL captureRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                            int32_t firstRow, int32_t rowCount, void* userData) {
    Capture* c = static_cast<Capture*>(userData);
    FilterImage* img = c->image;
    // The callback is expected to get back the same pointer as context and as userData; a mismatch
    // is recorded and reported once the load is over.
    if (context != c) c->contextSeen = false;
    const int height = bitmap->height, stride = bitmap->bytesPerLine;
    // Rejected before any copy, because the row numbers index the image buffers directly. The
    // negative return value is the callback's answer to the filter.
    if (firstRow < 0 || rowCount < 1 || firstRow + rowCount > height) {
        std::fprintf(stderr, "oracle: batch %d+%d outside %d rows\n", firstRow, rowCount, height);
        return -9999;
    }
    // Allocated on the first batch, when the bitmap's height and stride are known. The delivered
    // flags start at 0 so that gaps can be found afterwards.
    if (img->rows.empty()) {
        img->rows.assign((size_t)height * stride, 0);
        img->delivered.assign((size_t)height, 0);
    }
    // Batches must start further down each time. A repeat or a step back is noted for the test to
    // judge and does not stop the load.
    if (c->previousFirst >= 0 && firstRow <= c->previousFirst) img->orderIncreasing = false;
    c->previousFirst = firstRow;
    img->batches++;
    if (flags & ROWS_LAST) img->lastFlagsRows++;
    const uint8_t* src = rows;
    for (int32_t r = 0; r < rowCount; r++) {
        uint8_t* dst = img->rows.data() + (size_t)(firstRow + r) * stride;
        if (flags & ROWS_RUNS) {
            uint32_t count;
            std::memcpy(&count, src, 4);
            expandRunRow(src + 4, count, bitmap->width, dst);
            // Run-coded rows vary in length: a 4-byte count, then that many 16-bit runs, so a row
            // of 3 runs takes 10 bytes. The other rows advance by the stride.
            src += 4 + 2 * (size_t)count;
        } else {
            std::memcpy(dst, src, (size_t)stride);
            src += stride;
        }
        img->delivered[(size_t)firstRow + r] = 1;
    }
    // Checked after the copy, so the batch that reaches the limit is still part of the captured
    // image.
    if (c->options->stopAfterBatches > 0 && img->batches >= c->options->stopAfterBatches)
        return c->options->stopValue;
    return 1;
}

}  // namespace

// Goes through the load in the order the helpers are used: describe the page, prepare the target,
// set the receiver and clip, then run. The results are copied out before the host records are
// released.
FilterImage filterLoadPage(const std::string& path, const LoadOptions& options) {
    FilterImage img;
    // Being static, the records are shared between calls, so both ways out release them and two
    // loads must not overlap.
    static PageLoad load;  /* 2.4 KB of host records: off the test's stack */
    FilterResult r = describePage(&load, linkedFilter(), path.c_str(), options.page,
                                  options.optionFlags);
    if (r != FLT_OK) {
        img.result = r;
        // Tells a page the filter turned down from a file that could not be opened.
        img.infoRefused = r != FLT_OPEN_FAILED;
        releasePageLoad(&load);
        return img;
    }
    img.infoBitsPerPixel = load.info.bitsPerPixel;
    prepareTarget(&load, TARGET_WITHOUT_STORAGE);

    Capture capture{&img, &options};
    setRowReceiver(&load, captureRows, &capture);
    if (options.clip)
        setClip(&load, options.clipLeft, options.clipTop, options.clipWidth, options.clipHeight);
    img.result = runLoad(&load);
    // Overrides the filter's own result, so a wrong context shows up even when the load reports
    // success.
    if (!capture.contextSeen) img.result = -9998;

    const BitmapDesc& target = load.target;
    // The entries belong to the host's palette, so they are copied while its handle is still
    // valid.
    if (target.palette != 0) {
        int32_t count = 0;
        const PaletteEntry* entries = hostPaletteEntries(target.palette, &count);
        if (entries) {
            img.paletteCount = count;
            img.palette.assign(entries, entries + 256);
        }
    }
    // When no batch arrived, the buffers are still given their full size. compareWithOracle can
    // then index them and report the first row as never delivered.
    if (img.rows.empty() && target.height > 0 && target.bytesPerLine > 0) {
        img.rows.assign((size_t)target.height * target.bytesPerLine, 0);
        img.delivered.assign((size_t)target.height, 0);
    }
    img.target = target;  /* the palette handle as the load left it (freed below) */
    releasePageLoad(&load);
    return img;
}

// Returns an empty string for a match and otherwise describes the first difference. The rows
// checked run from firstRow up to but not including limitRow, and a negative limitRow means the
// full height.
std::string compareWithOracle(const OracleImage& e, const FilterImage& a, int firstRow,
                              int limitRow) {
    char msg[256];
    const BitmapDesc& t = a.target;
    // Compared first because unpacking and indexing below use the oracle's width and depth on the
    // filter's rows.
    if (t.width != e.width || t.height != e.height || t.bitsPerPixel != e.bitsPerPixel) {
        std::snprintf(msg, sizeof msg, "shape %dx%dx%d, oracle %dx%dx%d", t.width, t.height,
                      t.bitsPerPixel, e.width, e.height, e.bitsPerPixel);
        return msg;
    }
    if (t.viewLayout != e.viewLayout) {
        std::snprintf(msg, sizeof msg, "viewLayout %d, oracle %d", t.viewLayout, e.viewLayout);
        return msg;
    }
    if (limitRow < 0) limitRow = e.height;
    std::vector<uint32_t> got((size_t)e.width);
    for (int y = firstRow; y < limitRow; y++) {
        if (!a.delivered[(size_t)y]) {
            std::snprintf(msg, sizeof msg, "row %d never delivered", y);
            return msg;
        }
        unpackDeliveredRow(a.rows.data() + (size_t)y * t.bytesPerLine, e.width, e.bitsPerPixel,
                           got.data());
        for (int x = 0; x < e.width; x++) {
            uint32_t want = e.pixels[(size_t)y * e.width + x], have = got[x];
            bool same = want == have;
            // Tolerance applies to pixels of 24 bits or more; smaller ones may be palette indexes,
            // where a difference of one could be another colour.
            if (!same && e.tolerance > 0 && e.bitsPerPixel >= 24) {
                same = true;
                uint32_t red = want & 0xFF, blue = (want >> 16) & 0xFF;
                bool saturated = red == 0 || red == 255 || blue == 0 || blue == 255;
                for (int ch = 0; ch < e.bitsPerPixel / 8; ch++) {
                    int d = (int)((want >> (8 * ch)) & 0xFF) - (int)((have >> (8 * ch)) & 0xFF);
                    // Green gets the wider limit just where the oracle's red or blue sits at 0 or
                    // 255. With limits 2 and 64, a green difference of 30 passes beside red 255
                    // but fails beside red 200 and blue 100.
                    int allowed = ch == 1 && saturated && e.saturatedGreenTolerance > e.tolerance
                                      ? e.saturatedGreenTolerance
                                      : e.tolerance;
                    if (d > allowed || d < -allowed) same = false;
                }
            }
            if (!same) {
                std::snprintf(msg, sizeof msg, "pixel (%d,%d) is 0x%X, oracle 0x%X", x, y, have, want);
                return msg;
            }
        }
    }
    if (e.bitsPerPixel <= 8 && e.colorCount > 0) {
        if (a.palette.empty()) return "no palette handle";
        for (int i = 0; i < e.colorCount; i++) {
            const PaletteEntry &p = a.palette[i], &q = e.palette[i];
            // Just the three colours are compared; the fourth member of the entry is left out.
            if (p.red != q.red || p.green != q.green || p.blue != q.blue) {
                std::snprintf(msg, sizeof msg, "palette %d is %d,%d,%d, oracle %d,%d,%d", i, p.red,
                              p.green, p.blue, q.red, q.green, q.blue);
                return msg;
            }
        }
        // The oracle's palette stops at 256 entries, so a larger count from the filter is accepted
        // when the oracle has all 256.
        if (t.colorCount != e.colorCount && !(e.colorCount == 256 && t.colorCount > 256)) {
            std::snprintf(msg, sizeof msg, "colorCount %d, oracle %d", t.colorCount, e.colorCount);
            return msg;
        }
    }
    return "";
}
