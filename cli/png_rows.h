/* Rows the filter delivers, turned into PNG rows that mean what the page
 * means: palettes and grey ramps as PNG palette or grey, deep grey as
 * 16-bit grey (0 white on WhiteIsZero pages), packed RGB scaled to 8 bits,
 * associated (premultiplied) alpha made straight, as PNG alpha is. */
#ifndef VXTIFF_CLI_PNG_ROWS_H
#define VXTIFF_CLI_PNG_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "cli/page_facts.h"
#include "vxhost.h"

enum PngKind { PNG_GRAY1, PNG_GRAY8, PNG_GRAY16, PNG_PALETTE, PNG_RGB8, PNG_RGBA8 };

struct PngForm {
    PngKind kind = PNG_GRAY8;
    int bitDepth = 8;
    int channels = 1;
    bool invert1 = false;    /* 1-bit page whose palette is white, black */
    bool keptSigned = false; /* signed samples kept as stored */
    int colorCount = 0;
    PaletteEntry palette[256] = {};
    bool greyPalette = false;      /* palette entries used as grey levels */
    bool whiteIsZero = false;      /* deep grey: 0 is white */
    bool bigEndianSamples = false; /* 24- and 32-bit grey as stored in an 'MM' file */
    bool premultiplied = false;    /* 32-bit RGBA with associated alpha */
};

/* The PNG form of the rows delivered into `target` (read at the first
 * batch, when the filter has set palette and colour order). */
PngForm choosePngForm(const BitmapDesc* target, const PageFacts& facts);

size_t pngRowBytes(const PngForm& form, int32_t width);

/* Converts one delivered row of `target` into the PNG row of columns
 * x0 .. x0 + width - 1; `values` has room for target->width numbers. */
void convertRow(const PngForm& form, const BitmapDesc* target, const uint8_t* row, int32_t x0,
                int32_t width, uint32_t* values, uint8_t* out);

#endif
