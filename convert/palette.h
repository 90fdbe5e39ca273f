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

/* Reads the page's ColorMap (colorMapCount 16-bit values at colorMapOffset,
 * red values, then green, then blue, page->colorCount of each) into the
 * palette.  Values are taken as 16-bit (high byte) when any value exceeds
 * 255, else as 8-bit.  CIELab maps are converted to RGB.
 *
 * Only the first 256 colours are stored.  A map shorter than the pixel depth
 * asks for (fewer than 2^bitsPerPixel colours) leaves the missing entries
 * black and page->colorCount is raised to 2^bitsPerPixel (at most 256), so
 * every pixel value indexes a defined colour.
 *
 * 1, FLT_SEEK_FAILED, FLT_NO_MEMORY, or FLT_READ_FAILED when the map lies
 * beyond page->fileLength or cannot be read whole; on failure the palette is
 * untouched. */
FilterResult readColorMap(int32_t file, TiffPage* page, PaletteEntry* palette, int32_t bigEndian);

/* Entries 0..15: index bits 3..0 are cyan, magenta, yellow, black inks. */
void buildInkPalette(PaletteEntry* palette);

#endif
