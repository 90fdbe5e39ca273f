/*
 * Takes one page from its description to stored pixels, with all state in a PageLoad. describePage
 * comes first, because it zeroes the whole record; prepareTarget then shapes the bitmap from the
 * info found, and setRowReceiver and setClip fill in the request. runLoad passes that request to
 * the filter, whose rows can come back through storeRowsInTarget, which checks and counts them in
 * the tally. releasePageLoad ends the sequence.
 */
#include "hostside/page_load.h"

#include <string.h>

/* A target that can take a palette: the filter fills up to 256 colours. */
static const int32_t kPaletteColours = 256;
static const int32_t kMaxPaletteDepth = 8;

// Rewinds first, so one open file can be asked about several pages in turn. The file stays open
// for the caller.
FilterResult describeOpenFile(const FilterEntries* filter, int32_t file, int32_t pageNumber,
                              uint32_t optionFlags, ImageInfo* info)
{
    if (!hostSeekTo(file, 0, HOST_SEEK_START, nullptr))
        return FLT_SEEK_FAILED;
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = file;
    request.info = info;
    request.options.optionFlags = optionFlags;
    request.options.pageNumber = pageNumber;
    return filter->info(&request);
}

FilterResult describePage(PageLoad* load, const FilterEntries* filter, const char* fileName,
                          int32_t pageNumber, uint32_t optionFlags)
{
    memset(load, 0, sizeof *load);
    load->filter = filter;
    load->fileName = fileName;
    load->pageNumber = pageNumber;
    load->optionFlags = optionFlags;
    // A null name takes the same path as a file that can't be opened.
    int32_t file = fileName ? hostOpen(fileName, HOST_OPEN_BINARY, HOST_PERM_READ) : -1;
    if (file < 0) {
        load->described = FLT_OPEN_FAILED;
        return load->described;
    }
    memset(&load->info, 0, sizeof load->info);
    load->described = describeOpenFile(filter, file, pageNumber, optionFlags, &load->info);
    hostClose(file);
    return load->described;
}

// Clears the target without freeing anything, so storage or a palette from an earlier call must be
// released before.
FilterResult prepareTarget(PageLoad* load, int32_t storage)
{
    const ImageInfo* info = &load->info;
    BitmapDesc* target = &load->target;
    memset(target, 0, sizeof *target);
    hostInitBitmap(target, info->width, info->height, info->bitsPerPixel);
    target->colorCount = info->bitsPerPixel <= kMaxPaletteDepth ? kPaletteColours : 0;
    target->lowBit = -1;
    target->highBit = -1;
    /* The target is filled in even so: a host may still hand it to the
     * filter, which gives its own answer. */
    if (info->width <= 0 || info->height <= 0)
        return FLT_INVALID_FILE;
    if (storage != TARGET_WITH_STORAGE)
        return FLT_OK; /* a depth no bitmap takes is the filter's to refuse */
    if (target->bytesPerLine <= 0)
        return FLT_BAD_BITS_PER_PIXEL;
    if (hostAllocBitmap(target, 1) != 1)
        return FLT_NO_MEMORY;
    // Set before the work row is allocated, so that releasePageLoad still frees the bitmap if that
    // allocation fails.
    load->hasStorage = 1;
    load->workRow = (uint8_t*)hostAlloc((uint32_t)target->bytesPerLine);
    return load->workRow ? FLT_OK : FLT_NO_MEMORY;
}

// userData also becomes the callback context. storeRowsInTarget needs both to be the PageLoad
// itself.
void setRowReceiver(PageLoad* load, RowCallback callback, void* userData)
{
    load->request.callback = callback;
    load->request.userData = userData;
    load->request.callbackContext = userData;
}

// The clip stays in the request for later runLoad calls, until describePage clears the record.
void setClip(PageLoad* load, int32_t left, int32_t top, int32_t width, int32_t height)
{
    load->request.clipEnabled = 1;
    load->request.clipLeft = left;
    load->request.clipTop = top;
    load->request.clipWidth = width;
    load->request.clipHeight = height;
}

// Can be run again on the same record: the old palette is freed, and the colour count and tally
// start afresh, while storage, clip and receiver are kept.
FilterResult runLoad(PageLoad* load)
{
    /* A target loaded before gives up the palette of that load. */
    if (load->target.palette)
        hostFreePalette(load->target.palette);
    load->target.palette = 0;
    load->target.colorCount = load->info.bitsPerPixel <= kMaxPaletteDepth ? kPaletteColours : 0;
    memset(&load->tally, 0, sizeof load->tally);
    LoadRequest* request = &load->request;
    request->fileName = load->fileName;
    request->target = &load->target;
    request->options.optionFlags = load->optionFlags;
    request->options.pageNumber = load->pageNumber;
    /* A clip is given in the page as the host views it. */
    request->viewWidth = load->info.width;
    request->viewHeight = load->info.height;
    load->tally.increasing = 1;
    return load->filter->load(request);
}

// Notes one batch and returns 1, or marks the contract broken and returns 0 without counting it.
int32_t tallyBatch(RowTally* tally, const BitmapDesc* bitmap, uint32_t flags, int32_t firstRow,
                   int32_t rowCount)
{
    // Subtracting from the height avoids the overflow that firstRow + rowCount could cause.
    if (firstRow < 0 || rowCount < 1 || rowCount > bitmap->height - firstRow) {
        tally->contractBroken = 1;
        return 0;
    }
    // Gaps are allowed, going back is not: after rows 0 to 7 a batch may start at 8 or 12, but one
    // at 4 clears the flag.
    if (tally->batches > 0 && firstRow < tally->nextRow)
        tally->increasing = 0;
    tally->batches++;
    tally->rows += rowCount;
    if (flags & ROWS_RUNS)
        tally->runRows += rowCount;
    if (flags & ROWS_LAST)
        tally->lastBatches++;
    tally->nextRow = firstRow + rowCount;
    return 1;
}

int32_t VX_CALL storeRowsInTarget(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                                  int32_t firstRow, int32_t rowCount, void* userData)
{
    PageLoad* load = (PageLoad*)userData;
    // Checked before anything is counted or written, so rows meant for another bitmap never reach
    // this target.
    if (context != load || bitmap != &load->target || rows == 0 || !load->hasStorage) {
        load->tally.contractBroken = 1;
        return FLT_BAD_REQUEST;
    }
    if (!tallyBatch(&load->tally, bitmap, flags, firstRow, rowCount))
        return FLT_BAD_REQUEST;
    if (flags & ROWS_STORED) {
        /* LOAD_INTO_TARGET: the filter stored the rows where they belong. */
        uint32_t bytes = 0;
        // Nothing is left to copy here; the pointer only has to be the exact place of firstRow in
        // the target.
        if (rows == hostBitmapRowSpan(bitmap, firstRow, rowCount, &bytes))
            return 1;
        load->tally.contractBroken = 1;
        return FLT_BAD_REQUEST;
    }
    if (flags & ROWS_RUNS)
        return hostPutRunRows(bitmap, load->workRow, rows, firstRow, rowCount) >= 1
                   ? 1
                   : FLT_BAD_REQUEST;
    // Multiplied in 64 bits, because the byte count is passed on as an int32_t.
    int64_t bytes = (int64_t)rowCount * bitmap->bytesPerLine;
    if (bytes > INT32_MAX)
        return FLT_BAD_REQUEST;
    return hostPutBitmapRows(bitmap, rows, firstRow, (int32_t)bytes) == rowCount ? 1
                                                                                 : FLT_BAD_REQUEST;
}

// Each handle or flag is cleared once its resource is freed, so a second call does nothing. It
// also suits a load that stopped halfway, provided describePage has zeroed the record.
void releasePageLoad(PageLoad* load)
{
    if (load->target.palette)
        hostFreePalette(load->target.palette);
    load->target.palette = 0;
    if (load->hasStorage)
        hostFreeBitmap(&load->target);
    load->hasStorage = 0;
    if (load->workRow)
        hostFree(load->workRow);
    load->workRow = 0;
}
