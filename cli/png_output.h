/* The PNG file the load and stamp commands write: to OUT by the rules of
 * cli/output_file.h (a failed load leaves OUT as it was and no temporary
 * file), or to standard output for OUT "-".
 * The chunks are written here; the image data is filtered and deflated on
 * several threads (cli/parallel_deflate.h) and goes out as IDAT chunks as
 * its blocks are done.  Errors are kept for the user: what failed and the
 * OS's reason, naming OUT, never the temporary name. */
#ifndef VXTIFF_CLI_PNG_OUTPUT_H
#define VXTIFF_CLI_PNG_OUTPUT_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "cli/output_file.h"
#include "cli/parallel_deflate.h"
#include "cli/png_rows.h"
#include "vxhost.h"

struct PngOutput {
    std::string output;   /* OUT as given; "-" is standard output */
    OutputFile place;     /* where the file goes, its temporary file */
    FILE* file = nullptr;
    DeflateSettings settings;
    ParallelDeflate deflate;
    bool started = false; /* header written */
    bool failed = false;
    std::string what;   /* "cannot write the PNG" ... */
    std::string reason; /* strerror of the OS call, or what else failed */
};

/* Opens OUT for writing (or takes standard output). */
bool openPngOutput(PngOutput* out, const std::string& output);
/* Writes the PNG header: the image's size, the form's colour type and
 * depth and palette, the target's resolution as pHYs; then takes rows
 * compressed as out->settings say. */
bool startPng(PngOutput* out, const PngForm& form, int32_t width, int32_t height,
              const BitmapDesc* target);
/* Room for the next PNG row (pngRowBytes bytes), to be taken by
 * commitPngRow; null after a failure. */
uint8_t* nextPngRow(PngOutput* out);
bool commitPngRow(PngOutput* out);
/* nextPngRow, a copy of `row`, commitPngRow. */
bool writePngRow(PngOutput* out, const uint8_t* row);
/* The row written for a row the filter did not deliver (load --partial):
 * white on grey and bilevel PNGs, where white is the page's paper, the
 * PNG's zero (palette index 0, black) on palette and colour PNGs. */
void fillBlankPngRow(const PngForm& form, uint8_t* row, size_t bytes);
/* Pixels first .. first + count - 1 of a PNG row made blank (columns of a
 * turned page whose stored rows were not delivered). */
void blankPngPixels(const PngForm& form, uint8_t* row, size_t first, size_t count);
/* `count` blank rows. */
bool writeBlankPngRows(PngOutput* out, const PngForm& form, int32_t count);
/* Ends the PNG and puts it at OUT. */
bool finishPngOutput(PngOutput* out);
/* Drops whatever was written (the temporary file is removed). */
void abandonPngOutput(PngOutput* out);

#endif
