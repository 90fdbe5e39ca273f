/* Fixtures of the load-driver tests: pages written with libtiff's own
 * writer (an encoder independent of ours), read back with libtiff's
 * decoder, and a host-like fltLoad run that records every batch. */
#ifndef VXTIFF_TESTS_LOAD_DRIVER_FIXTURES_H
#define VXTIFF_TESTS_LOAD_DRIVER_FIXTURES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "vxhost.h"
#include "vxtiff.h"

/* One page for libtiff to write.  `data` is the decoded image as libtiff's
 * scanline interface sees it: chunky rows of ceil(width * bps * spp / 8)
 * bytes, or for planar pages every row of plane 0, then of plane 1, ...
 * YCbCr subsampled pages take `data` as the raw data units of every strip
 * or tile one after the other (ycbcrChunkSizes), written with
 * TIFFWriteEncodedStrip or TIFFWriteEncodedTile. */
struct PageSpec {
    uint32_t width = 8, height = 8;
    uint16_t bitsPerSample = 8, samplesPerPixel = 1, photometric = 1;
    uint16_t compression = 1, planar = 1, orientation = 0, fillOrder = 0, sampleFormat = 0;
    uint32_t rowsPerStrip = 0;              /* 0: not written (one strip) */
    uint32_t tileWidth = 0, tileLength = 0; /* both set: tiled */
    std::vector<uint16_t> colorMap;         /* 3 * 2^bps values, or empty */
    uint16_t extraSamples = 0;              /* count of unassociated alpha samples */
    uint16_t subsampleH = 0, subsampleV = 0;/* YCbCr */
    uint16_t predictor = 0;                 /* 2: horizontal differencing (LZW) */
    std::vector<uint8_t> data;
};

/* Writes the pages ('I' or 'M' byte order); false on any libtiff error. */
bool writeTiffPages(const std::string& path, const std::vector<PageSpec>& pages, char byteOrder = 'I');

/* libtiff's decode of page `page` (1-based) in the same layout as
 * PageSpec::data (stripped or tiled, chunky or planar; 16-bit samples in
 * host order).  Empty on failure. */
std::vector<uint8_t> libtiffDecode(const std::string& path, int page = 1);

/* Bytes of each strip or tile of raw YCbCr data units for a subsampled
 * form, in the order `data` holds them. */
std::vector<size_t> ycbcrChunkSizes(const PageSpec& form);

/* Bytes of one row (of one plane) for a form. */
size_t specRowBytes(const PageSpec& form);

/* A deterministic pattern of `count` bytes; `runs` makes long equal runs
 * (so that PackBits has runs as well as literals). */
std::vector<uint8_t> patternBytes(size_t count, uint32_t seed, bool runs = false);

struct Batch {
    uint32_t flags;
    int32_t firstRow;
    int32_t rowCount;
};

struct LoadRun {
    FilterResult result = 0;
    BitmapDesc target{};
    std::vector<Batch> batches;
    std::vector<uint8_t> image;             /* target height * bytesPerLine */
    std::vector<PaletteEntry> palette;      /* from the palette handle, 256 */
    int paletteCount = 0;
    bool contextSeen = true;                /* every callback got our context */
};

struct RunOptions {
    int page = 1;
    uint32_t optionFlags = 0;
    int stopAtBatch = -1;                   /* answer stopValue on this batch (0-based) */
    int32_t stopValue = 0;
    bool clip = false;
    int clipLeft = 0, clipTop = 0, clipWidth = 0, clipHeight = 0;
    /* Target shape; 0 = from fltInfo. */
    int width = 0, height = 0, bitsPerPixel = 0;
    int32_t colorCount = 256;               /* the caller's colorCount for <= 8 bits */
    bool keepPalette = false;               /* leave the handle for the test to free */
};

/* fltInfo (unless the shape is given) and fltLoad as a host calls them. */
LoadRun runLoad(const std::string& path, const RunOptions& options = RunOptions());

/* Row r of a run's image, `bytes` long. */
std::vector<uint8_t> runRow(const LoadRun& run, int r, size_t bytes);

#endif
