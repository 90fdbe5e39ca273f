/* Shared by the fax codec tests: bilevel test images, pages written and
 * decoded by libtiff (the oracle), and faxDecodePage run the way the load
 * path runs it, with a recorder that checks the row-callback contract. */
#ifndef VXTIFF_TESTS_FAX_FAX_TEST_SUPPORT_H
#define VXTIFF_TESTS_FAX_FAX_TEST_SUPPORT_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "vxfax.h"
#include "vxhost.h"

/* Packed 1-bit rows, most significant bit first, 1 = black, (width + 7) / 8
 * bytes per row. */
struct BitImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows;
    /* Rounds up to whole bytes: a width of 13 gives (13 + 7) / 8 = 2 bytes, and the low 3 bits of
       the second byte are padding. */
    int stride() const { return (width + 7) / 8; }
    /* The size is stored first because stride() reads width. assign() drops the old pixels, so the
       image is entirely white afterwards even when the size did not change. */
    void resize(int w, int h) {
        width = w;
        height = h;
        rows.assign((size_t)stride() * h, 0);
    }
    /* Can only turn a pixel black; resize() is the way back to white. There is no range check, so
       callers clip first. For x = 10 this ors 0x80 >> 2 = 0x20 into byte 1 of the row. */
    void set(int x, int y) { rows[(size_t)y * stride() + x / 8] |= (uint8_t)(0x80 >> (x % 8)); }
    bool get(int x, int y) const {
        return rows[(size_t)y * stride() + x / 8] & (0x80 >> (x % 8));
    }
};

/* The patterns makeImage draws. TEXT, NOISE, BANDS and SLANTS depend on the seed; WHITE, BLACK and
   COLUMNS come out the same for any seed. */
enum ImageKind {
    IMAGE_TEXT,
    IMAGE_NOISE,
    IMAGE_WHITE,
    IMAGE_BLACK,
    IMAGE_COLUMNS,
    IMAGE_BANDS,
    IMAGE_SLANTS
};

/* One step of a linear congruential generator modulo 2^32. The lowest bits of such a generator
   repeat with very short periods, and callers take "& 1" or a small remainder, so the low 8 bits
   are dropped; results are below 2^24. The same seed gives the same image on every run. */
inline uint32_t nextRandom(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

/* Text-like: lines of glyphs made of strokes; noise: each pixel black with
 * probability 1/2; columns: single-pixel vertical lines at irregular steps;
 * bands: long black and white runs (several make-up codes); slants: a
 * pattern of short runs drifting one pixel left or right, or staying, from
 * row to row, out to both edges (strings of V0, VR1 and VL1 codes, runs of
 * one pixel under a VR1, changes at the row's first and last pixels). */
inline BitImage makeImage(ImageKind kind, int width, int height, uint32_t seed = 7) {
    BitImage img;
    img.resize(width, height);
    uint32_t rnd = seed;
    switch (kind) {
    case IMAGE_WHITE:
        break;
    case IMAGE_BLACK:
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) img.set(x, y);
        break;
    case IMAGE_NOISE:
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                if (nextRandom(&rnd) & 1) img.set(x, y);
        break;
    case IMAGE_COLUMNS:
        /* The step grows from 1 to 7 and then starts over: black columns at 0, 1, 3, 6, 10, 15,
           21, 28, 29 and so on. Every row equals the one above it. */
        for (int x = 0, step = 1; x < width; x += step, step = step % 7 + 1)
            for (int y = 0; y < height; y++) img.set(x, y);
        break;
    case IMAGE_BANDS:
        for (int y = 0; y < height; y++) {
            /* The first 0 to 96 pixels stay white, so the changes of neighbouring rows do not line
               up. */
            int x = (int)(nextRandom(&rnd) % 97);
            /* The first run after the white margin is white in rows 0 to 2, black in rows 3 to 5,
               and so on in threes. */
            bool black = (y / 3) & 1;
            while (x < width) {
                /* Run lengths are 1 to 3000. The inner loop moves x as well and clips the last run
                   at the width, so the outer loop ends exactly there. */
                int run = 1 + (int)(nextRandom(&rnd) % 3000);
                for (int i = 0; i < run && x < width; i++, x++)
                    if (black) img.set(x, y);
                black = !black;
            }
        }
        break;
    case IMAGE_SLANTS: {
        /* shift starts at height and moves by at most 1 per row, so it stays within 0 to 2 *
           height. For width 10 and height 4 the highest index read is 9 + 8 = 17, inside the 20
           entries. */
        std::vector<uint8_t> pattern((size_t)width + 2 * (size_t)height + 2);
        /* Two chances in five of black keep the runs short. */
        for (uint8_t& p : pattern) p = nextRandom(&rnd) % 5 < 2;
        int shift = height, drift = 0;
        for (int y = 0; y < height; y++) {
            /* A new drift of -1, 0 or 1 is drawn in about one row of three and kept otherwise, so
               a slant lasts for several rows. A drift of 1 moves the pattern left, since pixel x
               shows pattern[x + shift]. */
            if (nextRandom(&rnd) % 3 == 0) drift = (int)(nextRandom(&rnd) % 3) - 1;
            shift += drift;
            for (int x = 0; x < width; x++)
                if (pattern[(size_t)(x + shift)]) img.set(x, y);
        }
        break;
    }
    case IMAGE_TEXT:
        /* A line is drawn only when 24 more rows follow its top, and a glyph only when it leaves
           the 40-pixel margin free. A page of 32 rows or fewer, or of 96 columns or fewer,
           therefore stays white. */
        for (int line = 8; line + 24 < height; line += 32) {
            int x = 40;
            while (x + 16 < width - 40) {
                int glyph = (int)(nextRandom(&rnd) % 40);
                if (glyph < 6) {
                    x += 12;  /* a space */
                    continue;
                }
                /* Glyph values 6 to 39 give widths of 6 to 13 pixels; values below 6 were taken as
                   spaces above. */
                int w = 6 + glyph % 8;
                /* Three strokes, two pixels thick and 3 to 14 long, start at random points of the
                   glyph cell. They may cross each other or run into the next glyph. */
                for (int s = 0; s < 3; s++) {
                    int sx = x + (int)(nextRandom(&rnd) % w), sy = line + (int)(nextRandom(&rnd) % 16);
                    int len = 3 + (int)(nextRandom(&rnd) % 12);
                    bool vertical = nextRandom(&rnd) & 1;
                    for (int i = 0; i < len; i++)
                        for (int t = 0; t < 2; t++) {
                            int px = vertical ? sx + t : sx + i, py = vertical ? sy + i : sy + t;
                            /* A vertical stroke can reach line + 15 + 13 = line + 28, while the
                               outer loop only promises line + 24 < height, so strokes at the
                               bottom must be clipped. */
                            if (px < width && py < height) img.set(px, py);
                        }
                }
                x += w + 2;
            }
        }
        break;
    }
    return img;
}

/* How libtiff writes a test page. */
struct PageForm {
    int compression = COMPRESSION_CCITTFAX4;
    /* Written as a tag only for COMPRESSION_CCITTFAX3; any other compression ignores it. */
    uint32_t group3Options = 0;   /* 1: 2D, 4: EOLs byte-aligned */
    int fillOrder = FILLORDER_MSB2LSB;
    int rowsPerStrip = 0;         /* 0: one strip */
    int photometric = PHOTOMETRIC_MINISWHITE;
    int tileWidth = 0;            /* > 0: tiles of tileWidth x tileLength */
    int tileLength = 0;
    int orientation = ORIENTATION_TOPLEFT;
};

/* Writes img as a one-page file and returns false if the file cannot be opened or a strip or tile
   cannot be written. form.photometric is only stored as a tag: the bits of img are handed to
   libtiff as they are, whichever value it has. */
inline bool writeLibtiffPage(const std::string& path, const BitImage& img, const PageForm& form) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)img.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)img.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, form.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, form.compression);
    TIFFSetField(tif, TIFFTAG_FILLORDER, form.fillOrder);
    /* runFaxDecode puts the same 204 and 196 into its options record. */
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    /* This tag belongs to libtiff's Group 3 codec, which is set up when TIFFTAG_COMPRESSION is
       set, so it has to come after that call. */
    if (form.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, form.group3Options);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, form.orientation);
    bool ok = true;
    const int stride = img.stride();
    if (form.tileWidth > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, (uint32_t)form.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, (uint32_t)form.tileLength);
        /* TIFF tile widths are multiples of 16, so this division leaves no remainder. */
        const int tileStride = form.tileWidth / 8;
        std::vector<uint8_t> tile((size_t)tileStride * form.tileLength);
        for (int ty = 0; ty < img.height && ok; ty += form.tileLength)
            for (int tx = 0; tx < img.width && ok; tx += form.tileWidth) {
                /* Tiles at the right and bottom edges are filled only in part. Without the
                   clearing, the rest would still hold pixels of the tile before. */
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = 0; y < form.tileLength && ty + y < img.height; y++)
                    for (int x = 0; x < form.tileWidth && tx + x < img.width; x++)
                        if (img.get(tx + x, ty + y))
                            tile[(size_t)y * tileStride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
                ok = TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(),
                                          (tmsize_t)tile.size()) >= 0;
            }
    } else {
        const int rps = form.rowsPerStrip > 0 ? form.rowsPerStrip : img.height;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)rps);
        for (int y = 0, s = 0; y < img.height && ok; y += rps, s++) {
            /* The last strip takes what is left: 100 rows at 32 per strip are written as 32, 32,
               32 and 4. */
            int rows = img.height - y < rps ? img.height - y : rps;
            ok = TIFFWriteEncodedStrip(tif, s, (void*)(img.rows.data() + (size_t)y * stride),
                                       (tmsize_t)rows * stride) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

/* libtiff's samples of page 1 (strips or tiles). */
inline bool libtiffDecode(const std::string& path, BitImage* out) {
    /* The handler is global to libtiff, so its warnings stay off for the rest of the process. */
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    /* Starts all white, which the tile branch relies on because it only ever sets black pixels.
       The content of out counts only when the function returns true. */
    out->resize((int)w, (int)h);
    const int stride = out->stride();
    bool ok = true;
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        std::vector<uint8_t> tile((size_t)TIFFTileSize(tif));
        for (uint32_t ty = 0; ty < h && ok; ty += tl)
            for (uint32_t tx = 0; tx < w && ok; tx += tw) {
                ok = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(),
                                         (tmsize_t)tile.size()) >= 0;
                /* Edge tiles are stored at full size; the two range tests leave out the part
                   beyond the image. */
                for (uint32_t y = 0; y < tl && ty + y < h; y++)
                    for (uint32_t x = 0; x < tw && tx + x < w; x++)
                        if (tile[(size_t)y * (tw / 8) + x / 8] & (0x80 >> (x % 8)))
                            out->set((int)(tx + x), (int)(ty + y));
            }
    } else {
        uint32_t rps = h;
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        /* With no strip height given, libtiff may report a huge default that means one strip, so
           it is cut to the page height. A zero would keep the loop below from moving on. */
        if (rps == 0 || rps > h) rps = h;
        for (uint32_t y = 0, s = 0; y < h && ok; y += rps, s++) {
            uint32_t rows = h - y < rps ? h - y : rps;
            /* libtiff packs a 1-bit row into (width + 7) / 8 bytes, as BitImage does, so a strip
               can be decoded straight into its place. */
            ok = TIFFReadEncodedStrip(tif, s, out->rows.data() + (size_t)y * stride,
                                      (tmsize_t)rows * stride) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

/* What one faxDecodePage run delivered. */
struct FaxRun {
    /* The answer of faxDecodePage, or -10000 when runFaxDecode could not open the file. */
    int32_t result = 0;
    BitImage image;                /* rows never delivered stay white */
    /* One entry per row, set to 1 once the row has arrived; recordFaxRows works out from it which
       row must come next. */
    std::vector<uint8_t> delivered;
    int batches = 0;
    int lastBatches = 0;           /* batches flagged ROWS_LAST */
    int endedAt = -1;              /* the row after the ROWS_LAST batch */
    std::string contract;          /* empty, or the first breach of the callback contract */
    int stopAfter = 0;             /* > 0: answer stopValue on that batch */
    int32_t stopValue = 0;
};

/* The row callback runFaxDecode passes to faxDecodePage. It checks each batch, copies its rows
   into the FaxRun and answers 1, unless the batch does not fit the page (-9999) or the run asked
   to stop (stopValue). */
inline int32_t VX_CALL recordFaxRows(void* context, BitmapDesc* bitmap, uint8_t* rows,
                                     uint32_t flags, int32_t firstRow, int32_t rowCount,
                                     void* userData) {
    FaxRun* run = static_cast<FaxRun*>(userData);
    /* Keeps the first breach only, since later ones may just follow from it. Noting a breach does
       not end the decode, so the rows are still recorded. */
    auto breach = [&](const std::string& what) {
        if (run->contract.empty()) run->contract = what + " at row " + std::to_string(firstRow);
    };
    /* runFaxDecode passes the same FaxRun as context and as user data, so equal pointers show that
       the context arrived unchanged. */
    if (context != run) breach("context not passed on");
    const int height = run->image.height;
    /* Such a batch cannot be stored: the copy below would write outside the image. Hence the
       return at once, where other breaches are only noted. */
    if (rowCount < 1 || firstRow < 0 || firstRow + rowCount > height) {
        breach("batch outside the bitmap");
        return -9999;
    }
    /* One past the last row delivered so far. After rows 0 to 7 the next batch must start at 8; a
       gap and a repeated row both fail the test below. */
    int expectedFirst = 0;
    for (int r = 0; r < height; r++)
        if (run->delivered[(size_t)r]) expectedFirst = r + 1;
    if (firstRow != expectedFirst) breach("batch out of order");
    if ((flags & ROWS_BASE) != ROWS_BASE) breach("ROWS_BASE missing");
    /* Checked both ways: the flag must be on the batch that starts at row 0 and on no other. */
    if (((flags & ROWS_FIRST) != 0) != (firstRow == 0)) breach("ROWS_FIRST wrong");
    /* ROWS_LAST ends the page: on its last row, or earlier on a page given
     * up after damage (endedAt says where). */
    if (run->endedAt >= 0) breach("batch after ROWS_LAST");
    if (!(flags & ROWS_LAST) && firstRow + rowCount >= height) breach("ROWS_LAST missing");
    /* On a page of 100 rows, a last batch of 10 rows from row 40 gives 50; a page delivered in
       full gives 100. */
    if (flags & ROWS_LAST) run->endedAt = firstRow + rowCount;
    if (flags & ROWS_RUNS) breach("run rows not expected");
    run->batches++;
    if (flags & ROWS_LAST) run->lastBatches++;
    const int stride = run->image.stride();
    for (int r = 0; r < rowCount; r++) {
        /* Source lines use the descriptor's stride, which hostInitBitmap rounds up to 4 bytes. At
           a width of 33 they are 8 bytes apart, while the image keeps 5 bytes per row. */
        const uint8_t* src = rows + (size_t)r * bitmap->bytesPerLine;
        uint8_t* dst = run->image.rows.data() + (size_t)(firstRow + r) * stride;
        memcpy(dst, src, (size_t)stride);
        /* Bits past the width are zero. */
        if (run->image.width % 8 && (src[stride - 1] & (0xFF >> (run->image.width % 8))))
            breach("bits set past the row's end");
        run->delivered[(size_t)(firstRow + r)] = 1;
    }
    /* Tested after the copy, so the batch that stops the run is part of the recorded image. */
    if (run->stopAfter > 0 && run->batches >= run->stopAfter) return run->stopValue;
    return 1;
}

/* A page described directly: the codec's records and the file holding the
 * coded units. */
struct FaxCall {
    int32_t scheme = FAX_G4;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t flags = FAX_VIEW_TOP_LEFT;
    int32_t tileWidth = 0;          /* 0: the width (stripped) */
    int32_t rowsPerStrip = 0;
    std::vector<int32_t> offsets;   /* without the 0 entry */
    /* Matches offsets entry for entry. runFaxDecode adds the closing 0 to its own copies of both
       lists. */
    std::vector<int32_t> byteCounts;
};

inline FaxRun runFaxDecode(const std::string& path, const FaxCall& call, int stopAfter = 0,
                           int32_t stopValue = 0) {
    FaxRun run;
    run.image.resize(call.width, call.height);
    run.delivered.assign((size_t)(call.height > 0 ? call.height : 0), 0);
    run.stopAfter = stopAfter;
    run.stopValue = stopValue;
    BitmapDesc bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    /* The descriptor gets a shape and a line size but no pixel storage; recordFaxRows needs its
       bytesPerLine to walk the rows. */
    hostInitBitmap(&bitmap, call.width, call.height, 1);
    FaxDecodeOptions options = {call.scheme, call.width, call.height, 1, 204, 196, 0, call.flags};
    std::vector<int32_t> offsets = call.offsets, counts = call.byteCounts;
    offsets.push_back(0);
    counts.push_back(0);
    /* The table points into the two local vectors, so nothing may be appended to them after this
       line. A tileWidth of 0 makes each unit as wide as the page, which is how strips are
       described. */
    FaxStripTable strips = {call.tileWidth > 0 ? call.tileWidth : call.width, call.rowsPerStrip,
                            offsets.data(), counts.data()};
    int32_t file = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0) {
        run.result = -10000;
        return run;
    }
    /* One request record serves every call, so runs must not overlap on several threads. */
    static LoadRequest request;
    run.result = faxDecodePage(&request, file, &options, &strips, &run, &bitmap, recordFaxRows, 1,
                               &run);
    hostClose(file);
    return run;
}

/* The codec's records for page 1 of a TIFF file, read with libtiff. */
inline bool faxCallForTiff(const std::string& path, FaxCall* call) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    /* TIFFGetField leaves its argument alone when a tag is absent, so these starting values act as
       the defaults. */
    uint32_t w = 0, h = 0, rps = 0, tw = 0, tl = 0, g3 = 0;
    uint16_t compression = 0, fill = 1, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    call->width = (int32_t)w;
    call->height = (int32_t)h;
    /* Anything other than Group 4 is taken as one-dimensional Group 3 first; bit 0 of the Group 3
       options then turns it into the 2D scheme. */
    call->scheme = compression == COMPRESSION_CCITTFAX4 ? FAX_G4 : FAX_G3_1D;
    if (compression == COMPRESSION_CCITTFAX3 && TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &g3) &&
        (g3 & 1))
        call->scheme = FAX_G3_2D;
    /* PHOTOMETRIC_MINISWHITE is 0, so any other value asks for inversion. */
    call->flags = FAX_VIEW_TOP_LEFT | (fill == FILLORDER_LSB2MSB ? FAX_LSB_FIRST : 0u) |
                  (photometric != 0 ? FAX_INVERT : 0u);
    /* libtiff hands out pointers to arrays it owns, valid until TIFFClose, so the entries are
       copied before the file is closed. */
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    uint32_t units;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        call->tileWidth = (int32_t)tw;
        call->rowsPerStrip = (int32_t)tl;
        TIFFGetField(tif, TIFFTAG_TILEOFFSETS, &offsets);
        TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &counts);
        units = TIFFNumberOfTiles(tif);
    } else {
        if (!TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps)) rps = h;
        call->rowsPerStrip = (int32_t)rps;
        TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        units = TIFFNumberOfStrips(tif);
    }
    call->offsets.clear();
    call->byteCounts.clear();
    /* If either array is absent the loop does not run, the lists stay empty and the function
       returns false. The records hold signed 32-bit values, so the file must be smaller than 2
       GiB. */
    for (uint32_t i = 0; offsets && counts && i < units; i++) {
        call->offsets.push_back((int32_t)offsets[i]);
        call->byteCounts.push_back((int32_t)counts[i]);
    }
    TIFFClose(tif);
    return !call->offsets.empty();
}

/* Empty when equal, else where the first difference is. */
inline std::string firstDifference(const BitImage& want, const BitImage& got) {
    /* Sizes are compared first because get() does no range check and would read outside the
       smaller image. */
    if (want.width != got.width || want.height != got.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) +
               ", want " + std::to_string(want.width) + "x" + std::to_string(want.height);
    for (int y = 0; y < want.height; y++)
        for (int x = 0; x < want.width; x++)
            if (want.get(x, y) != got.get(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       (got.get(x, y) ? "black" : "white");
    return "";
}

/* Writes img as a binary PBM (1 = black, as the codec's rows). */
inline bool writePbm(const std::string& path, const BitImage& img) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    /* Binary PBM packs its rows most significant bit first and pads them to whole bytes, which is
       BitImage's own layout, so the rows can be written unchanged. */
    fprintf(f, "P4\n%d %d\n", img.width, img.height);
    size_t n = fwrite(img.rows.data(), 1, img.rows.size(), f);
    /* fclose comes first in the condition so that the file is closed even after a short write. It
       also reports errors that show up only when the buffer is flushed. */
    return fclose(f) == 0 && n == img.rows.size();
}

/* Returns the raw status of system(): 0 is success, but another value is not directly the exit
   code. The command goes through the shell, so paths with special characters must come quoted. */
inline int runCommand(const std::string& command) {
    return system((command + " >/dev/null 2>&1").c_str());
}

#endif
