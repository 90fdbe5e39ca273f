/* vxtiff load FILE OUT.png: decodes one page through the filter, acting as a
 * host would (the host-side helper: fltInfo first, a target bitmap at the
 * page's depth, a row callback), and writes it as a PNG with libpng.
 *
 * Rows go to the PNG as the batches arrive when they arrive top to bottom;
 * only pages whose rows come in another order (bottom-up view layouts,
 * reversed batches) are collected first.  A page turned whole that does not
 * fit in memory, and under --partial every page the filter turns whole, is
 * turned here through a temporary file (cli/turned_page.h).  With --partial
 * a damaged page is written all the same, the rows the filter never
 * delivered blank. */
#include <getopt.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/chain_end.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/page_facts.h"
#include "cli/piped_input.h"
#include "cli/png_output.h"
#include "cli/png_rows.h"
#include "cli/refusal_text.h"
#include "cli/turned_page.h"
#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "reader/tiff_names.h"
#include "vxhost.h"
#include "vxtiff.h"

namespace
{

const char kUsage[] =
    "usage: vxtiff load [options] FILE OUT.png\n"
    "Decodes one page of a TIFF file through the filter and writes it as a PNG\n"
    "(OUT.png '-' writes it to standard output).\n"
    "  --page=N            page to load, counted from 1 (default 1)\n"
    "  --keep-orientation  write the rows in their stored layout instead of turning\n"
    "                      the image upright\n"
    "  --keep-signed       keep signed samples as stored (negative values are\n"
    "                      otherwise delivered as 0)\n"
    "  --clip=X,Y,W,H      write only this rectangle of the image\n"
    "  --png-level=N       zlib compression level, 0 (none, fastest) to 9 (smallest);\n"
    "                      default 6\n"
    "  --png-filter=F      PNG row filter: none, sub, up, avg, paeth or adaptive (the\n"
    "                      best of the five per row); default adaptive\n"
    "  --threads=N         compress on N threads (default: every core)\n"
    "  --partial           write a damaged page with the rows the filter decoded and\n"
    "                      the rest blank (white on grey and bilevel pages, zero on\n"
    "                      palette and colour pages), with one warning line\n"
    "  --version           print the version\n"
    "  --help              print this help\n"
    "Options may come anywhere; '--' ends them.\n"
    "Exit status: 0 success, 1 the page cannot be loaded or written, 2 bad usage,\n"
    "3 (--partial) a damaged page was written in part.\n" MAX_MEMORY_HELP;

struct LoadArgs {
    const char* input = nullptr;
    const char* output = nullptr;
    int32_t page = 1;
    bool keepOrientation = false;
    bool keepSigned = false;
    bool clip = false;
    int32_t clipX = 0, clipY = 0, clipW = 0, clipH = 0;
    bool partial = false;
    DeflateSettings deflate;
};

/* Most threads --threads takes. */
const int32_t kMaxThreadsOption = 256;

/* Most bytes of PNG rows collected for a page written out of order. */
const uint64_t kMaxCollectedBytes = (uint64_t)1 << 30;

/* The row callback's state: the PNG form and the rectangle written. */
struct PngSink {
    const LoadArgs* args = nullptr;
    PageFacts facts;
    PngOutput out;
    BitmapDesc* target = nullptr;
    bool prepared = false; /* form chosen at the first batch */
    PngForm form;
    int32_t x0 = 0, y0 = 0, width = 0, height = 0;
    bool flipRows = false; /* target row i is output row height-1-i */
    bool streaming = false;
    int32_t nextRow = 0; /* streaming: next output row owed */
    int32_t rowsWritten = 0;
    uint8_t* image = nullptr;  /* collected rows when not streaming (malloc'd) */
    std::vector<uint8_t> have; /* rows collected */
    std::vector<uint8_t> pngRow;
    std::vector<uint32_t> values;
    bool outOfOrder = false;
    bool tooLarge = false;
    bool stoppedLoad = false; /* this sink's answer ended the load */
};

bool parseClip(const char* text, LoadArgs* a)
{
    int32_t v[4];
    std::string s = text ? text : "";
    size_t pos = 0;
    for (int i = 0; i < 4; i++) {
        size_t comma = s.find(',', pos);
        if ((i < 3) != (comma != std::string::npos))
            return false;
        std::string part = s.substr(pos, i < 3 ? comma - pos : std::string::npos);
        if (!parseInt32(part.c_str(), &v[i]))
            return false;
        pos = comma + 1;
    }
    if (v[0] < 0 || v[1] < 0 || v[2] < 1 || v[3] < 1)
        return false;
    a->clip = true;
    a->clipX = v[0];
    a->clipY = v[1];
    a->clipW = v[2];
    a->clipH = v[3];
    return true;
}

int usageError(const std::string& what)
{
    return reportUsageError("load", what);
}

/* Called at the first batch: everything the filter settles about the target
 * (palette, colour order, view layout) is known by then.  False when the
 * rows of a page that is not streamed cannot be held. */
bool prepare(PngSink* s, int32_t firstRow)
{
    BitmapDesc* t = s->target;
    s->prepared = true;
    s->form = choosePngForm(t, s->facts);
    const LoadArgs* a = s->args;
    s->width = t->width;
    s->height = t->height;
    if (a->clip) {
        s->x0 = a->clipX;
        s->y0 = a->clipY;
        /* In 64 bits: X + W may pass INT32_MAX. */
        s->width = (int64_t)a->clipX + a->clipW > t->width ? t->width - a->clipX : a->clipW;
        s->height = (int64_t)a->clipY + a->clipH > t->height ? t->height - a->clipY : a->clipH;
    }
    s->flipRows = t->viewLayout == VIEW_BOTTOM_LEFT && !a->keepOrientation;
    /* Top-down batches can be written as they come. */
    s->streaming = !s->flipRows && firstRow <= s->y0;
    s->nextRow = s->y0;
    s->values.assign((size_t)t->width, 0);
    s->pngRow.assign(pngRowBytes(s->form, s->width), 0);
    if (!s->streaming) {
        /* The whole picture is held: refuse what this process cannot hold
         * (the product is taken in 64 bits, size_t may have 32). */
        uint64_t bytes = (uint64_t)s->pngRow.size() * (uint64_t)(s->height > 0 ? s->height : 0);
        if (bytes == 0 || bytes > kMaxCollectedBytes)
            return false;
        s->image = (uint8_t*)std::calloc(1, (size_t)bytes);
        if (!s->image)
            return false;
        s->have.assign((size_t)s->height, 0);
    }
    return true;
}

int32_t takeRows(PngSink* s, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags, int32_t firstRow,
                 int32_t rowCount)
{
    if (!s->prepared) {
        if (!prepare(s, firstRow)) {
            s->tooLarge = true;
            return FLT_NO_MEMORY;
        }
        if (s->width <= 0 || s->height <= 0)
            return FLT_BAD_REQUEST;
        if (s->streaming && !startPng(&s->out, s->form, s->width, s->height, s->target))
            return FLT_WRITE_FAILED;
    }
    if (flags & ROWS_RUNS)
        return FLT_BAD_REQUEST; /* run rows are not asked for here */
    const int32_t stride = bitmap->bytesPerLine;
    for (int32_t r = 0; r < rowCount; r++) {
        int32_t stored = firstRow + r;
        if (stored < 0 || stored >= bitmap->height)
            continue;
        int32_t out = (s->flipRows ? bitmap->height - 1 - stored : stored) - s->y0;
        if (out < 0 || out >= s->height)
            continue;
        const uint8_t* src = rows + (size_t)r * stride;
        if (s->streaming) {
            if (out != s->nextRow - s->y0) {
                s->outOfOrder = true;
                return FLT_BAD_REQUEST;
            }
            /* Converted straight into the compressor's block. */
            uint8_t* room = nextPngRow(&s->out);
            if (!room)
                return FLT_WRITE_FAILED;
            convertRow(s->form, bitmap, src, s->x0, s->width, s->values.data(), room);
            if (!commitPngRow(&s->out))
                return FLT_WRITE_FAILED;
            s->nextRow++;
            s->rowsWritten++;
        } else {
            convertRow(s->form, bitmap, src, s->x0, s->width, s->values.data(),
                       s->image + (size_t)out * s->pngRow.size());
            if (!s->have[(size_t)out])
                s->rowsWritten++;
            s->have[(size_t)out] = 1;
        }
    }
    return 1;
}

int32_t VX_CALL receiveRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                            int32_t firstRow, int32_t rowCount, void* userData)
{
    PngSink* s = static_cast<PngSink*>(userData);
    int32_t answer = takeRows(s, bitmap, rows, flags, firstRow, rowCount);
    if (answer != 1)
        s->stoppedLoad = true;
    (void)context;
    return answer;
}

/* 0 when the arguments are usable, -1 after --help or --version, else the
 * exit status of a usage error. */
int parseLoadArgs(int argc, char** argv, LoadArgs* a)
{
    enum {
        kPage = 'p',
        kClip = 'c',
        kKeepOrientation = 'o',
        kKeepSigned = 's',
        kVersion = 'V',
        kPngLevel = 'L',
        kPngFilter = 'F',
        kThreads = 'T',
        kPartial = 'P'
    };
    static const option kOptions[] = {
        {"page", required_argument, nullptr, kPage},
        {"clip", required_argument, nullptr, kClip},
        {"keep-orientation", no_argument, nullptr, kKeepOrientation},
        {"keep-signed", no_argument, nullptr, kKeepSigned},
        {"png-level", required_argument, nullptr, kPngLevel},
        {"png-filter", required_argument, nullptr, kPngFilter},
        {"threads", required_argument, nullptr, kThreads},
        {"partial", no_argument, nullptr, kPartial},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0; /* a fresh scan (GNU getopt) */
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, ":h", kOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'h':
            std::fputs(kUsage, stdout);
            return -1;
        case kVersion:
            printVersion();
            return -1;
        case kPage:
            if (!parseInt32(optarg, &a->page) || a->page < 1)
                return usageError("--page needs a page number of 1 or more");
            break;
        case kClip:
            if (!parseClip(optarg, a))
                return usageError("--clip needs X,Y,W,H with X, Y >= 0 and W, H >= 1");
            break;
        case kKeepOrientation:
            a->keepOrientation = true;
            break;
        case kKeepSigned:
            a->keepSigned = true;
            break;
        case kPartial:
            a->partial = true;
            break;
        case kPngLevel: {
            int32_t level = 0;
            if (!parseInt32(optarg, &level) || level < 0 || level > 9)
                return usageError("--png-level needs a level from 0 to 9");
            a->deflate.level = level;
            break;
        }
        case kPngFilter:
            if (!parseRowFilter(optarg, &a->deflate.filter))
                return usageError("--png-filter needs none, sub, up, avg, paeth or adaptive");
            break;
        case kThreads: {
            int32_t threads = 0;
            if (!parseInt32(optarg, &threads) || threads < 1 || threads > kMaxThreadsOption)
                return usageError("--threads needs a count from 1 to " +
                                  std::to_string(kMaxThreadsOption));
            a->deflate.threads = threads;
            break;
        }
        case ':':
            return usageError(std::string(argv[optind - 1]) + " needs a value");
        default:
            return usageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc)
        a->input = argv[optind++];
    if (optind < argc)
        a->output = argv[optind++];
    if (optind < argc)
        return usageError("too many arguments");
    if (!a->input || !a->output)
        return usageError("FILE and OUT.png are needed");
    return 0;
}

/* The one line for a refusal of the filter. */
int refusal(const char* file, FilterResult code, const PageFacts& facts)
{
    return reportFileError(file, refusalText(code, facts), code);
}

int openFailure(const char* file)
{
    /* The host kernel keeps no OS reason: ask the OS once more for it. */
    FILE* probe = std::fopen(file, "rb");
    int reason = probe ? 0 : errno;
    if (probe)
        std::fclose(probe);
    std::string what = "cannot open the file";
    if (reason)
        what += std::string(": ") + std::strerror(reason);
    return reportFileError(file, what, FLT_OPEN_FAILED);
}

/* ---- load --partial: a damaged page written with the rows decoded ---- */

/* Writes what the sink holds and owes: the rows still owed when streaming,
 * or the held page, every row that never came blank. */
bool writeRemainingRows(PngSink* s)
{
    if (s->streaming)
        return writeBlankPngRows(&s->out, s->form, s->height - (s->nextRow - s->y0));
    const size_t rowBytes = s->pngRow.size();
    for (int32_t y = 0; y < s->height; y++)
        if (!s->have[(size_t)y])
            fillBlankPngRow(s->form, s->image + (size_t)y * rowBytes, rowBytes);
    if (!startPng(&s->out, s->form, s->width, s->height, s->target))
        return false;
    for (int32_t y = 0; y < s->height; y++)
        if (!writePngRow(&s->out, s->image + (size_t)y * rowBytes))
            return false;
    return true;
}

/* A load that --partial lets write: some rows arrived, and the filter (not
 * this sink, not the output) ended it early or left rows out. */
bool damagedButWritable(const PngSink& s, FilterResult r)
{
    if (!s.args->partial || !s.prepared || s.stoppedLoad || s.out.failed)
        return false;
    return r < 0 || (r == FLT_OK && s.rowsWritten < s.height);
}

/* The rows of the sink's rectangle left blank, in the page as viewed. */
PageDamage damageOf(const PngSink& s, FilterResult r)
{
    PageDamage d;
    d.damaged = true;
    d.result = r;
    const int32_t owed = s.streaming ? s.height - (s.nextRow - s.y0) : 0;
    if (owed > 0) {
        d.firstBlank = s.nextRow;
        d.lastBlank = (int64_t)s.y0 + s.height - 1;
    }
    for (int32_t i = 0; !s.streaming && i < s.height; i++) {
        if (s.have[(size_t)i])
            continue;
        const int64_t at = (int64_t)s.y0 + i;
        if (d.firstBlank < 0)
            d.firstBlank = at;
        d.lastBlank = at;
    }
    d.blankToEnd = d.lastBlank >= 0 && d.lastBlank == (int64_t)s.y0 + s.height - 1;
    return d;
}

/* The warning of a page written in part: where the blank rows (or columns,
 * of a page turned by a quarter turn) lie in the page as viewed, and the
 * filter's code. */
std::string damageText(const PageDamage& d, const PageFacts& facts)
{
    const std::string code = "(" + resultCodeName(d.result < 0 ? d.result : FLT_READ_FAILED) + ")";
    if (d.firstBlank < 0) {
        /* The fax codec resynchronises and delivers every row. */
        const bool fax =
            facts.compression == COMPRESSION_CCITT_G3 || facts.compression == COMPRESSION_CCITT_G4;
        return "page damaged " + code + ": every row was delivered, " +
               (fax ? "the rows that could not be decoded white"
                    : "the damaged ones as the decoder left them");
    }
    if (!d.columns && d.blankToEnd)
        return "page damaged from row " + std::to_string(d.firstBlank) + " " + code +
               ": rows after it are blank";
    return "page damaged " + code + ": " + (d.columns ? "columns " : "rows ") +
           std::to_string(d.firstBlank) + " to " + std::to_string(d.lastBlank) + " are blank";
}

/* The page turned through a temporary file (cli/turned_page.h), written in
 * part with --partial when it is damaged. */
int loadTurned(const LoadArgs& a, const PageLoad* load, PngSink* sink)
{
    TurnedPageJob job;
    job.filter = load->filter;
    job.input = a.input;
    job.page = load->info.pageNumber;
    job.optionFlags = load->optionFlags;
    job.clip = a.clip;
    job.clipRect = {a.clipX, a.clipY, a.clipW, a.clipH};
    job.facts = sink->facts;
    job.partial = a.partial;
    /* Rows collected by a load that ran out of memory are given up first. */
    std::free(sink->image);
    sink->image = nullptr;
    PageDamage damage;
    int status = writeTurnedPage(job, &sink->out, a.output, &damage);
    abandonPngOutput(&sink->out);
    if (status == EXIT_OK && damage.damaged) {
        reportFileWarning(a.input, damageText(damage, sink->facts));
        status = EXIT_PARTIAL;
    }
    return status;
}

/* The filter turns or mirrors such a page in a working bitmap once it is
 * decoded whole, and delivers nothing of a damaged one: --partial takes it
 * through the temporary file, which keeps the rows decoded. */
bool filterTurnsWhole(const PageLoad* load)
{
    return !(load->optionFlags & LOAD_KEEP_ORIENTATION) && (load->info.infoFlags & INFO_REORIENT);
}

/* Loads into the sink and writes the PNG; the exit status. */
int loadToPng(const LoadArgs& a, PageLoad* load, PngSink* sink)
{
    if (!openPngOutput(&sink->out, a.output))
        return reportOsError(a.output, sink->out.what, sink->out.reason);
    sink->out.settings = a.deflate;
    setRowReceiver(load, receiveRows, sink);
    /* The filter skips the rows outside a clip (of an upright or turned
     * page; rows kept in a stored layout are cropped here); the columns are
     * cropped here. */
    const ImageInfo& info = load->info;
    const bool filterClips = a.clip && (!a.keepOrientation || (info.viewLayout == VIEW_TOP_LEFT &&
                                                               !(info.infoFlags & INFO_REORIENT)));
    if (filterClips)
        setClip(load, a.clipX, a.clipY, a.clipW, a.clipH);
    /* A page turned whole that does not fit in memory is turned through a
     * temporary file, known beforehand or told by the filter; so is every
     * page the filter turns whole under --partial. */
    const ViewRect clip = {a.clipX, a.clipY, a.clipW, a.clipH};
    const bool clipHonoured = filterClips && sink->facts.compression == COMPRESSION_NONE;
    if ((a.partial && filterTurnsWhole(load)) ||
        turnedPageNeeded(info, load->optionFlags, clipHonoured ? &clip : nullptr,
                         kMaxCollectedBytes))
        return loadTurned(a, load, sink);
    FilterResult r = runLoad(load);
    if (r == FLT_NO_MEMORY && !sink->out.started && pageIsTurnedWhole(info, load->optionFlags))
        return loadTurned(a, load, sink);
    const bool damaged = damagedButWritable(*sink, r);

    int status = EXIT_OK;
    if (r != FLT_OK && !damaged) {
        if (sink->out.failed)
            status = reportOsError(a.output, sink->out.what, sink->out.reason);
        else if (sink->outOfOrder)
            status = reportFileError(a.input, "rows arrived out of order", r);
        else if (sink->tooLarge)
            status = reportFileError(a.input, "the page is too large to hold for writing", r);
        else
            status = refusal(a.input, r, sink->facts);
    } else if (!sink->prepared) {
        status = reportFileError(a.input, "the filter delivered no rows", FLT_READ_FAILED);
    } else if (sink->rowsWritten < sink->height && !damaged) {
        status = reportFileError(a.input, "the filter left rows out", FLT_READ_FAILED);
    } else {
        writeRemainingRows(sink);
        if (!finishPngOutput(&sink->out)) {
            status = reportOsError(a.output, sink->out.what, sink->out.reason);
        } else if (damaged) {
            reportFileWarning(a.input, damageText(damageOf(*sink, r), sink->facts));
            status = EXIT_PARTIAL;
        }
    }
    abandonPngOutput(&sink->out);
    return status;
}

} // namespace

int runLoadCommand(int argc, char** argv)
{
    LoadArgs a;
    int parsed = parseLoadArgs(argc, argv, &a);
    if (parsed != 0)
        return parsed < 0 ? EXIT_OK : parsed;
    /* OUT is checked first: a pipe is read only for a command that can run. */
    std::string refused;
    if (!checkOutputPath(a.input, a.output, &refused))
        return reportOsError(a.output, refused, "");
    PipedInput piped;
    parsed = takePipedInput(&a.input, &piped);
    if (parsed != EXIT_OK)
        return parsed;

    const uint32_t optionFlags =
        (a.keepOrientation ? LOAD_KEEP_ORIENTATION : 0u) | (a.keepSigned ? LOAD_KEEP_SIGNED : 0u);
    static PageLoad load; /* the host's records, 2.4 KB: off the stack */
    const FilterEntries* filter = linkedFilter();
    FilterResult r = describePage(&load, filter, a.input, a.page, optionFlags);
    if (r == FLT_OPEN_FAILED)
        return openFailure(a.input);
    if (r != FLT_OK)
        return refusal(a.input, r, learnPageFacts(filter, a.input, a.page, FMT_TIFF));
    const ImageInfo& info = load.info;
    if (info.pageNumber < a.page) {
        /* The same words as info's, with why the chain ends where it does. */
        ChainEnd end;
        end.pages = info.pageNumber;
        int32_t file = hostOpen(a.input, HOST_OPEN_BINARY, HOST_PERM_READ);
        if (file >= 0) {
            end = findChainEnd(filter, file, a.page);
            hostClose(file);
        }
        releasePageLoad(&load);
        return reportFileError(a.input, pagePastEndText(a.page, end), FLT_BAD_REQUEST);
    }
    if (a.clip && (a.clipX >= info.width || a.clipY >= info.height)) {
        releasePageLoad(&load);
        return usageError("the clip rectangle lies outside the image");
    }
    r = prepareTarget(&load, TARGET_WITHOUT_STORAGE);
    if (r != FLT_OK) {
        releasePageLoad(&load);
        return reportFileError(a.input, "the page has no pixels a bitmap can hold", r);
    }

    PngSink sink;
    sink.args = &a;
    sink.target = &load.target;
    sink.facts = learnPageFacts(filter, a.input, info.pageNumber, info.format);
    int status = loadToPng(a, &load, &sink);
    std::free(sink.image);
    releasePageLoad(&load);
    return status;
}
