/* Colour tables of pages delivered with 8 or fewer bits per pixel: the grey
 * ramp, the file's ColorMap and the fixed 16-colour table of 1-bit-per-ink
 * CMYK pages.  The caller owns a zero-filled table of PALETTE_ENTRIES
 * entries; the builders write entries from index 0 and never past the end. */
#ifndef VXTIFF_CONVERT_PALETTE_H
#define VXTIFF_CONVERT_PALETTE_H

#include <stdint.h>

#include "vxhost.h"
#include "reader/tiff_page.h"

#define PALETTE_ENTRIES 256
#define INK_PALETTE_ENTRIES 16

/* Sets page->colorCount to 2 (1 bit) or 2^bitsPerPixel capped at 256 and
 * fills that many entries with an even grey ramp, black first when the page
 * is BlackIsZero (photometric 1), white first otherwise.  A page with 0 bits
 * per pixel gets a single black/white entry (no ramp to divide). */
void buildGreyRamp(TiffPage* page, PaletteEntry* palette);

/* The palette of the page's ColorMap, from the values the reader kept
 * (page->colorMap, colorMapKept colours, colorMapLargest).  Values are
 * taken as 16-bit (high byte) when any value of the map exceeds 255, else
 * as 8-bit.  CIELab maps are converted to RGB.
 *
 * A map shorter than the pixel depth asks for (fewer than 2^bitsPerPixel
 * colours) leaves the missing entries black and page->colorCount is raised
 * to 2^bitsPerPixel (at most 256), so every pixel value indexes a defined
 * colour.
 *
 * 1, or FLT_READ_FAILED when the page holds no map values; on failure the
 * palette is untouched. */
FilterResult buildColorMapPalette(TiffPage* page, PaletteEntry* palette);

/* Entries 0..15: index bits 3..0 are cyan, magenta, yellow, black inks. */
void buildInkPalette(PaletteEntry* palette);

#endif
