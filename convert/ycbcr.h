/* YCbCr conversions.  Load side: six 256-entry integer tables per page (held
 * by the load, built from the page's ReferenceBlackWhite and
 * YCbCrCoefficients) turn subsampled data units into RGB.  Save side:
 * RGB rows into 2x1 units with the standard coefficients.
 *
 * A data unit covers H x V pixels (H = ycbcrSubsampleH, V =
 * ycbcrSubsampleV) and holds H * V luma bytes (V rows of H), then Cb, then
 * Cr.  A row of units covers ceil(W / H) units, W = page->tileWidth; the
 * last unit of a row whose width is not a multiple of H is clipped. */
#ifndef VXTIFF_CONVERT_YCBCR_H
#define VXTIFF_CONVERT_YCBCR_H

#include <stdint.h>

#include "vxtiff.h"
#include "reader/tiff_page.h"

/* Bytes of one row of data units: ceil(W / H) * (H * V + 2); 0 when the
 * page's width or subsampling is unusable or the size overflows. */
int32_t ycbcrUnitRowBytes(const TiffPage* page);
/* Stride of each RGB row that ycbcrBlocksToRgb writes: 3 * W rounded up to a
 * multiple of 4; 0 on overflow. */
int32_t ycbcrRgbRowStride(const TiffPage* page);

/* What a load needs to turn units into RGB: the unit shape and the tables. */
typedef struct YcbcrTables {
    int32_t width;             /* W: pixels of a row (the tile width) */
    int32_t subsampleH;
    int32_t subsampleV;
    int32_t luma[256];
    int32_t cr[256];
    int32_t cb[256];
    int32_t lumaByGreen[256];
    int32_t blueByGreen[256];
    int32_t redByGreen[256];
} YcbcrTables;

/* Fills tables from the page's width, subsampling, ReferenceBlackWhite and
 * coefficients.  FLT_UNSUPPORTED_LAYOUT (tables zeroed) when a divisor of
 * the tables is 0 (white equal to black for a channel, coefficients summing
 * to 0, or a zero green coefficient). */
FilterResult buildYcbcrTables(const TiffPage* page, YcbcrTables* tables);

/* One row of 2x1 units (y0, y1, cb, cr) to RGB.  With destination null the
 * conversion runs in place in source.  Reads at most sourceBytes bytes of
 * units and writes at most destinationBytes bytes (in place: the size of the
 * source buffer, taken as sourceBytes when destinationBytes is smaller); for
 * an odd W the last unit's second pixel is written only when it fits, and it
 * does not belong to the row. */
void ycbcr21ToRgb(uint8_t* source, uint8_t* destination, const YcbcrTables* tables,
                  int32_t sourceBytes, int32_t destinationBytes);

/* One row of units into V rows of RGB, each ycbcrRgbRowStride bytes apart;
 * pixels past W are not written.  Nothing happens when destination is null.
 * Reads at most sourceBytes and writes at most destinationBytes bytes. */
void ycbcrBlocksToRgb(const uint8_t* source, uint8_t* destination, const YcbcrTables* tables,
                      int32_t sourceBytes, int32_t destinationBytes);

/* Save side, in place: width pixels of blue, green, red become ceil(width/2)
 * units Y0, Y1, Cb, Cr at byte 4k (luma and chroma rounded, a pair's
 * chroma its rounded mean); an odd last pixel forms a unit with its own
 * chroma and its luma twice.  Writes at most rowBytes bytes. */
void rgbToYcbcr21(uint8_t* row, int32_t width, int32_t rowBytes);

#endif
