/*
 * Writes small TIFF pages with libtiff, or picks pages from the corpus, and reduces what fltInfo
 * and fltLoad give for each to a PageDigest. describePage must fill the digest first, because
 * loadDescribedPage shapes the target from the description in it. During the load hashRows
 * receives the batches and stores one hash per row in a DigestSink. Folding those hashes by row
 * index afterwards makes the pixel checksum independent of how rows were batched, while the
 * delivery hash keeps the batch order.
 */
#include "tests/support/page_digest.h"

#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <algorithm>
#include <memory>

#include "tests/support/filter_info.h"
#include "vxhost.h"

namespace {

// The standard 32-bit FNV-1a start value and prime; the products wrap modulo 2^32.
const uint32_t kFnvOffset = 2166136261u;
const uint32_t kFnvPrime = 16777619u;
/* A row no batch delivered. */
const uint32_t kAbsentRow = 0xA55E47u;
/* Pages of one corpus file taken at most. */
const int kMaxCorpusPages = 8;

// Continues from the hash passed in, so calls can be chained over separate pieces; a count of 0
// returns it unchanged.
uint32_t fnvBytes(uint32_t hash, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
    return hash;
}

// Splits the value low byte first, so the hash does not depend on the byte order of the machine.
uint32_t fnvWord(uint32_t hash, uint32_t value) {
    uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                        (uint8_t)(value >> 24)};
    return fnvBytes(hash, bytes, 4);
}

/* ---- fixtures written with libtiff ---- */

struct FixtureSpec {
    // Also the file name within the folder, so it must be unique: a second fixture of the same
    // name would overwrite the first one's file.
    const char* name;
    uint32_t width, height;
    uint16_t bitsPerSample, samplesPerPixel, photometric, compression;
    uint16_t planar, orientation;
    uint32_t rowsPerStrip;        /* 0: one strip */
    // The tile writer stores all samples of a pixel together and counts whole bytes per pixel, so
    // tiled entries need planar 1 and at least 8 bits per sample.
    uint32_t tileSize;            /* square tiles when set */
    // 0 leaves the predictor or subsampling tag unset. A subsample above 1 also switches
    // writeFixture from scanlines to whole strips.
    uint16_t predictor, t4Options, subsample;
};

/* Grey and colour pages are odd-sized, so that row padding, partial strips
 * and partial tiles all occur; bilevel pages are fax-like, wide runs with
 * edges that move from row to row. */
const FixtureSpec kFixtures[] = {
    {"grey8-lzw-o1", 61, 37, 8, 1, 1, 5, 1, 1, 8, 0, 0, 0, 0},
    {"grey8-lzw-o2", 61, 37, 8, 1, 1, 5, 1, 2, 8, 0, 0, 0, 0},
    {"grey8-lzw-o3", 61, 37, 8, 1, 1, 5, 1, 3, 8, 0, 0, 0, 0},
    {"grey8-lzw-o4", 61, 37, 8, 1, 1, 5, 1, 4, 8, 0, 0, 0, 0},
    {"grey8-lzw-o5", 61, 37, 8, 1, 1, 5, 1, 5, 8, 0, 0, 0, 0},
    {"grey8-lzw-o6", 61, 37, 8, 1, 1, 5, 1, 6, 8, 0, 0, 0, 0},
    {"grey8-lzw-o7", 61, 37, 8, 1, 1, 5, 1, 7, 8, 0, 0, 0, 0},
    {"grey8-lzw-o8", 61, 37, 8, 1, 1, 5, 1, 8, 8, 0, 0, 0, 0},
    {"rgb8-none-o6", 45, 29, 8, 3, 2, 1, 1, 6, 5, 0, 0, 0, 0},
    {"rgb8-packbits-o3", 45, 29, 8, 3, 2, 32773, 1, 3, 7, 0, 0, 0, 0},
    {"rgb8-planar-none", 45, 29, 8, 3, 2, 1, 2, 1, 6, 0, 0, 0, 0},
    {"rgb8-planar-lzw-pred-o8", 45, 29, 8, 3, 2, 5, 2, 8, 9, 0, 2, 0, 0},
    {"rgb8-tiled-lzw", 45, 29, 8, 3, 2, 5, 1, 1, 0, 16, 0, 0, 0},
    {"grey8-tiled-none-o5", 45, 29, 8, 1, 1, 1, 1, 5, 0, 16, 0, 0, 0},
    {"grey16-packbits", 33, 21, 16, 1, 1, 32773, 1, 1, 4, 0, 0, 0, 0},
    {"palette4-packbits", 47, 25, 4, 1, 3, 32773, 1, 1, 6, 0, 0, 0, 0},
    {"ycbcr22-lzw", 62, 36, 8, 3, 6, 5, 1, 1, 12, 0, 0, 0, 2},
    {"ycbcr11-none", 45, 29, 8, 3, 6, 1, 1, 1, 10, 0, 0, 0, 1},
    {"bilevel-none-o7", 203, 97, 1, 1, 0, 1, 1, 7, 40, 0, 0, 0, 0},
    {"bilevel-mh", 203, 97, 1, 1, 0, 2, 1, 1, 0, 0, 0, 0, 0},
    {"bilevel-g3-1d", 203, 97, 1, 1, 0, 3, 1, 1, 0, 0, 0, 0, 0},
    {"bilevel-g3-2d-o6", 203, 97, 1, 1, 0, 3, 1, 6, 0, 0, 0, 1, 0},
    {"bilevel-g4", 203, 97, 1, 1, 0, 4, 1, 1, 0, 0, 0, 0, 0},
    {"bilevel-g4-o8", 203, 97, 1, 1, 0, 4, 1, 8, 0, 0, 0, 0, 0},
};

// Plane, column and row all enter the value, so exchanged planes or moved pixels tend to change
// the hash. For x 5, y 3, plane 0 it is (35 + 39) ^ 1 = 75; plane 1 gives 145 ^ 1 = 144.
uint8_t sampleAt(uint32_t x, uint32_t y, uint32_t plane) {
    return (uint8_t)((x * 7 + y * 13 + plane * 71) ^ ((x / 5) * (y / 3)));
}

// Black runs of 6 to 10 pixels, each followed by a gap twice as long. The width changes every 9
// rows and the edges move left one pixel every 2 rows. Row 0 is set at x 0 to 5 and again at 18 to
// 23; rows 4, 21, 38 and so on stay blank.
bool bitAt(uint32_t x, uint32_t y) {
    uint32_t band = 6 + (y / 9) % 5;
    return ((x + y / 2) / band) % 3 == 0 && (y % 17) != 4;
}

/* One row (of one plane) as libtiff's scanline interface takes it. */
std::vector<uint8_t> fixtureRow(const FixtureSpec& s, uint32_t y, uint32_t plane) {
    // Separate planes hold one sample per pixel and `plane` selects it; with interleaved samples
    // the caller passes plane 0 and c runs over them. The byte count rounds up: 203 bilevel pixels
    // take 26 bytes.
    uint32_t samples = s.planar == 2 ? 1 : s.samplesPerPixel;
    size_t bits = (size_t)s.width * samples * s.bitsPerSample;
    std::vector<uint8_t> row((bits + 7) / 8, 0);
    for (uint32_t x = 0; x < s.width; ++x) {
        for (uint32_t c = 0; c < samples; ++c) {
            uint32_t p = plane + c;
            switch (s.bitsPerSample) {
            case 1:
                // The leftmost pixel is the highest bit: x 10 sets 0x20 in byte 1. Only x enters
                // the position, so this depth needs one sample per pixel.
                if (bitAt(x, y)) row[x / 8] |= (uint8_t)(0x80u >> (x % 8));
                break;
            case 4:
                // Even columns take the high nibble, odd ones the low nibble.
                row[x / 2] |= (uint8_t)((sampleAt(x, y, p) & 15) << (x % 2 ? 0 : 4));
                break;
            case 16: {
                // Times 257 repeats the byte in both halves, and adding x makes them differ, so
                // that exchanged bytes show up. Sample 75 at x 5 gives 0x4B4B + 5 = 0x4B50. The
                // value is stored in machine order, as libtiff expects 16-bit samples.
                uint16_t v = (uint16_t)(sampleAt(x, y, p) * 257u + x);
                memcpy(&row[((size_t)x * samples + c) * 2], &v, 2);
                break;
            }
            default:
                row[(size_t)x * samples + c] = sampleAt(x, y, p);
            }
        }
    }
    return row;
}

/* YCbCr data units of one strip: H x V luma samples, then Cb and Cr. */
std::vector<uint8_t> ycbcrStrip(const FixtureSpec& s, uint32_t firstRow, uint32_t rows) {
    // Partial units at the right and bottom edges count as whole ones. A width of 62 with 12 rows
    // at subsample 2 gives 31 * 6 = 186 units of 4 + 2 bytes, 1116 bytes in all. firstRow shifts
    // the luma so that strips differ.
    uint32_t h = s.subsample, units = (s.width + h - 1) / h * ((rows + h - 1) / h);
    std::vector<uint8_t> data;
    for (uint32_t u = 0; u < units; ++u) {
        for (uint32_t i = 0; i < h * h; ++i) data.push_back((uint8_t)(40 + (u * 3 + i * 11 + firstRow) % 180));
        data.push_back((uint8_t)(110 + (u * 5) % 40));
        data.push_back((uint8_t)(150 - (u * 7) % 40));
    }
    return data;
}

// The handlers are global to the process, so this mutes libtiff for all its other users there too.
void silenceLibtiff() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

// The tags have to be set before the first data is written, since libtiff lays out strips or tiles
// from them. After a failed write the loops stop, but the handle is still closed.
bool writeFixture(const std::string& path, const FixtureSpec& s) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    // The two resolutions differ so that an exchange of the axes shows in the digest.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Predictor and Group 3 options belong to the codec, so libtiff accepts them only once the
    // compression tag is set.
    if (s.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    if (s.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, (uint32_t)s.t4Options);
    if (s.subsample) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, s.subsample, s.subsample);
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        size_t n = (size_t)1 << s.bitsPerSample;
        // Red rises, green falls and blue wraps around 16 bits. With 16 entries red steps by 4369
        // up to 65535, and blue entry 9 is 71271 - 65536 = 5735.
        std::vector<uint16_t> map(3 * n);
        for (size_t i = 0; i < n; ++i) {
            map[i] = (uint16_t)(i * 65535 / (n - 1));
            map[n + i] = (uint16_t)((n - 1 - i) * 65535 / (n - 1));
            map[2 * n + i] = (uint16_t)(i * 7919);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    bool ok = true;
    uint32_t planes = s.planar == 2 ? s.samplesPerPixel : 1;
    if (s.tileSize) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileSize);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileSize);
        size_t rowBytes = (size_t)s.tileSize * s.samplesPerPixel * s.bitsPerSample / 8;
        std::vector<uint8_t> tile(rowBytes * s.tileSize);
        for (uint32_t ty = 0; ty < s.height && ok; ty += s.tileSize) {
            for (uint32_t tx = 0; tx < s.width && ok; tx += s.tileSize) {
                // libtiff takes full tiles even at the image edge, so the part past the edge must
                // be cleared of the previous tile's pixels.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = ty; y < ty + s.tileSize && y < s.height; ++y) {
                    std::vector<uint8_t> row = fixtureRow(s, y, 0);
                    size_t pixelBytes = (size_t)s.samplesPerPixel * s.bitsPerSample / 8;
                    // Clips the last tile column: at 45 RGB pixels the tile at x 32 starts at byte
                    // 96 and takes 39 of its 48 bytes per row.
                    size_t from = tx * pixelBytes, count = std::min(rowBytes, row.size() - from);
                    memcpy(&tile[(y - ty) * rowBytes], &row[from], count);
                }
                ok = TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(),
                                          (tmsize_t)tile.size()) >= 0;
            }
        }
    } else {
        uint32_t rowsPerStrip = s.rowsPerStrip ? s.rowsPerStrip : s.height;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        // Subsampled units span several rows and do not fit the scanline interface. With subsample
        // 1 each pixel is a plain triplet and goes through scanlines.
        if (s.subsample > 1) {
            for (uint32_t y = 0, strip = 0; y < s.height && ok; y += rowsPerStrip, ++strip) {
                std::vector<uint8_t> data = ycbcrStrip(s, y, std::min(rowsPerStrip, s.height - y));
                ok = TIFFWriteEncodedStrip(tif, strip, data.data(), (tmsize_t)data.size()) >= 0;
            }
        } else {
            // Each plane is written from top to bottom before the next starts, because compressed
            // strips accept rows only in sequence.
            for (uint32_t p = 0; p < planes && ok; ++p)
                for (uint32_t y = 0; y < s.height && ok; ++y) {
                    std::vector<uint8_t> row = fixtureRow(s, y, p);
                    ok = TIFFWriteScanline(tif, row.data(), y, (uint16_t)p) >= 0;
                }
        }
    }
    // Written explicitly because TIFFClose returns nothing and could not report a failure.
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

/* ---- the host side of a load ---- */

struct DigestSink {
    // Indexed by target row; a row delivered twice keeps its last hash, while `rows` counts it
    // twice.
    std::vector<uint32_t> rowHashes;
    uint32_t delivery = kFnvOffset;
    int32_t rows = 0;
    bool contractBroken = false;
};

// Checks the batch before touching any row, then hashes each row by itself into its slot. A
// refused batch marks the sink and adds nothing to the hashes or the row count.
int32_t VX_CALL hashRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                         int32_t firstRow, int32_t rowCount, void* userData) {
    DigestSink* sink = static_cast<DigestSink*>(userData);
    // Subtracting firstRow avoids an overflowing sum: at height 37 a batch from row 32 may hold 5
    // rows, not 6. The last test is needed because the slots were sized from fltInfo's height,
    // which the bitmap must not exceed.
    if (context != sink || rows == nullptr || firstRow < 0 || rowCount < 1 ||
        rowCount > bitmap->height - firstRow || (size_t)bitmap->height > sink->rowHashes.size()) {
        sink->contractBroken = true;
        return FLT_BAD_REQUEST;
    }
    sink->delivery = fnvWord(fnvWord(sink->delivery, (uint32_t)firstRow), (uint32_t)rowCount);
    sink->rows += rowCount;
    const uint64_t rowBits = (uint64_t)bitmap->width * (uint32_t)bitmap->bitsPerPixel;
    const uint8_t* row = rows;
    for (int32_t r = 0; r < rowCount; ++r) {
        uint32_t hash = kFnvOffset;
        // Run rows vary in length: a 4-byte count, then 2 bytes per run, so 3 runs take 10 bytes.
        // The next row follows directly, without bytesPerLine.
        if (flags & ROWS_RUNS) {
            uint32_t runs;
            memcpy(&runs, row, 4);
            hash = fnvBytes(hash, row, 4 + 2 * (size_t)runs);
            row += 4 + 2 * (size_t)runs;
        } else {
            size_t whole = (size_t)(rowBits / 8);
            hash = fnvBytes(hash, row, whole);
            // Masks out the padding bits, whose content must not affect the hash. A bilevel row of
            // 203 pixels has 25 whole bytes and 3 bits left, giving the mask 0xE0.
            if (rowBits % 8) {
                uint8_t last = (uint8_t)(row[whole] & (0xFF00u >> (rowBits % 8)));
                hash = fnvBytes(hash, &last, 1);
            }
            row += bitmap->bytesPerLine;
        }
        sink->rowHashes[(size_t)(firstRow + r)] = hash;
    }
    return 1;
}

// Gives 0 for no handle or no entries. The handle stays with the caller, who frees it.
uint32_t paletteHash(uint32_t palette) {
    int32_t count = 0;
    const PaletteEntry* entries = palette ? hostPaletteEntries(palette, &count) : nullptr;
    if (!entries || count <= 0) return 0;
    return fnvBytes(kFnvOffset, (const uint8_t*)entries, (size_t)count * sizeof *entries);
}

} // namespace

// memcmp also compares any padding inside ImageInfo, so infoOnHandle clears the whole struct
// before the call.
bool operator==(const PageDigest& a, const PageDigest& b) {
    return a.info == b.info && a.load == b.load &&
           memcmp(&a.described, &b.described, sizeof a.described) == 0 && a.width == b.width &&
           a.height == b.height && a.bitsPerPixel == b.bitsPerPixel && a.viewLayout == b.viewLayout &&
           a.xResolution == b.xResolution && a.yResolution == b.yResolution && a.pixels == b.pixels &&
           a.delivery == b.delivery && a.palette == b.palette && a.rowsDelivered == b.rowsDelivered &&
           a.contractBroken == b.contractBroken;
}

// The description from fltInfo is compared by operator== but not printed, so two unequal digests
// can give the same text.
std::string describeDigest(const PageDigest& d) {
    char text[256];
    snprintf(text, sizeof text,
             "info=%d load=%d %dx%dx%d view=%d res=%d/%d rows=%d pixels=%08x delivery=%08x "
             "palette=%08x%s",
             (int)d.info, (int)d.load, (int)d.width, (int)d.height, (int)d.bitsPerPixel,
             (int)d.viewLayout, (int)d.xResolution, (int)d.yResolution, (int)d.rowsDelivered,
             (unsigned)d.pixels, (unsigned)d.delivery, (unsigned)d.palette,
             d.contractBroken ? " contract-broken" : "");
    return text;
}

std::vector<StressPage> makeStressPages(const std::string& folder) {
    if (folder.empty()) return {};
    silenceLibtiff();
    std::vector<StressPage> pages;
    for (const FixtureSpec& fixture : kFixtures) {
        StressPage page;
        page.name = fixture.name;
        page.path = folder + "/" + fixture.name + ".tif";
        // One failed fixture discards the whole list, so callers never run on a partial set.
        if (!writeFixture(page.path, fixture)) return {};
        pages.push_back(page);
        /* Orientations 1 and 4 are told by the view layout alone; the
         * others load differently when the host keeps the stored one. */
        if (fixture.orientation != 1 && fixture.orientation != 4) {
            // The first entry was copied into the list, so the changes here affect only the
            // second, which loads the same file.
            page.name += "-kept";
            page.optionFlags = LOAD_KEEP_ORIENTATION;
            pages.push_back(page);
        }
    }
    return pages;
}

std::vector<StressPage> corpusStressPages() {
    std::vector<StressPage> pages;
    for (const std::string& name : corpusTiffFiles()) {
        for (int number = 1; number <= kMaxCorpusPages; ++number) {
            StressPage page;
            page.name = name + "#" + std::to_string(number);
            page.path = corpusPath(name);
            page.page = number;
            ImageInfo info;
            // Asking past the end is answered with the last page, so a differing number ends the
            // file: page 3 of a two-page file reports 2. A refused page ends it too, and later
            // pages are not tried.
            if (filterInfo(page.path, number, 0, &info) != FLT_OK || info.pageNumber != number) break;
            pages.push_back(page);
            if (info.viewLayout != VIEW_TOP_LEFT || (info.infoFlags & INFO_REORIENT)) {
                page.name += "-kept";
                page.optionFlags = LOAD_KEEP_ORIENTATION;
                pages.push_back(page);
            }
        }
    }
    return pages;
}

FilterResult infoOnHandle(int32_t handle, const StressPage& page, ImageInfo* info) {
    memset(info, 0, sizeof *info);
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.info = info;
    request.options.optionFlags = page.optionFlags;
    request.options.pageNumber = page.page;
    return fltInfo(&request);
}

// Resets the digest first, so that one used before carries nothing over. If the file cannot be
// opened, the description stays zeroed.
FilterResult describePage(const StressPage& page, PageDigest* digest) {
    *digest = PageDigest();
    int32_t handle = hostOpen(page.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0) return digest->info = FLT_OPEN_FAILED;
    digest->info = infoOnHandle(handle, page, &digest->described);
    hostClose(handle);
    return digest->info;
}

// Needs a digest on which describePage returned FLT_OK. The target's fields are recorded after the
// load and whatever its result, so failed loads can be compared as well.
FilterResult loadDescribedPage(const StressPage& page, PageDigest* digest) {
    const ImageInfo& info = digest->described;
    BitmapDesc target;
    hostInitBitmap(&target, info.width, info.height, info.bitsPerPixel);
    target.colorCount = info.bitsPerPixel <= 8 ? 256 : 0;

    DigestSink sink;
    // Slots start as absent, so a missing row changes the pixel hash.
    sink.rowHashes.assign(info.height > 0 ? (size_t)info.height : 0, kAbsentRow);
    // Value-initialised, so request fields not set below do not hold leftover memory.
    std::unique_ptr<LoadRequest> request(new LoadRequest());
    request->fileName = page.path.c_str();
    request->target = &target;
    request->callback = hashRows;
    request->userData = &sink;
    request->callbackContext = &sink;
    request->options.optionFlags = page.optionFlags;
    request->options.pageNumber = page.page;
    request->viewWidth = info.width;
    request->viewHeight = info.height;
    digest->load = fltLoad(request.get());

    digest->width = target.width;
    digest->height = target.height;
    digest->bitsPerPixel = target.bitsPerPixel;
    digest->viewLayout = target.viewLayout;
    digest->xResolution = target.xResolution;
    digest->yResolution = target.yResolution;
    digest->pixels = kFnvOffset;
    // Runs over row indexes, not arrival order, so the same image split into other batches gives
    // the same value.
    for (uint32_t hash : sink.rowHashes) digest->pixels = fnvWord(digest->pixels, hash);
    digest->delivery = sink.delivery;
    digest->rowsDelivered = sink.rows;
    digest->contractBroken = sink.contractBroken;
    // The entries must be hashed before the handle is freed below, which also happens after a
    // failed load.
    digest->palette = paletteHash(target.palette);
    if (target.palette) hostFreePalette(target.palette);
    return digest->load;
}

PageDigest digestPage(const StressPage& page) {
    PageDigest digest;
    if (describePage(page, &digest) == FLT_OK) loadDescribedPage(page, &digest);
    return digest;
}
