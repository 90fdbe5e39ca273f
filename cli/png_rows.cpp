/*
 * Turns delivered bitmap rows into the bytes of PNG rows. choosePngForm looks at the bitmap's
 * description and the page's facts once and settles the kind, depth, palette and sample handling;
 * pngRowBytes and convertRow then depend on that same form for every row. convertRow first lets
 * convertRowDirectly copy bits, copy bytes or look up grey levels straight from the row. When that
 * declines, unpackRow spreads the row into one number per column, and the columns from x0 on are
 * encoded for the form's kind.
 */
#include "cli/png_rows.h"

#include "cli/straight_alpha.h"

#include <string.h>

#include "reader/tiff_names.h"

namespace
{

uint32_t readLe(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v |= (uint32_t)p[i] << (8 * i);
    return v;
}

uint32_t readBe(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

/* One delivered pixel value per column: the sample bits for depths below 8,
 * 12-bit and 16-bit values as numbers, deeper pixels as their bytes (low
 * byte first, or as stored for big-endian deep grey). */
void unpackRow(const uint8_t* row, int32_t width, int32_t bpp, bool bigEndian, uint32_t* out)
{
    // Depths such as 3 bits let a pixel straddle two bytes, so bits are gathered one at a time,
    // highest first: at 4 bits the byte 0xA5 gives 10 and 5.
    if (bpp < 8) {
        uint64_t bit = 0;
        for (int32_t x = 0; x < width; x++) {
            uint32_t v = 0;
            for (int32_t i = 0; i < bpp; i++, bit++)
                v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
            out[x] = v;
        }
        return;
    }
    if (bpp == 12) {
        /* Pairs low byte first; a last odd pixel stays as stored. */
        int32_t x = 0;
        for (; x + 1 < width; x += 2) {
            const uint8_t* g = row + (size_t)x / 2 * 3;
            // Two pixels share three bytes: BC 1A 23 gives 0xABC and 0x231.
            out[x] = g[0] | ((uint32_t)(g[1] & 0x0F) << 8);
            out[x + 1] = (uint32_t)(g[1] >> 4) | ((uint32_t)g[2] << 4);
        }
        if (x < width) {
            const uint8_t* g = row + (size_t)x / 2 * 3;
            out[x] = ((uint32_t)g[0] << 4) | (g[1] >> 4);
        }
        return;
    }
    int n = bpp / 8;
    for (int32_t x = 0; x < width; x++)
        out[x] = bigEndian ? readBe(row + (size_t)x * n, n) : readLe(row + (size_t)x * n, n);
}

uint8_t scaleTo8(uint32_t v, int bits)
{
    if (bits >= 8)
        return (uint8_t)(v >> (bits - 8));
    uint32_t max = (1u << bits) - 1;
    // Adding max / 2 rounds to nearest, and full scale stays 255: with 5 bits, 16 gives (4080 +
    // 15) / 31 = 132 and 31 gives 255.
    return (uint8_t)((v * 255 + max / 2) / max);
}

bool isGreyPalette(const PaletteEntry* p, int n)
{
    for (int i = 0; i < n; i++)
        if (p[i].red != p[i].green || p[i].green != p[i].blue)
            return false;
    return n > 0;
}

/* Deep grey as a 16-bit PNG level. */
uint32_t greyLevel(const PngForm& form, uint32_t p, int bpp)
{
    // 12-bit values repeat their top four bits at the bottom, so that 0xFFF becomes 0xFFFF and
    // 0xABC becomes 0xABCA. 16-bit values kept signed show negatives as black and double the rest,
    // so 0x7FFF gives 0xFFFE. The whiteIsZero inversion comes last, on the 16-bit level.
    uint32_t g;
    if (bpp == 12)
        g = (p << 4) | (p >> 8);
    else if (bpp == 16)
        g = form.keptSigned ? ((p & 0x8000) ? 0 : p << 1) : p;
    else
        g = p >> (bpp - 16); /* 24- and 32-bit grey: the top 16 bits */
    return form.whiteIsZero ? 0xFFFF - (g & 0xFFFF) : g & 0xFFFF;
}

/* Bits x0 * bits .. of a packed row copied to the start of `out` (`count`
 * bits, the last byte's spare bits 0), inverted when asked: no per-pixel
 * unpacking for rows that keep their depth. */
void copyBits(const uint8_t* row, size_t rowBits, size_t startBit, size_t count, bool invert,
              uint8_t* out)
{
    const size_t outBytes = (count + 7) / 8;
    const size_t rowBytes = (rowBits + 7) / 8;
    const uint8_t flip = invert ? 0xFF : 0x00;
    const size_t first = startBit / 8;
    const unsigned shift = (unsigned)(startBit % 8);
    if (shift == 0) {
        for (size_t i = 0; i < outBytes; i++)
            out[i] = (uint8_t)(row[first + i] ^ flip);
    } else {
        for (size_t i = 0; i < outBytes; i++) {
            size_t j = first + i;
            // A shifted output byte draws on two input bytes; past the row's end the second is
            // taken as 0, so that it is not read from beyond the row.
            unsigned next = j + 1 < rowBytes ? row[j + 1] : 0;
            out[i] = (uint8_t)((((unsigned)row[j] << shift) | (next >> (8 - shift))) ^ flip);
        }
    }
    // With count 10 the last byte keeps 2 bits: the mask is 0xFF << 6, cast to 0xC0. This also
    // clears spare bits that the inversion set.
    if (count % 8)
        out[outBytes - 1] &= (uint8_t)(0xFF << (8 - count % 8));
}

/* Rows whose PNG form is their delivered bytes, or a copy of their bits:
 * converted without unpacking.  False for every other row. */
bool convertRowDirectly(const PngForm& form, const BitmapDesc* t, const uint8_t* row, int32_t x0,
                        int32_t width, uint8_t* out)
{
    const int bpp = t->bitsPerPixel;
    // The full delivered width, not the width asked for, is what bounds copyBits' look at the next
    // byte.
    const size_t rowBits = (size_t)t->width * bpp;
    switch (form.kind) {
    case PNG_GRAY1:
        if (bpp != 1)
            return false;
        /* A set PNG bit is white: delivered bits are flipped when 0 is white. */
        copyBits(row, rowBits, (size_t)x0, (size_t)width, form.invert1, out);
        return true;
    case PNG_PALETTE:
        if (form.bitDepth != bpp || bpp >= 8)
            return false;
        copyBits(row, rowBits, (size_t)x0 * bpp, (size_t)width * bpp, false, out);
        return true;
    case PNG_GRAY8:
        if (bpp != 8 || !form.greyPalette || form.keptSigned)
            return false;
        for (int32_t x = 0; x < width; x++) {
            uint8_t p = row[(size_t)x0 + x];
            out[x] = p < form.colorCount ? form.palette[p].red : 0;
        }
        return true;
    case PNG_RGB8:
        if (bpp != 24)
            return false;
        memcpy(out, row + (size_t)x0 * 3, (size_t)width * 3);
        return true;
    case PNG_RGBA8:
        // Premultiplied colours need straightColour pixel by pixel, which convertRow applies after
        // unpacking.
        if (bpp != 32 || form.premultiplied)
            return false;
        memcpy(out, row + (size_t)x0 * 4, (size_t)width * 4);
        return true;
    default:
        return false;
    }
}

} // namespace

PngForm choosePngForm(const BitmapDesc* t, const PageFacts& facts)
{
    PngForm form;
    const int bpp = t->bitsPerPixel;
    form.keptSigned = (t->flags & BITMAP_SIGNED) != 0;
    if (bpp <= 8) {
        int32_t count = 0;
        const PaletteEntry* entries = t->palette ? hostPaletteEntries(t->palette, &count) : nullptr;
        // A pixel of 8 bits or fewer cannot reach an entry past 256, so the copy below stops
        // there.
        if (count > 256)
            count = 256;
        /* The filter sets colorCount to the page's own: 0 when it has no
         * colour table (packed RGB), whatever entries the handle holds. */
        if (t->colorCount >= 0 && t->colorCount < count)
            count = t->colorCount;
        if (entries && count > 0)
            memcpy(form.palette, entries, sizeof(PaletteEntry) * count);
        form.colorCount = entries ? count : 0;
        if (form.colorCount == 0) {
            /* No colour table: packed RGB samples (2-2-2, 1-1-1) or plain grey. */
            form.kind = bpp % 3 == 0 ? PNG_RGB8 : PNG_GRAY8;
            form.channels = form.kind == PNG_RGB8 ? 3 : 1;
            return form;
        }
        const PaletteEntry* p = form.palette;
        // Only a pure black and white pair stays at 1 bit; a pair such as 0 and 128 passes on to
        // the 8-bit grey form, where the palette supplies the levels.
        if (bpp == 1 && form.colorCount == 2 && isGreyPalette(p, 2) &&
            ((p[0].red == 0 && p[1].red == 255) || (p[0].red == 255 && p[1].red == 0))) {
            form.kind = PNG_GRAY1;
            form.bitDepth = 1;
            form.invert1 = p[0].red == 255;
            return form;
        }
        if (isGreyPalette(p, form.colorCount)) {
            form.kind = PNG_GRAY8;
            form.greyPalette = true;
            return form;
        }
        form.kind = PNG_PALETTE;
        // PNG allows palette indices of 1, 2, 4 or 8 bits, so depths such as 3 are widened to a
        // byte per index.
        form.bitDepth = (bpp == 1 || bpp == 2 || bpp == 4) ? bpp : 8;
        return form;
    }
    /* One sample of 24 or 32 bits is grey whatever the colour order says. */
    const bool oneDeepSample = facts.samples == 1 && bpp >= 24;
    const bool grey = t->colorOrder == PIXEL_GRAY || oneDeepSample;
    form.whiteIsZero = grey && facts.photometric == PHOTOMETRIC_WHITE_IS_ZERO;
    if (grey) {
        form.kind = PNG_GRAY16;
        form.bitDepth = 16;
        // Only 24- and 32-bit grey follows the file's byte order; 16-bit values are read low byte
        // first whatever facts.byteOrder says.
        form.bigEndianSamples = bpp >= 24 && facts.byteOrder == 'M';
        return form;
    }
    if (bpp == 12 || bpp == 16) {
        form.kind = PNG_RGB8;
        form.channels = 3;
        return form;
    }
    form.kind = bpp == 32 ? PNG_RGBA8 : PNG_RGB8;
    form.channels = bpp == 32 ? 4 : 3;
    form.premultiplied = bpp == 32 && facts.extraSample == EXTRA_SAMPLE_ASSOCIATED;
    return form;
}

size_t pngRowBytes(const PngForm& form, int32_t width)
{
    // startPng sizes the deflater's rows with this, so each case must match what convertRow
    // writes. Packed forms round up to whole bytes: 10 pixels at 4 bits take 47 / 8 = 5.
    switch (form.kind) {
    case PNG_GRAY1:
        return ((size_t)width + 7) / 8;
    case PNG_PALETTE:
        return ((size_t)width * form.bitDepth + 7) / 8;
    case PNG_GRAY16:
        return (size_t)width * 2;
    case PNG_RGB8:
        return (size_t)width * 3;
    case PNG_RGBA8:
        return (size_t)width * 4;
    default:
        return (size_t)width;
    }
}

void convertRow(const PngForm& form, const BitmapDesc* t, const uint8_t* row, int32_t x0,
                int32_t width, uint32_t* values, uint8_t* out)
{
    const int bpp = t->bitsPerPixel;
    if (convertRowDirectly(form, t, row, x0, width, out))
        return;
    // The whole delivered row is unpacked, so values needs t->width entries even when only width
    // columns from x0 are wanted; x0 + width must not pass t->width.
    unpackRow(row, t->width, bpp, form.bigEndianSamples, values);
    const uint32_t* v = values + x0;
    switch (form.kind) {
    case PNG_GRAY1:
        memset(out, 0, ((size_t)width + 7) / 8);
        for (int32_t x = 0; x < width; x++)
            if ((v[x] & 1u) != (form.invert1 ? 1u : 0u))
                out[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        break;
    case PNG_GRAY8:
        for (int32_t x = 0; x < width; x++) {
            uint32_t p = v[x];
            if (form.greyPalette) {
                // 0x7F becomes 254 and 0x80 to 0xFF become 0; the palette's levels are not used
                // for these.
                if (form.keptSigned && bpp == 8) /* kept signed: negatives as black */
                    out[x] = (p & 0x80) ? 0 : (uint8_t)(p << 1);
                else
                    out[x] = p < (uint32_t)form.colorCount ? form.palette[p].red : 0;
            } else {
                out[x] = scaleTo8(p, bpp);
            }
        }
        break;
    case PNG_PALETTE:
        if (form.bitDepth == 8) {
            for (int32_t x = 0; x < width; x++)
                out[x] = (uint8_t)v[x];
        } else {
            const int d = form.bitDepth;
            memset(out, 0, ((size_t)width * d + 7) / 8);
            for (int32_t x = 0; x < width; x++) {
                size_t bit = (size_t)x * d;
                out[bit >> 3] |= (uint8_t)(v[x] << (8 - d - (bit & 7)));
            }
        }
        break;
    case PNG_GRAY16:
        for (int32_t x = 0; x < width; x++) {
            uint32_t g = greyLevel(form, v[x], bpp);
            out[2 * x] = (uint8_t)(g >> 8);
            out[2 * x + 1] = (uint8_t)g;
        }
        break;
    case PNG_RGB8:
    case PNG_RGBA8:
        for (int32_t x = 0; x < width; x++) {
            uint32_t p = v[x];
            uint8_t* o = out + (size_t)x * form.channels;
            if (bpp >= 24) {
                for (int c = 0; c < form.channels; c++)
                    o[c] = (uint8_t)(p >> (8 * c));
                // This follows the copy loop because straightColour needs the alpha already in
                // o[3].
                if (form.premultiplied)
                    for (int c = 0; c < 3; c++)
                        o[c] = straightColour(o[c], o[3]);
            } else if (bpp == 16) { /* 5-5-5: red in bits 10-14 */
                // Bit 15 is ignored; 0x7C00 gives 255, 0, 0.
                o[0] = scaleTo8((p >> 10) & 31, 5);
                o[1] = scaleTo8((p >> 5) & 31, 5);
                o[2] = scaleTo8(p & 31, 5);
            } else { /* n-n-n packed, red first */
                // n is 4, 2 or 1 for 12, 6 or 3 bits. The 6-bit value 110001 splits into 3, 0 and
                // 1, giving 255, 0 and 85.
                int n = bpp / 3;
                uint32_t m = (1u << n) - 1;
                o[0] = scaleTo8((p >> (2 * n)) & m, n);
                o[1] = scaleTo8((p >> n) & m, n);
                o[2] = scaleTo8(p & m, n);
            }
        }
        break;
    }
}
