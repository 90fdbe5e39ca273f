/*
 * Reads a whole PNG through libpng into a PngImage and picks single samples out of the result.
 * readPng owns the file handle, the libpng structures and the row pointer vector, and readInto
 * makes the libpng calls that can jump out on error. On failure the output may be partly filled,
 * so callers need the returned bool before using it.
 */
#include "tests/support/png_read.h"

#include <png.h>
#include <stdio.h>

/* Kept out of readPng's frame: libpng's longjmp must not skip destructors. */
static bool readInto(png_structp png, png_infop info, FILE* f, bool expand, PngImage* out,
                     std::vector<png_bytep>* pointers)
{
    // An error in any libpng call below comes back here with a nonzero value, and the false result
    // lets readPng do the cleanup.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_read_info(png, info);
    out->width = (int)png_get_image_width(png, info);
    out->height = (int)png_get_image_height(png, info);
    out->colourType = png_get_color_type(png, info);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries))
        for (int i = 0; i < entries; i++)
            out->palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit)) {
        out->hasPhys = true;
        out->xPerUnit = x;
        out->yPerUnit = y;
        out->physUnit = unit;
    }
    if (expand)
        png_set_expand(png);
    // Applies the expansion to the header info, so depth, channels and row size below describe the
    // rows actually delivered; colourType was read earlier and stays as stored.
    png_read_update_info(png, info);
    out->bitDepth = png_get_bit_depth(png, info);
    out->channels = png_get_channels(png, info);
    out->rowBytes = png_get_rowbytes(png, info);
    out->rows.assign(out->rowBytes * (size_t)out->height, 0);
    // The pointers aim into out->rows, which therefore must keep its size until the image is read.
    pointers->resize((size_t)out->height);
    for (int row = 0; row < out->height; row++)
        (*pointers)[(size_t)row] = out->rows.data() + (size_t)row * out->rowBytes;
    png_read_image(png, pointers->data());
    png_read_end(png, nullptr);
    return true;
}

bool readPng(const std::string& path, PngImage* out, bool expand)
{
    *out = PngImage();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> pointers;
    const bool ok = info != nullptr && readInto(png, info, f, expand, out, &pointers);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    fclose(f);
    return ok;
}

uint32_t pngSample(const PngImage& png, int x, int y, int channel)
{
    // Index in samples, not bytes: x = 2, channel 1 of 3 channels gives 7, which is bytes 14 and
    // 15 at 16 bits.
    const size_t i = (size_t)x * png.channels + channel;
    const uint8_t* row = png.row(y);
    return png.bitDepth == 16 ? (uint32_t)row[2 * i] << 8 | row[2 * i + 1] : row[i];
}
