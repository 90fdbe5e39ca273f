/* Planar pages (PlanarConfiguration 2): interleaving plane rows into chunky
 * pixels and delivering the assembled rows. */
#ifndef VXTIFF_CONVERT_PLANES_H
#define VXTIFF_CONVERT_PLANES_H

#include <stdint.h>

#include "vxtiff.h"
#include "reader/tiff_page.h"

/* Interleaves planeCount plane rows (pixelCount samples of bitsPerSample
 * bits each, packed from the most significant bit) into chunky pixels:
 * sample p of pixel i lands at sample position i * planeCount + p.  Handles
 * 1, 2, 4, 8 and 16 bits per sample (16-bit samples are copied as stored);
 * returns 0 and writes nothing for other sizes.  Writes at most outBytes
 * bytes; whole output bytes that receive samples are rewritten. */
int32_t interleavePlanes(uint8_t* out, const uint8_t* const* planes, int32_t planeCount,
                         int32_t pixelCount, int32_t bitsPerSample, int32_t outBytes);

/* Builds every row of target from planeBitmap (plane p's row r is row
 * p * target->height + r) and hands each row to callback, one row per call.
 * Takes 4 planes for CMYK (photometric 5), 1 for grey (later planes, such
 * as alpha, are dropped), else 3, and one more (alpha) when a colour page
 * has more samples and the target has 32 bits per pixel.
 * Copies BITMAP_SIGNED from planeBitmap to target first.
 *
 * Returns the last callback result (1 when every row was accepted or there
 * are no rows), FLT_UNSUPPORTED_LAYOUT when the page has fewer samples than
 * planes needed, the plane bitmap holds fewer planes than that, or the
 * sample size cannot be assembled, FLT_NO_MEMORY when a row buffer cannot be
 * allocated. */
FilterResult assemblePlanes(BitmapDesc* target, BitmapDesc* planeBitmap, const TiffPage* page,
                            void* callbackContext, RowCallback callback, void* userData);

#endif
