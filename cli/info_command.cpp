/* vxtiff info FILE [--page N] [--json]: what fltInfo says of a page. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "vxhost.h"
#include "vxtiff.h"

struct InfoOptions {
    const char* file = nullptr;
    int32_t page = 1;
    bool json = false;
    bool help = false;
};

static void printInfoUsage(FILE* out) {
    fprintf(out,
            "usage: vxtiff info FILE [--page N] [--json]\n"
            "\n"
            "Describes page N (counted from 1, default 1) of the TIFF file FILE as the\n"
            "filter reports it: width, height, bits_per_pixel, size_in_bytes,\n"
            "compression, format, view_layout, color_order, page, pages, x_res, y_res\n"
            "and flags.\n"
            "\n"
            "  --page N   the page to describe (N >= 1)\n"
            "  --json     print one JSON object instead of lines of text\n"
            "  --help     print this help\n"
            "\n"
            "Exit status: 0 success, 1 the file cannot be described, 2 bad usage.\n");
}

/* 0 when the arguments are usable, else the exit status of a usage error. */
static int parseInfoOptions(int argc, char** argv, InfoOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
            options->help = true;
        } else if (strcmp(argument, "--json") == 0) {
            options->json = true;
        } else if (strcmp(argument, "--page") == 0) {
            if (i + 1 >= argc) return reportUsageError("info", "--page needs a page number");
            int32_t page;
            if (!parseInt32(argv[++i], &page) || page < 1)
                return reportUsageError("info", std::string("bad page number '") + argv[i] +
                                                    "': pages count from 1");
            options->page = page;
        } else if (argument[0] == '-' && argument[1] != '\0') {
            return reportUsageError("info", std::string("unknown option '") + argument + "'");
        } else if (options->file == nullptr) {
            options->file = argument;
        } else {
            return reportUsageError("info", "only one FILE may be given");
        }
    }
    if (!options->help && options->file == nullptr) return reportUsageError("info", "no FILE given");
    return 0;
}

/* 1 when the file starts with a TIFF byte order mark and version 42, so that
 * a refusal can say whether the file is TIFF at all. */
static bool looksLikeTiff(int32_t file) {
    uint8_t head[4];
    if (hostSeek(file, 0, 0) != 0 || hostRead(file, head, 4) != 4) return false;
    return (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
}

static FilterResult queryPage(int32_t file, int32_t page, ImageInfo* info) {
    memset(info, 0, sizeof *info);
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = file;
    request.info = info;
    request.options.pageNumber = page;
    if (hostSeek(file, 0, 0) != 0) return FLT_SEEK_FAILED;
    return fltInfo(&request);
}

static std::string refusalText(FilterResult result, bool tiff) {
    switch (result) {
    case FLT_NOT_HANDLED:
        return tiff ? "a TIFF file this filter does not read (compression or layout not supported)"
                    : "not a TIFF file this filter reads";
    case FLT_NO_MEMORY: return "the page is too large to be held in memory";
    case FLT_BAD_SUBSAMPLING: return "unsupported YCbCr subsampling factors";
    case FLT_UNSUPPORTED_LAYOUT: return "YCbCrSubSampling is not two SHORT values";
    case FLT_INVALID_FILE: return "the file is damaged (dimensions or IFD chain out of bounds)";
    case FLT_BAD_BITS_PER_PIXEL: return "unsupported bits per sample";
    default: return "the page cannot be described";
    }
}

static std::string compressionText(const ImageInfo& info) {
    char name[sizeof info.compressionName + 1];
    memcpy(name, info.compressionName, sizeof info.compressionName);
    name[sizeof info.compressionName] = '\0';
    return name[0] != '\0' ? std::string(name) : std::string("none");
}

static void printText(const char* file, const ImageInfo& info, int32_t pages) {
    printf("file: %s\n", file);
    printf("page: %d\n", info.pageNumber);
    printf("pages: %d\n", pages);
    printf("width: %d\n", info.width);
    printf("height: %d\n", info.height);
    printf("bits_per_pixel: %d\n", info.bitsPerPixel);
    printf("size_in_bytes: %d\n", info.sizeInBytes);
    printf("compression: %s\n", compressionText(info).c_str());
    printf("format: %d (%s)\n", info.format, formatCodeName(info.format));
    printf("view_layout: %d (%s)\n", info.viewLayout, viewLayoutName(info.viewLayout));
    printf("color_order: %d (%s)\n", info.colorOrder, colorOrderName(info.colorOrder));
    printf("x_res: %d\n", info.xResolution);
    printf("y_res: %d\n", info.yResolution);
    std::string flags = infoFlagNames(info.infoFlags);
    printf("flags: 0x%x%s%s%s\n", info.infoFlags, flags.empty() ? "" : " (", flags.c_str(),
           flags.empty() ? "" : ")");
}

static void printJson(const char* file, const ImageInfo& info, int32_t pages) {
    printf("{\"file\": %s, \"page\": %d, \"pages\": %d, \"width\": %d, \"height\": %d, "
           "\"bits_per_pixel\": %d, \"size_in_bytes\": %d, \"compression\": %s, "
           "\"format\": %d, \"format_name\": \"%s\", \"view_layout\": %d, "
           "\"color_order\": %d, \"x_res\": %d, \"y_res\": %d, \"flags\": %u, "
           "\"flag_names\": %s}\n",
           jsonString(file).c_str(), info.pageNumber, pages, info.width, info.height,
           info.bitsPerPixel, info.sizeInBytes, jsonString(compressionText(info)).c_str(),
           info.format, formatCodeName(info.format), info.viewLayout, info.colorOrder,
           info.xResolution, info.yResolution, info.infoFlags,
           jsonString(infoFlagNames(info.infoFlags)).c_str());
}

static int describeFile(const InfoOptions& options) {
    int32_t file = hostOpen(options.file, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0) return reportFileError(options.file, "cannot open the file", FLT_OPEN_FAILED);

    ImageInfo info, last;
    FilterResult result = queryPage(file, options.page, &info);
    /* The page count: ask for a page beyond any chain the filter follows. */
    if (result == FLT_OK) result = queryPage(file, INT32_MAX, &last);
    bool tiff = result == FLT_OK || looksLikeTiff(file);
    hostClose(file);

    if (result != FLT_OK) return reportFileError(options.file, refusalText(result, tiff), result);
    if (info.pageNumber < options.page)
        return reportFileError(options.file,
                               "page " + std::to_string(options.page) + " requested, the file has " +
                                   std::to_string(last.pageNumber) +
                                   (last.pageNumber == 1 ? " page" : " pages"),
                               FLT_BAD_REQUEST);
    if (options.json) printJson(options.file, info, last.pageNumber);
    else printText(options.file, info, last.pageNumber);
    return EXIT_OK;
}

int runInfoCommand(int argc, char** argv) {
    InfoOptions options;
    int status = parseInfoOptions(argc, argv, &options);
    if (status != 0) return status;
    if (options.help) {
        printInfoUsage(stdout);
        return EXIT_OK;
    }
    return describeFile(options);
}
