/* The stamp `vxtiff save --exif` stores when no --stamp is given: a
 * reduced copy of the page, nearest pixel, same depth and colours. */
#ifndef VXTIFF_CLI_REDUCED_COPY_H
#define VXTIFF_CLI_REDUCED_COPY_H

#include <stdint.h>

#include "vxhost.h"

/* Longer side of an automatic stamp, in pixels. */
#define STAMP_SIDE 160

/* Fills `copy` (storage and, at 8 bits or less, a palette of its own) with
 * `source` scaled down to at most `side` pixels on its longer side (never
 * up).  false when no memory is left. */
bool makeReducedCopy(const BitmapDesc* source, int32_t side, BitmapDesc* copy);

#endif
