/* vxtiff stamp FILE OUT.png: the stamp of a file (its second page, the
 * reduced copy an EXIF save stores) through fltGetStamp and the host's own
 * information and load calls, written as the load command writes a PNG. */
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/page_facts.h"
#include "cli/piped_input.h"
#include "cli/png_output.h"
#include "cli/png_rows.h"
#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "hostside/stamp_load.h"
#include "vxhost.h"
#include "vxtiff.h"

namespace
{

// Given to learnPageFacts, so that the PNG form follows the stamp's own page and not the main
// image.
const int32_t kStampPage = 2;

void printStampUsage(FILE* out)
{
    fprintf(out, "usage: vxtiff stamp FILE OUT.png\n"
                 "\n"
                 "Writes the stamp of the TIFF file FILE - its second page, the reduced\n"
                 "copy an EXIF save stores - as a PNG (OUT.png '-': standard output).\n"
                 "A file of one page has no stamp (FLT_NO_STAMP).\n"
                 "\n"
                 "  --version  print the version\n"
                 "  --help     print this help\n"
                 "\n"
                 "Exit status: 0 success, 1 no stamp or it cannot be loaded or written,\n"
                 "2 bad usage.\n" MAX_MEMORY_HELP);
}

// Returns 0 with both operands set, -1 after --help or --version, else the status of a usage
// error. The operands point into argv and are not copied.
int parseStampOptions(int argc, char** argv, const char** file, const char** output)
{
    static const option kOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0; /* a fresh scan (GNU getopt) */
    // Silences getopt's own message, so that the one from reportUsageError stands alone.
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, "h", kOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'h':
            printStampUsage(stdout);
            return -1;
        case 'V':
            printVersion();
            return -1;
        default:
            return reportUsageError("stamp",
                                    std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // GNU getopt moves operands behind the options while it scans, so what is left from optind on
    // is the operands, wherever the options stood.
    if (argc - optind != 2)
        return reportUsageError("stamp", "FILE and OUT.png are needed");
    *file = argv[optind];
    *output = argv[optind + 1];
    return 0;
}

/* The stamp's rows from the target into the PNG, top row first. */
bool writeStampPng(PngOutput* out, BitmapDesc* target, const PngForm& form)
{
    if (!startPng(out, form, target->width, target->height, target))
        return false;
    // One set of buffers serves all rows: the row as the host stores it, one value per pixel, and
    // the row packed for the PNG form.
    std::vector<uint8_t> row((size_t)target->bytesPerLine);
    std::vector<uint32_t> values((size_t)target->width);
    std::vector<uint8_t> pngRow(pngRowBytes(form, target->width));
    const bool bottomUp = target->viewLayout == VIEW_BOTTOM_LEFT;
    for (int32_t y = 0; y < target->height; ++y) {
        // A PNG takes its top row first, so a bottom-up bitmap is read backwards: with height 10,
        // y = 0 fetches stored row 9.
        int32_t stored = bottomUp ? target->height - 1 - y : y;
        if (hostGetBitmapRow(target, row.data(), stored, target->bytesPerLine) < 1)
            return false;
        convertRow(form, target, row.data(), 0, target->width, values.data(), pngRow.data());
        if (!writePngRow(out, pngRow.data()))
            return false;
    }
    return finishPngOutput(out);
}

// Loads the stamp, chooses the PNG form from the loaded bitmap and the page's facts, then writes
// it. The StampLoad is on the heap, and each return after its allocation must release its contents
// before freeing the block.
int writeStamp(const char* file, const char* output)
{
    const FilterEntries* filter = linkedFilter();
    // Zeroed because releaseStampLoad also runs after a failed load, when loadStamp may not have
    // filled everything in.
    StampLoad* stamp = (StampLoad*)calloc(1, sizeof *stamp);
    if (stamp == nullptr)
        return reportFileError(file, "cannot load the stamp", FLT_NO_MEMORY);
    FilterResult got = loadStamp(stamp, filter, fltGetStamp, file, 0);
    if (got != 1) {
        releaseStampLoad(stamp);
        free(stamp);
        return reportFileError(
            file, got == FLT_NO_STAMP ? "the file has no stamp" : "cannot load the stamp", got);
    }
    PngForm form =
        choosePngForm(&stamp->load.target, learnPageFacts(filter, file, kStampPage, FMT_TIFF));
    PngOutput out;
    bool written = openPngOutput(&out, output) && writeStampPng(&out, &stamp->load.target, form);
    // The pixels are needed only until writeStampPng returns, so success and failure share this
    // release.
    releaseStampLoad(stamp);
    free(stamp);
    if (!written) {
        // The texts are copied before abandonPngOutput gets the same object, because the report
        // comes after it. A failed row fetch sets no text in writeStampPng, hence the general
        // wording when `what` is empty.
        std::string what = out.what.empty() ? "cannot write the PNG" : out.what;
        std::string reason = out.reason;
        abandonPngOutput(&out);
        return reportOsError(output, what, reason);
    }
    return EXIT_OK;
}

} // namespace

int runStampCommand(int argc, char** argv)
{
    const char* file = nullptr;
    const char* output = nullptr;
    int parsed = parseStampOptions(argc, argv, &file, &output);
    if (parsed != 0)
        return parsed < 0 ? EXIT_OK : parsed;
    // Checked before the piped input is taken: takePipedInput may change `file`, and a refused
    // output then costs no reading.
    std::string refused;
    if (!checkOutputPath(file, output, &refused))
        return reportOsError(output, refused, "");
    // Declared at this level so that it outlives writeStamp, which reads the file by the name
    // takePipedInput leaves in `file`.
    PipedInput piped;
    parsed = takePipedInput(&file, &piped);
    if (parsed != EXIT_OK)
        return parsed;
    return writeStamp(file, output);
}
