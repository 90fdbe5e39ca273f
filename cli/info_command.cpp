/* vxtiff info [--page N] [--json] FILE: what fltInfo says of every page the
 * filter reaches (or of page N), and whether the IFD chain ends where it
 * should or early, and why. */
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <cerrno>
#include <string>

#include "cli/chain_end.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/page_options.h"
#include "cli/page_facts.h"
#include "cli/piped_input.h"
#include "cli/refusal_text.h"
#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "vxhost.h"
#include "vxtiff.h"

namespace
{

/* Pages listed when no --page is given: each fltInfo walks from the first
 * page, so a listing costs the square of its length, and a chain of tens
 * of thousands of pages (a hostile file) must not make the command hang. */
const int32_t kMaxListedPages = 1024;

// The defaults are what parseInfoOptions leaves in place when an option is not given.
struct InfoOptions {
    const char* file = nullptr;
    int32_t page = 0; /* 0: every page */
    bool json = false;
};

// Takes the stream as a parameter because parseOneFileOptions calls it through a pointer. The text
// is itself the fprintf format, so a percent sign in it, or in MAX_MEMORY_HELP, would have to be
// doubled.
void printInfoUsage(FILE* out)
{
    fprintf(out, "usage: vxtiff info [--page N] [--json] FILE\n"
                 "\n"
                 "Describes every page of the TIFF file FILE that the filter reaches, or\n"
                 "page N (counted from 1), as the filter reports it: width, height,\n"
                 "bits_per_pixel, size_in_bytes, compression, format, view_layout,\n"
                 "color_order, page, pages, x_res, y_res and flags; and whether the chain\n"
                 "of pages ends early (and why).\n"
                 "\n"
                 "  --page N   only page N (N >= 1; also --page=N)\n"
                 "  --json     one JSON object per page, one per line, instead of text\n"
                 "  --version  print the version\n"
                 "  --help     print this help\n"
                 "\n"
                 "Options may come anywhere; '--' ends them.\n"
                 "Exit status: 0 success, 1 the file cannot be described, 2 bad usage.\n"
                 MAX_MEMORY_HELP);
}

/* 0 when the arguments are usable, -1 after --help or --version, else the
 * exit status of a usage error. */
int parseInfoOptions(int argc, char** argv, InfoOptions* options)
{
    // The shared parser fills a PageOptions, so the page default goes in first and the results are
    // copied back, whatever the status; the caller must check the status before using them.
    PageOptions parsed;
    parsed.page = options->page;
    int status = parseOneFileOptions(argc, argv, "info", printInfoUsage, &parsed, &options->file);
    options->page = parsed.page;
    options->json = parsed.json;
    return status;
}

// The name field is a fixed array that may be full, with no terminating zero, so it is copied into
// a buffer one byte longer. An empty name is shown as "none".
std::string compressionText(const ImageInfo& info)
{
    char name[sizeof info.compressionName + 1];
    memcpy(name, info.compressionName, sizeof info.compressionName);
    name[sizeof info.compressionName] = '\0';
    return name[0] != '\0' ? std::string(name) : std::string("none");
}

// The page total comes from the chain walk in end, not from info. The compression name goes
// through printableText because it is raw bytes from the filter's answer.
void printText(const char* file, const ImageInfo& info, const ChainEnd& end)
{
    printf("file: %s\n", userFileName(file).c_str());
    printf("page: %d\n", info.pageNumber);
    printf("pages: %d\n", end.pages);
    printf("width: %d\n", info.width);
    printf("height: %d\n", info.height);
    printf("bits_per_pixel: %d\n", info.bitsPerPixel);
    printf("size_in_bytes: %d\n", info.sizeInBytes);
    printf("compression: %s\n", printableText(compressionText(info)).c_str());
    printf("format: %d (%s)\n", info.format, formatCodeName(info.format));
    printf("view_layout: %d (%s)\n", info.viewLayout, viewLayoutName(info.viewLayout));
    printf("color_order: %d (%s)\n", info.colorOrder, colorOrderName(info.colorOrder));
    printf("x_res: %d\n", info.xResolution);
    printf("y_res: %d\n", info.yResolution);
    // Held in a local so that its c_str() stays valid through the printf. With no names the
    // parentheses vanish too, leaving just "flags: 0x0".
    std::string flags = infoFlagNames(info.infoFlags);
    printf("flags: 0x%x%s%s%s\n", info.infoFlags, flags.empty() ? "" : " (", flags.c_str(),
           flags.empty() ? "" : ")");
    printf("chain: %s\n", chainText(end).c_str());
}

// One object on one line. jsonString supplies its own quotes, hence the bare %s for those values;
// format_name is quoted in the format and not escaped, so formatCodeName must return plain names.
// Unlike the text form, flags are decimal here.
void printJson(const char* file, const ImageInfo& info, const ChainEnd& end)
{
    printf("{\"file\": %s, \"page\": %d, \"pages\": %d, \"width\": %d, \"height\": %d, "
           "\"bits_per_pixel\": %d, \"size_in_bytes\": %d, \"compression\": %s, "
           "\"format\": %d, \"format_name\": \"%s\", \"view_layout\": %d, "
           "\"color_order\": %d, \"x_res\": %d, \"y_res\": %d, \"flags\": %u, "
           "\"flag_names\": %s, \"chain_complete\": %s, \"chain_end\": %s}\n",
           jsonString(userGivenName(file)).c_str(), info.pageNumber, end.pages, info.width,
           info.height, info.bitsPerPixel, info.sizeInBytes,
           jsonString(compressionText(info)).c_str(), info.format, formatCodeName(info.format),
           info.viewLayout, info.colorOrder, info.xResolution, info.yResolution, info.infoFlags,
           jsonString(infoFlagNames(info.infoFlags)).c_str(), end.early ? "false" : "true",
           jsonString(chainText(end)).c_str());
}

// Looks the facts up by file name, not by handle, so describeFile can close its handle first. The
// page number is put before the message only from page 2 on.
int refusal(const FilterEntries* filter, const char* file, int32_t page, FilterResult code)
{
    PageFacts facts = learnPageFacts(filter, file, page, FMT_TIFF);
    std::string what = refusalText(code, facts);
    if (page > 1)
        what = "page " + std::to_string(page) + ": " + what;
    return reportFileError(file, what, code);
}

// Describes page 1, measures the chain, then prints the wanted pages. Every return after a
// successful hostOpen has to close the handle first.
int describeFile(const InfoOptions& options)
{
    const FilterEntries* filter = linkedFilter();
    int32_t file = hostOpen(options.file, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0) {
        // hostOpen's negative result carries no reason, so a plain fopen is tried just to get
        // errno. If that succeeds, the message goes out without a reason.
        FILE* probe = fopen(options.file, "rb");
        int reason = probe ? 0 : errno;
        if (probe)
            fclose(probe);
        std::string what = "cannot open the file";
        if (reason)
            what += std::string(": ") + strerror(reason);
        return reportFileError(options.file, what, FLT_OPEN_FAILED);
    }
    ImageInfo info;
    // Cleared before each describeOpenFile call, so a field the filter leaves unset prints as 0
    // and not as the previous page's value.
    memset(&info, 0, sizeof info);
    // Page 1 is described even when --page asks for another, so a file refused at its first page
    // is reported before the chain is walked.
    FilterResult result = describeOpenFile(filter, file, 1, 0, &info);
    if (result != FLT_OK) {
        hostClose(file);
        return refusal(filter, options.file, 1, result);
    }
    ChainEnd end = findChainEnd(filter, file, kMaxListedPages);
    // Tested before any output. Page 0 stands for all pages and does not trip it.
    if (options.page > end.pages) {
        hostClose(file);
        return reportFileError(options.file, pagePastEndText(options.page, end), FLT_BAD_REQUEST);
    }
    // --page 5 gives the range 5 to 5. Without --page, a chain of 3000 pages gives 1 to 1024, and
    // one of 3 pages gives 1 to 3.
    const int32_t first = options.page > 0 ? options.page : 1;
    const int32_t last = options.page > 0              ? options.page
                         : end.pages > kMaxListedPages ? kMaxListedPages
                                                       : end.pages;
    for (int32_t page = first; page <= last; ++page) {
        // Page 1 is still in info and result from the call above, so it is not asked for again.
        if (page > 1) {
            memset(&info, 0, sizeof info);
            result = describeOpenFile(filter, file, page, 0, &info);
        }
        // Pages before the refused one have already been printed; the command still ends with the
        // error's status.
        if (result != FLT_OK) {
            hostClose(file);
            return refusal(filter, options.file, page, result);
        }
        if (options.json)
            printJson(options.file, info, end);
        else {
            // Compared with first, not 1, so that a single page asked for with --page has no blank
            // line above it.
            if (page > first)
                printf("\n");
            printText(options.file, info, end);
        }
    }
    hostClose(file);
    // JSON output gets no such note, so each line stays an object; its "pages" value still gives
    // the total.
    if (last < end.pages && !options.json)
        printf("\n(pages %d to %d not listed: ask for one with --page N)\n", last + 1, end.pages);
    return EXIT_OK;
}

} // namespace

int runInfoCommand(int argc, char** argv)
{
    InfoOptions options;
    int status = parseInfoOptions(argc, argv, &options);
    // A negative status means that --help or --version was handled, which counts as success; a
    // positive one is already the exit status.
    if (status != 0)
        return status < 0 ? EXIT_OK : status;
    // takePipedInput gets the address of options.file and so may replace the name. piped stays in
    // scope until describeFile has returned, so what it holds lasts as long as the file is in use.
    PipedInput piped;
    status = takePipedInput(&options.file, &piped);
    if (status != EXIT_OK)
        return status;
    return describeFile(options);
}
