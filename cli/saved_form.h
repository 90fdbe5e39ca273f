/* A page decoded to be saved again, made to fit what fltSave stores: 16-bit
 * grey is saved BlackIsZero, 32-bit colour with straight alpha, and a 1-bit
 * page bilevel, black and white by its first colour.  save, copy and convert --to tiff decode a page with
 * fltLoad and save it with fltSave; without these a WhiteIsZero 16-bit page
 * would come out inverted, a two-colour palette page black and white and
 * packed RGB as grey. */
#ifndef VXTIFF_CLI_SAVED_FORM_H
#define VXTIFF_CLI_SAVED_FORM_H

#include <stdint.h>

#include "vxhost.h"

/* Turns the samples of a 16-bit WhiteIsZero page over (65535 - v), so that
 * saved BlackIsZero they show what they showed; other pages are left. */
void turnWhiteIsZeroSamples(BitmapDesc* bitmap, int32_t photometric);

/* Colour of a 32-bit page with associated alpha (ExtraSamples 1) made
 * straight: fltSave stores a 32-bit page as colour and unassociated alpha,
 * as PNG holds it; other pages are left. */
void straightenAssociatedAlpha(BitmapDesc* bitmap, int32_t extraSample);

/* RGB of 1 or 2 bits per sample (3 or 6 bits per pixel, no colour table:
 * colorCount 0) is widened to 24-bit RGB, each sample scaled to 8 bits; it
 * would be saved as palette indices into a grey ramp.  False when no
 * storage can be had for it; the bitmap is then as it was. */
bool widenPackedRgb(BitmapDesc* bitmap);

/* A 1-bit page whose two colours are not black and white is widened to 2
 * bits per pixel (the same indices and palette), a depth saved with its
 * ColorMap.  False when no storage can be had for it; the bitmap is then
 * as it was. */
bool widenColouredBilevel(BitmapDesc* bitmap);

#endif
