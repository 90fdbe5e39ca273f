/* 64-bit file offsets on 32-bit systems too: the temporary file holds the
 * whole page, which may pass 2 GiB. */
#define _FILE_OFFSET_BITS 64

#include "cli/turned_page.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <vector>

#include "cli/cli_common.h"
#include "cli/png_rows.h"
#include "cli/refusal_text.h"
#include "cli/scratch_file.h"
#include "hostside/page_load.h"
#include "vxhost.h"

namespace
{

/* The bands and the staged rows take at most this much, and at most a
 * quarter of the host's room, so that the filter's own buffers still fit. */
const uint64_t kMaxTurnBytes = (uint64_t)32 << 20;
/* Band widths are multiples of 8 pixels: a band then starts on a byte at
 * every depth, 1 bit included. */
const int32_t kBandAlign = 8;
const int32_t kMaxBandWidth = 1024;
const int32_t kMaxStagedRows = 512;

/* How the stored rows (LOAD_KEEP_ORIENTATION) become the upright page. */
enum Turn { TURN_NONE, TURN_REVERSE_ROWS, TURN_CLOCKWISE, TURN_COUNTER_CLOCKWISE };

Turn turnOf(int32_t viewLayout)
{
    switch (viewLayout) {
    case VIEW_BOTTOM_LEFT:
        return TURN_REVERSE_ROWS;
    case VIEW_RIGHT_TOP:
        return TURN_CLOCKWISE;
    case VIEW_LEFT_BOTTOM:
        return TURN_COUNTER_CLOCKWISE;
    default:
        return TURN_NONE;
    }
}

bool quarterTurn(Turn turn)
{
    return turn == TURN_CLOCKWISE || turn == TURN_COUNTER_CLOCKWISE;
}

/* Bytes of a host bitmap row: padded to 32 bits. */
uint64_t paddedRowBytes(int64_t width, int32_t bitsPerPixel)
{
    return (((uint64_t)width * (uint64_t)bitsPerPixel + 31) / 32) * 4;
}

/* An upper bound of a PNG row's bytes per pixel at a delivered depth. */
uint64_t pngBytesPerPixel(int32_t bitsPerPixel)
{
    return bitsPerPixel <= 8 ? 1 : (bitsPerPixel == 32 ? 4 : 3);
}

/* The stored page in the temporary file: band j holds stored columns
 * j * bandWidth ... as rows of a host bitmap of that width (its padded
 * stride), every stored row in order. */
struct BandFile {
    int fd = -1;
    int error = 0; /* errno of the first failed write or read */
    int32_t width = 0, height = 0, bitsPerPixel = 0;
    int32_t bandWidth = 0;
    int32_t bands = 0;
    uint64_t fullBandBytes = 0; /* a band of bandWidth columns */

    ~BandFile()
    {
        if (fd >= 0)
            close(fd);
    }
    int32_t widthOf(int32_t band) const
    {
        int64_t left = (int64_t)width - (int64_t)band * bandWidth;
        return (int32_t)(left < bandWidth ? left : bandWidth);
    }
    uint32_t strideOf(int32_t band) const
    {
        return (uint32_t)paddedRowBytes(widthOf(band), bitsPerPixel);
    }
    uint64_t offsetOf(int32_t band, int32_t row) const
    {
        return (uint64_t)band * fullBandBytes + (uint64_t)row * strideOf(band);
    }
};

bool writeAt(BandFile* file, const uint8_t* bytes, uint64_t count, uint64_t offset)
{
    while (count > 0 && !file->error) {
        const ssize_t n = pwrite(file->fd, bytes, (size_t)count, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            file->error = n < 0 ? errno : ENOSPC;
            break;
        }
        bytes += n;
        count -= (uint64_t)n;
        offset += (uint64_t)n;
    }
    return !file->error;
}

bool readAt(BandFile* file, uint8_t* bytes, uint64_t count, uint64_t offset)
{
    while (count > 0 && !file->error) {
        const ssize_t n = pread(file->fd, bytes, (size_t)count, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            file->error = n < 0 ? errno : EIO;
            break;
        }
        bytes += n;
        count -= (uint64_t)n;
        offset += (uint64_t)n;
    }
    return !file->error;
}

/* The row callback's state: stored rows are staged a window of rows at a
 * time and written to every band when the window is left.  Batches may come
 * in decreasing order (LOAD_KEEP_ORIENTATION flips some pages' rows), so a
 * window may be written in more than one piece. */
struct Gather {
    BandFile* file = nullptr;
    uint32_t rowBytes = 0; /* bytes of a stored row's pixels */
    int32_t windowRows = 0;
    int32_t window = -1;
    std::vector<uint8_t> staged;
    std::vector<uint8_t> present;
    std::vector<uint8_t> scratch; /* one band's piece of a run of rows */
    std::vector<uint8_t> seen;    /* per stored row */
    int64_t rowsSeen = 0;
    bool runRows = false;
    bool stopped = false; /* this callback's answer ended the load */
};

void writeRun(Gather* g, int32_t first, int32_t count)
{
    BandFile* file = g->file;
    const int32_t stored = g->window * g->windowRows + first;
    for (int32_t band = 0; band < file->bands && !file->error; band++) {
        const uint32_t stride = file->strideOf(band);
        const size_t start = (size_t)((uint64_t)band * file->bandWidth * file->bitsPerPixel / 8);
        const size_t bytes = (size_t)(((uint64_t)file->widthOf(band) * file->bitsPerPixel + 7) / 8);
        for (int32_t i = 0; i < count; i++)
            memcpy(&g->scratch[(size_t)i * stride],
                   &g->staged[(size_t)(first + i) * g->rowBytes + start], bytes);
        writeAt(file, g->scratch.data(), (uint64_t)count * stride, file->offsetOf(band, stored));
    }
}

void flushWindow(Gather* g)
{
    if (g->window < 0)
        return;
    for (int32_t i = 0; i < g->windowRows;) {
        if (!g->present[(size_t)i]) {
            i++;
            continue;
        }
        int32_t end = i;
        while (end < g->windowRows && g->present[(size_t)end])
            end++;
        writeRun(g, i, end - i);
        i = end;
    }
    memset(g->present.data(), 0, g->present.size());
    g->window = -1;
}

int32_t VX_CALL gatherRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                           int32_t firstRow, int32_t rowCount, void* userData)
{
    (void)context;
    Gather* g = static_cast<Gather*>(userData);
    if (flags & ROWS_RUNS) {
        g->runRows = true;
        g->stopped = true;
        return FLT_BAD_REQUEST; /* run rows are not asked for here */
    }
    const uint32_t copy =
        (uint32_t)bitmap->bytesPerLine < g->rowBytes ? (uint32_t)bitmap->bytesPerLine : g->rowBytes;
    for (int32_t r = 0; r < rowCount; r++) {
        const int64_t stored = (int64_t)firstRow + r;
        if (stored < 0 || stored >= g->file->height)
            continue;
        const int32_t window = (int32_t)(stored / g->windowRows);
        if (window != g->window) {
            flushWindow(g);
            g->window = window;
        }
        const int32_t slot = (int32_t)(stored % g->windowRows);
        memcpy(&g->staged[(size_t)slot * g->rowBytes], rows + (size_t)r * bitmap->bytesPerLine,
               copy);
        g->present[(size_t)slot] = 1;
        if (!g->seen[(size_t)stored]) {
            g->seen[(size_t)stored] = 1;
            g->rowsSeen++;
        }
        if (g->file->error) {
            g->stopped = true;
            return FLT_WRITE_FAILED;
        }
    }
    return 1;
}

/* Pixels of a PNG row, counted from the crop's left edge. */
struct PixelRun {
    size_t first = 0, count = 0;
};

/* The upright page's rows, cropped, into the PNG. */
struct Emit {
    PngOutput* out = nullptr;
    PngForm form;
    BitmapDesc view; /* the upright page's shape, the target's colours */
    ViewRect crop;
    std::vector<uint32_t> values;
    const char* what = nullptr; /* why the turn itself failed */
    /* A page written in part: the stored rows delivered, and the columns
     * blank in every row (stored rows of a quarter turn never delivered). */
    const std::vector<uint8_t>* delivered = nullptr;
    std::vector<PixelRun> blankColumns;
};

/* An upright row into the PNG; blank when its stored row never came. */
bool emitRow(Emit* e, int32_t viewRow, const uint8_t* row, bool blankRow = false)
{
    if (viewRow < e->crop.y || viewRow >= e->crop.y + e->crop.height)
        return true;
    uint8_t* room = nextPngRow(e->out);
    if (!room)
        return false;
    if (blankRow) {
        fillBlankPngRow(e->form, room, pngRowBytes(e->form, e->crop.width));
    } else {
        convertRow(e->form, &e->view, row, e->crop.x, e->crop.width, e->values.data(), room);
        for (const PixelRun& run : e->blankColumns)
            blankPngPixels(e->form, room, run.first, run.count);
    }
    return commitPngRow(e->out);
}

/* Rows in stored order or reversed: the one band is read a piece at a time. */
bool emitRows(BandFile* file, Emit* e, Turn turn, int32_t pieceRows)
{
    const uint32_t stride = file->strideOf(0);
    std::vector<uint8_t> piece((size_t)pieceRows * stride);
    for (int32_t done = 0; done < file->height;) {
        int32_t count = file->height - done < pieceRows ? file->height - done : pieceRows;
        /* Reversed: the last pieces of the file first. */
        int32_t first = turn == TURN_REVERSE_ROWS ? file->height - done - count : done;
        if (!readAt(file, piece.data(), (uint64_t)count * stride, file->offsetOf(0, first)))
            return false;
        for (int32_t i = 0; i < count; i++) {
            int32_t stored = turn == TURN_REVERSE_ROWS ? first + count - 1 - i : first + i;
            int32_t viewRow = turn == TURN_REVERSE_ROWS ? file->height - 1 - stored : stored;
            const bool blank = e->delivered && !(*e->delivered)[(size_t)stored];
            if (!emitRow(e, viewRow, &piece[(size_t)(stored - first) * stride], blank))
                return false;
        }
        done += count;
    }
    return true;
}

/* A quarter turn: each band is a host bitmap of all stored rows, turned by
 * the host as the filter turns a page; its rows are upright rows.  Turned
 * clockwise, band j gives upright rows from j * bandWidth on; counter-
 * clockwise the last band gives the first rows. */
bool emitTurnedBands(BandFile* file, Emit* e, Turn turn)
{
    const bool clockwise = turn == TURN_CLOCKWISE;
    std::vector<uint8_t> row((size_t)paddedRowBytes(file->height, file->bitsPerPixel));
    for (int32_t step = 0; step < file->bands; step++) {
        const int32_t band = clockwise ? step : file->bands - 1 - step;
        const int32_t width = file->widthOf(band);
        const int64_t firstView =
            clockwise ? (int64_t)band * file->bandWidth
                      : (int64_t)file->width - (int64_t)band * file->bandWidth - width;
        if (firstView + width <= e->crop.y || firstView >= (int64_t)e->crop.y + e->crop.height)
            continue;
        BitmapDesc bitmap;
        memset(&bitmap, 0, sizeof bitmap);
        hostInitBitmap(&bitmap, width, file->height, file->bitsPerPixel);
        if (hostAllocBitmap(&bitmap, 1) != 1) {
            e->what = "cannot hold a band of the page to turn it";
            return false;
        }
        hostAccessBitmap(&bitmap);
        uint8_t* bits = hostBitmapBits(&bitmap);
        bool ok = bits && (uint32_t)bitmap.bytesPerLine == file->strideOf(band) &&
                  readAt(file, bits, (uint64_t)file->height * file->strideOf(band),
                         file->offsetOf(band, 0));
        if (ok) {
            hostReleaseBitmap(&bitmap);
            ok = hostRotateBitmap(&bitmap, clockwise ? 90 : -90, 1) == 1;
            hostAccessBitmap(&bitmap);
            if (!ok)
                e->what = "cannot hold a band of the page to turn it";
        }
        for (int32_t i = 0; ok && i < bitmap.height; i++) {
            ok = hostGetBitmapRow(&bitmap, row.data(), i, (int32_t)row.size()) > 0 &&
                 emitRow(e, (int32_t)(firstView + i), row.data());
        }
        hostReleaseBitmap(&bitmap);
        hostFreeBitmap(&bitmap);
        if (!ok)
            return false;
    }
    return true;
}

uint64_t turnBudget()
{
    uint64_t quarter = hostMemoryRoom() / 4;
    return quarter < kMaxTurnBytes ? quarter : kMaxTurnBytes;
}

int32_t clampRows(uint64_t rows, int32_t most)
{
    return rows < 1 ? 1 : (rows > (uint64_t)most ? most : (int32_t)rows);
}

/* Band width for a quarter turn: the band and its turned copy within half
 * the budget; the whole width for rows kept in order. */
int32_t chooseBandWidth(const BitmapDesc& target, Turn turn)
{
    if (!quarterTurn(turn))
        return target.width;
    uint64_t perColumn = 2 * paddedRowBytes(target.height, target.bitsPerPixel);
    uint64_t columns = turnBudget() / 2 / (perColumn ? perColumn : 1);
    int32_t width = clampRows(columns, kMaxBandWidth) / kBandAlign * kBandAlign;
    return width < kBandAlign ? kBandAlign : width;
}

/* The stored row that upright line `line` (a row, or a column of a quarter
 * turn) shows; the map is its own inverse. */
int64_t storedRowOfLine(int64_t line, Turn turn, int32_t storedHeight)
{
    return turn == TURN_REVERSE_ROWS || turn == TURN_CLOCKWISE ? storedHeight - 1 - line : line;
}

/* Where the stored rows never delivered lie inside the crop: the damage's
 * first and last blank line, and for a quarter turn the runs of columns
 * blanked in every row. */
void findBlankLines(const std::vector<uint8_t>& delivered, Turn turn, int32_t storedHeight, Emit* e,
                    PageDamage* damage)
{
    damage->columns = quarterTurn(turn);
    const int32_t start = damage->columns ? e->crop.x : e->crop.y;
    const int32_t count = damage->columns ? e->crop.width : e->crop.height;
    for (int32_t i = 0; i < count; i++) {
        const int64_t line = (int64_t)start + i;
        if (delivered[(size_t)storedRowOfLine(line, turn, storedHeight)])
            continue;
        if (damage->firstBlank < 0)
            damage->firstBlank = line;
        damage->lastBlank = line;
        if (!damage->columns)
            continue;
        if (!e->blankColumns.empty() &&
            e->blankColumns.back().first + e->blankColumns.back().count == (size_t)i)
            e->blankColumns.back().count++;
        else
            e->blankColumns.push_back(PixelRun{(size_t)i, 1});
    }
    damage->blankToEnd = damage->lastBlank >= 0 && damage->lastBlank == (int64_t)start + count - 1;
}

int refusal(const TurnedPageJob& job, FilterResult code)
{
    return reportFileError(job.input, refusalText(code, job.facts), code);
}

int fileFailure(const TurnedPageJob& job, const BandFile& file)
{
    return reportOsError(job.input, "cannot gather the page in a temporary file to turn it",
                         strerror(file.error ? file.error : EIO));
}

} // namespace

bool pageIsTurnedWhole(const ImageInfo& info, uint32_t optionFlags)
{
    return !(optionFlags & LOAD_KEEP_ORIENTATION) &&
           ((info.infoFlags & INFO_REORIENT) || info.viewLayout == VIEW_BOTTOM_LEFT);
}

bool turnedPageNeeded(const ImageInfo& info, uint32_t optionFlags, const ViewRect* clip,
                      uint64_t maxCollectedBytes)
{
    if (!pageIsTurnedWhole(info, optionFlags))
        return false;
    /* The rows and columns held: a clip's (widened by a byte's worth of
     * columns on a quarter turn), or the page's. */
    const int64_t width = clip ? (int64_t)clip->width + kBandAlign : info.width;
    const int64_t height = clip ? clip->height : info.height;
    const int32_t bits = info.bitsPerPixel;
    uint64_t held = 0;
    if (info.infoFlags & INFO_REORIENT) {
        /* A mirrored page gathers its rows; a quarter turn gathers the
         * upright columns as stored rows, and turns a copy.  Info tells a
         * mirrored upright page from a turned one only by the layout, so an
         * upright layout counts the larger. */
        const uint64_t mirrored = paddedRowBytes(info.width, bits) * (uint64_t)height;
        const uint64_t turned = 2 * paddedRowBytes(info.height, bits) * (uint64_t)width;
        held += info.viewLayout == VIEW_BOTTOM_LEFT || turned < mirrored ? mirrored : turned;
    }
    if (info.viewLayout == VIEW_BOTTOM_LEFT) {
        const uint64_t collected =
            pngBytesPerPixel(bits) * (uint64_t)(clip ? clip->width : width) * (uint64_t)height;
        if (collected > maxCollectedBytes)
            return true;
        held += collected;
    }
    return held > hostMemoryRoom();
}

int writeTurnedPage(const TurnedPageJob& job, PngOutput* out, const std::string& outputName,
                    PageDamage* damage)
{
    *damage = PageDamage();
    std::unique_ptr<PageLoad> load(new PageLoad());
    FilterResult r = describePage(load.get(), job.filter, job.input, job.page,
                                  job.optionFlags | LOAD_KEEP_ORIENTATION);
    if (r != FLT_OK) {
        releasePageLoad(load.get());
        return refusal(job, r);
    }
    r = prepareTarget(load.get(), TARGET_WITHOUT_STORAGE);
    if (r != FLT_OK) {
        releasePageLoad(load.get());
        return reportFileError(job.input, "the page has no pixels a bitmap can hold", r);
    }
    const BitmapDesc& target = load->target;
    const Turn turn = turnOf(load->info.viewLayout);

    BandFile file;
    file.width = target.width;
    file.height = target.height;
    file.bitsPerPixel = target.bitsPerPixel;
    file.bandWidth = chooseBandWidth(target, turn);
    file.bands = (int32_t)(((int64_t)file.width + file.bandWidth - 1) / file.bandWidth);
    file.fullBandBytes = paddedRowBytes(file.bandWidth, file.bitsPerPixel) * (uint64_t)file.height;
    if ((uint64_t)file.bands * file.fullBandBytes > (uint64_t)std::numeric_limits<off_t>::max()) {
        releasePageLoad(load.get());
        return reportFileError(job.input, "the page is too large for a temporary file",
                               FLT_NO_MEMORY);
    }
    file.fd = openScratchFile("turn");
    if (file.fd < 0) {
        file.error = errno;
        releasePageLoad(load.get());
        return fileFailure(job, file);
    }
    /* A page the folder cannot hold is refused before it is decoded. */
    struct statvfs space;
    const uint64_t fileBytes = (uint64_t)file.bands * file.fullBandBytes;
    if (fstatvfs(file.fd, &space) == 0 &&
        (uint64_t)space.f_bavail * (uint64_t)space.f_frsize < fileBytes) {
        releasePageLoad(load.get());
        return reportOsError(job.input,
                             "cannot gather the page in a temporary file to turn it: it needs " +
                                 std::to_string(fileBytes >> 20) + " MiB, the folder has " +
                                 std::to_string(((uint64_t)space.f_bavail * space.f_frsize) >> 20) +
                                 " MiB free",
                             strerror(ENOSPC));
    }

    Gather gather;
    gather.file = &file;
    gather.rowBytes = (uint32_t)(((uint64_t)file.width * file.bitsPerPixel + 7) / 8);
    gather.windowRows = clampRows(turnBudget() / 2 / gather.rowBytes, kMaxStagedRows);
    gather.staged.assign((size_t)gather.windowRows * gather.rowBytes, 0);
    gather.present.assign((size_t)gather.windowRows, 0);
    gather.scratch.assign((size_t)gather.windowRows * file.strideOf(0), 0);
    gather.seen.assign((size_t)file.height, 0);
    setRowReceiver(load.get(), gatherRows, &gather);
    r = runLoad(load.get());
    /* Written in part (--partial): some rows came, and the filter, not this
     * callback, ended the load early or left rows out. */
    const bool inPart = job.partial && gather.rowsSeen > 0 && !gather.stopped &&
                        (r < 0 || (r == FLT_OK && gather.rowsSeen < file.height));
    if (r == FLT_OK || inPart)
        flushWindow(&gather);
    /* Rows never written are holes, or lie past the file's end: the file
     * takes its whole length, so that every band reads back. */
    if (inPart && !file.error && ftruncate(file.fd, (off_t)fileBytes) != 0)
        file.error = errno;
    int status = EXIT_OK;
    if (file.error)
        status = fileFailure(job, file);
    else if (r != FLT_OK && !inPart)
        status = refusal(job, r);
    else if (gather.rowsSeen < file.height && !inPart)
        status = reportFileError(job.input, "the filter left rows out", FLT_READ_FAILED);
    /* The staged rows are done with before the bands are read. */
    std::vector<uint8_t>().swap(gather.staged);
    std::vector<uint8_t>().swap(gather.scratch);
    if (status != EXIT_OK) {
        releasePageLoad(load.get());
        return status;
    }

    Emit emit;
    emit.out = out;
    emit.view = target;
    if (quarterTurn(turn)) {
        emit.view.width = target.height;
        emit.view.height = target.width;
        emit.view.xResolution = target.yResolution;
        emit.view.yResolution = target.xResolution;
    }
    emit.view.bytesPerLine = (int32_t)paddedRowBytes(emit.view.width, emit.view.bitsPerPixel);
    emit.view.viewLayout = VIEW_TOP_LEFT;
    emit.form = choosePngForm(&emit.view, job.facts);
    emit.crop.width = emit.view.width;
    emit.crop.height = emit.view.height;
    if (job.clip) {
        const ViewRect& c = job.clipRect;
        emit.crop.x = c.x;
        emit.crop.y = c.y;
        /* In 64 bits: X + W may pass INT32_MAX. */
        emit.crop.width =
            (int64_t)c.x + c.width > emit.view.width ? emit.view.width - c.x : c.width;
        emit.crop.height =
            (int64_t)c.y + c.height > emit.view.height ? emit.view.height - c.y : c.height;
    }
    emit.values.assign((size_t)emit.view.width, 0);
    if (inPart) {
        damage->damaged = true;
        damage->result = r;
        emit.delivered = &gather.seen;
        findBlankLines(gather.seen, turn, file.height, &emit, damage);
    }
    bool ok = emit.crop.width > 0 && emit.crop.height > 0 &&
              startPng(out, emit.form, emit.crop.width, emit.crop.height, &emit.view);
    if (ok)
        ok = quarterTurn(turn) ? emitTurnedBands(&file, &emit, turn)
                               : emitRows(&file, &emit, turn, gather.windowRows);
    if (ok)
        ok = finishPngOutput(out);
    if (!ok) {
        *damage = PageDamage();
        if (file.error)
            status = fileFailure(job, file);
        else if (out->failed)
            status = reportOsError(outputName, out->what, out->reason);
        else
            status = reportFileError(job.input, emit.what ? emit.what : "cannot turn the page",
                                     FLT_NO_MEMORY);
    }
    releasePageLoad(load.get());
    return status;
}
