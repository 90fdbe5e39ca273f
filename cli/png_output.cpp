#include "cli/png_output.h"

#include <errno.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

void fail(PngOutput* out, const char* what, int osError)
{
    if (out->failed)
        return;
    out->failed = true;
    out->what = what;
    out->reason = osError ? strerror(osError) : "";
}

void onPngError(png_structp png, png_const_charp message)
{
    PngOutput* out = static_cast<PngOutput*>(png_get_error_ptr(png));
    if (!out->failed) {
        out->failed = true;
        out->what = "cannot write the PNG";
        out->reason = message;
    }
    longjmp(png_jmpbuf(png), 1);
}

void onPngWarning(png_structp, png_const_charp) {}

/* Our own writer, so that a failing write reports the OS's reason. */
void writeBytes(png_structp png, png_bytep bytes, size_t count)
{
    PngOutput* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (fwrite(bytes, 1, count, out->file) != count) {
        fail(out, "cannot write the PNG", errno);
        png_error(png, "write failed");
    }
}

void flushBytes(png_structp png)
{
    PngOutput* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    fflush(out->file);
}

bool toStandardOutput(const PngOutput* out)
{
    return out->output == "-";
}

} // namespace

bool openPngOutput(PngOutput* out, const std::string& output)
{
    out->output = output;
    if (toStandardOutput(out)) {
        out->file = stdout;
        return true;
    }
    /* Beside OUT, so that the rename stays in one file system. */
    std::string pattern = output + ".tmpXXXXXX";
    int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        fail(out, "cannot create the file", errno);
        return false;
    }
    out->tempPath = pattern;
    /* mkstemp gives 0600; the PNG gets what any new file of the user gets. */
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    out->file = fdopen(fd, "wb");
    if (!out->file) {
        fail(out, "cannot create the file", errno);
        close(fd);
        return false;
    }
    return true;
}

bool startPng(PngOutput* out, const PngForm& form, int32_t width, int32_t height,
              const BitmapDesc* target)
{
    if (out->failed)
        return false;
    out->started = true;
    out->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, out, onPngError, onPngWarning);
    if (out->png)
        out->info = png_create_info_struct(out->png);
    if (!out->png || !out->info) {
        fail(out, "cannot write the PNG", ENOMEM);
        return false;
    }
    if (setjmp(png_jmpbuf(out->png)))
        return false;
    png_set_write_fn(out->png, out, writeBytes, flushBytes);
    int colorType = PNG_COLOR_TYPE_GRAY;
    if (form.kind == PNG_PALETTE)
        colorType = PNG_COLOR_TYPE_PALETTE;
    if (form.kind == PNG_RGB8)
        colorType = PNG_COLOR_TYPE_RGB;
    if (form.kind == PNG_RGBA8)
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(out->png, out->info, (png_uint_32)width, (png_uint_32)height, form.bitDepth,
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (form.kind == PNG_PALETTE) {
        int entries = 1 << (target->bitsPerPixel < 8 ? target->bitsPerPixel : 8);
        png_color colours[256];
        for (int i = 0; i < entries; i++) {
            colours[i].red = form.palette[i].red;
            colours[i].green = form.palette[i].green;
            colours[i].blue = form.palette[i].blue;
        }
        png_set_PLTE(out->png, out->info, colours, entries);
    }
    if (target->xResolution > 0 && target->yResolution > 0) {
        /* pixels per inch to pixels per metre */
        png_uint_32 x = (png_uint_32)(((uint64_t)target->xResolution * 10000 + 127) / 254);
        png_uint_32 y = (png_uint_32)(((uint64_t)target->yResolution * 10000 + 127) / 254);
        png_set_pHYs(out->png, out->info, x, y, PNG_RESOLUTION_METER);
    }
    png_write_info(out->png, out->info);
    return true;
}

bool writePngRow(PngOutput* out, const uint8_t* row)
{
    if (out->failed || !out->started)
        return false;
    if (setjmp(png_jmpbuf(out->png)))
        return false;
    png_write_row(out->png, row);
    return true;
}

static void endPng(PngOutput* out)
{
    if (setjmp(png_jmpbuf(out->png)))
        return;
    png_write_end(out->png, out->info);
}

static void closeFile(PngOutput* out)
{
    if (out->png)
        png_destroy_write_struct(&out->png, out->info ? &out->info : nullptr);
    out->png = nullptr;
    out->info = nullptr;
    if (!out->file)
        return;
    if (toStandardOutput(out)) {
        if (fflush(out->file) != 0)
            fail(out, "cannot write the PNG", errno);
    } else if (fclose(out->file) != 0) {
        fail(out, "cannot write the PNG", errno);
    }
    out->file = nullptr;
}

bool finishPngOutput(PngOutput* out)
{
    if (!out->failed && out->started)
        endPng(out);
    closeFile(out);
    if (out->failed) {
        abandonPngOutput(out);
        return false;
    }
    if (!out->tempPath.empty()) {
        if (rename(out->tempPath.c_str(), out->output.c_str()) != 0) {
            fail(out, "cannot put the PNG in place", errno);
            abandonPngOutput(out);
            return false;
        }
        out->tempPath.clear();
    }
    return true;
}

void abandonPngOutput(PngOutput* out)
{
    closeFile(out);
    if (!out->tempPath.empty())
        remove(out->tempPath.c_str());
    out->tempPath.clear();
}
