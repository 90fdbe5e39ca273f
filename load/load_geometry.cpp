/* Strip and tile layout of a page as the decoding paths walk it. */
#include "load/load_paths.h"
#include "reader/tiff_names.h"

/* TIFF 6.0 requires tile sizes that are multiples of 16; files in the wild
 * do not always follow it, and nothing below depends on it, so any size
 * from 1 up is walked as long as a tile column fills whole bytes. */
FilterResult computeLoadGeometry(const LoadContext* load, LoadGeometry* geometry)
{
    const TiffPage* page = load->page;
    const BitmapDesc* output = load->pathOutput;
    const int32_t bytesPerRow = load->bytesPerRow;
    LoadGeometry g = {};
    if (output->width <= 0 || output->height <= 0 || bytesPerRow <= 0 || output->bytesPerLine <= 0)
        return FLT_INVALID_FILE;
    if (page->tileWidth <= 0 || page->tileWidth > TIFF_MAX_DIMENSION)
        return FLT_INVALID_FILE;
    if (page->imageLength <= 0 || page->imageLength > TIFF_MAX_DIMENSION)
        return FLT_INVALID_FILE;

    g.planeCount = 1;
    if (load->planarConfig == PLANAR_SEPARATE) {
        if (page->bitsPerSampleCount < 1 || page->bitsPerSampleCount > TIFF_MAX_SAMPLES)
            return FLT_UNSUPPORTED_LAYOUT;
        g.planeCount = page->bitsPerSampleCount;
    }
    /* The output holds the planes one below the other. */
    if ((int64_t)output->height != (int64_t)page->imageLength * g.planeCount)
        return FLT_BAD_REQUEST;
    g.planeRows = page->imageLength;
    g.outputHeight = output->height;
    g.outputRowBytes = output->bytesPerLine;

    g.tiled = (page->tiled || page->tileWidth != output->width) ? 1 : 0;
    if (g.tiled) {
        if (page->rowsPerStrip <= 0 || page->rowsPerStrip > TIFF_MAX_DIMENSION)
            return FLT_INVALID_FILE;
        g.unitRows = page->rowsPerStrip;
        g.tilesAcross = (int32_t)(((int64_t)output->width + page->tileWidth - 1) / page->tileWidth);
        int64_t bits = (int64_t)output->bitsPerPixel * page->tileWidth;
        if (bits % 8 != 0)
            return FLT_UNSUPPORTED_LAYOUT;
        if (bits / 8 > INT32_MAX / 2)
            return FLT_INVALID_FILE;
        g.tileRowBytes = (int32_t)(bits / 8);
    } else {
        /* Unsigned comparison: 0 or a negative count means one strip. */
        uint32_t rows = (uint32_t)page->rowsPerStrip;
        if (rows == 0 || rows > (uint32_t)g.planeRows)
            rows = (uint32_t)g.planeRows;
        g.unitRows = (int32_t)rows;
        g.tilesAcross = 1;
        g.tileRowBytes = output->bytesPerLine;
    }
    g.tileBufferRows = g.unitRows < g.planeRows ? g.unitRows : g.planeRows;
    g.unitsPerPlane = (int32_t)(((int64_t)g.planeRows + g.unitRows - 1) / g.unitRows);
    int64_t units = (int64_t)g.unitsPerPlane * g.planeCount;
    if (units * g.tilesAcross > INT32_MAX)
        return FLT_INVALID_FILE;
    g.unitsDown = (int32_t)units;

    /* What is decoded may exceed what is delivered only by a bounded factor
     * and margin.  Each tile row is decoded at the tile's full width, and
     * samples dropped on delivery (extra samples) are decoded too, so tiles
     * far wider than the page or pixels of hundreds of bits delivered as a
     * few (all strips or tiles naming the same few bytes of data) would
     * have a small file decode many times the page the host asked for. */
    uint64_t unitBytes = (uint64_t)g.tileBufferRows * (uint32_t)bytesPerRow;
    uint64_t pageBytes = (uint64_t)(uint32_t)output->height * (uint32_t)output->bytesPerLine;
    uint64_t allowed = LOAD_DECODED_FACTOR * pageBytes + LOAD_DECODED_MARGIN;
    uint64_t unitCount = (uint64_t)units * (uint32_t)g.tilesAcross;
    if (unitBytes > 0 && unitCount > allowed / unitBytes)
        return FLT_INVALID_FILE;

    g.rowsPerData = load->rowsPerData;
    if (g.rowsPerData != 1 && g.rowsPerData != 2 && g.rowsPerData != 4)
        return FLT_BAD_SUBSAMPLING;

    /* Count check before any table is indexed: every strip or tile the
     * layout needs must be in the tables. */
    if (!page->stripOffsets || !page->stripByteCounts)
        return FLT_READ_FAILED;
    if ((int64_t)page->stripCount < (int64_t)g.unitsDown * g.tilesAcross)
        return FLT_READ_FAILED;

    *geometry = g;
    return FLT_OK;
}

int32_t loadUnitIndex(const LoadGeometry* geometry, int32_t stripRow, int32_t tileColumn)
{
    return stripRow * geometry->tilesAcross + tileColumn;
}

int32_t loadUnitRowCount(const LoadGeometry* geometry, int32_t stripRow)
{
    int32_t inPlane = stripRow % geometry->unitsPerPlane;
    int64_t left = (int64_t)geometry->planeRows - (int64_t)inPlane * geometry->unitRows;
    return left < geometry->unitRows ? (int32_t)left : geometry->unitRows;
}

FilterResult loadStripExtent(const TiffPage* page, const int32_t* offsets,
                             const int32_t* byteCounts, int32_t index, uint32_t* offset,
                             uint32_t* byteCount)
{
    if (!offsets || !byteCounts || index < 0 || index >= page->stripCount)
        return FLT_READ_FAILED;
    uint32_t at = (uint32_t)offsets[index];
    if (at == 0)
        return FLT_READ_FAILED;
    *offset = at;
    *byteCount = (uint32_t)byteCounts[index];
    return FLT_OK;
}
