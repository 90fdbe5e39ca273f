/* The PNG file the load command writes: to a temporary file made with
 * mkstemp in OUT's directory and renamed to OUT at the end (a failed load
 * leaves no OUT and no temporary file), or to standard output for OUT "-".
 * Errors are kept for the user: what failed and the OS's reason, naming
 * OUT, never the temporary name. */
#ifndef VXTIFF_CLI_PNG_OUTPUT_H
#define VXTIFF_CLI_PNG_OUTPUT_H

#include <png.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "cli/png_rows.h"
#include "vxhost.h"

struct PngOutput {
    std::string output;   /* OUT as given; "-" is standard output */
    std::string tempPath; /* the temporary file, once made */
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool started = false; /* header written */
    bool failed = false;
    std::string what;   /* "cannot write the PNG" ... */
    std::string reason; /* strerror of the OS call, or libpng's message */
};

/* Makes the temporary file beside OUT (or takes standard output). */
bool openPngOutput(PngOutput* out, const std::string& output);
/* Writes the PNG header: the image's size, the form's colour type and
 * depth and palette, the target's resolution as pHYs. */
bool startPng(PngOutput* out, const PngForm& form, int32_t width, int32_t height,
              const BitmapDesc* target);
bool writePngRow(PngOutput* out, const uint8_t* row);
/* Ends the PNG and puts it at OUT. */
bool finishPngOutput(PngOutput* out);
/* Drops whatever was written (the temporary file is removed). */
void abandonPngOutput(PngOutput* out);

#endif
