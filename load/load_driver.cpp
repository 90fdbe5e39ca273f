/* fltLoad: one page of a TIFF file, decoded and handed to the host's row
 * callback batch by batch. */
#include <string.h>

#include "convert/palette.h"
#include "convert/planes.h"
#include "convert/row_adapters.h"
#include "convert/ycbcr.h"
#include "frame/thread_context.h"
#include "load/load_paths.h"
#include "reader/page_walk.h"
#include "reader/tiff_page.h"

/* Where the decoding path sends its rows. */
enum OutputMode { OUTPUT_PLAIN = 0, OUTPUT_ROTATE_AFTER = 1, OUTPUT_HOST_VIEW = 2 };

typedef struct LoadState {
    LoadRequest* request;
    BitmapDesc* target;
    ThreadContext* thread;
    int32_t file;                 /* -1 when closed */
    TiffPage* page;
    IfdCursor cursor;
    PaletteEntry palette[PALETTE_ENTRIES];
    int32_t bytesPerRow;
    int32_t largestStripBytes;
    int32_t photometricAsDecoded;
    int32_t bigEndian;
    int32_t clamp;
    int32_t clip;
    int32_t clipFirst;
    int32_t clipLimit;

    int32_t mode;
    BitmapDesc rotationBitmap;
    int32_t rotationAllocated;
    BitmapDesc planeBitmap;
    int32_t planeAllocated;
    ReorientState reorient;

    /* Step-17 output: what the rows (or the assembled planes) go to. */
    BitmapDesc* output;
    RowCallback outputCallback;
    void* outputUserData;
    /* What the decoding path writes into: the output, or the plane bitmap. */
    BitmapDesc* pathOutput;
    RowCallback pathCallback;
    void* pathUserData;
} LoadState;

static int32_t acceptedTargetDepth(int32_t bits)
{
    return (bits >= 1 && bits <= 8) || bits == 12 || bits == 16 || bits == 24 || bits == 32;
}

static void closeFile(LoadState* state)
{
    if (state->file >= 0) {
        hostClose(state->file);
        state->file = -1;
    }
}

/* The file, the page record, and the walk to the page: the pages on the
 * way in summary (their strip tables are never read, so that a long chain
 * of pages sharing one large table costs no more than the chain), the page
 * loaded in full.  Wherever the chain ends, the page reached is loaded. */
static FilterResult openPage(LoadState* state)
{
    LoadRequest* request = state->request;
    if (!request->fileName)
        return FLT_NO_FILE_NAME;
    state->file = hostOpen(request->fileName, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (state->file < 0) {
        state->file = -1;
        return FLT_OPEN_FAILED;
    }
    TiffPage* page = (TiffPage*)hostAllocZeroed(1, sizeof(TiffPage));
    if (!page)
        return FLT_NO_MEMORY;
    state->page = page;

    PageWalk walk;
    int32_t keep = (request->options.optionFlags & LOAD_KEEP_ORIENTATION) != 0;
    /* Not TIFF is an invalid file; the host failing to read or seek it is
     * its own error. */
    FilterResult started = pageWalkStart(&walk, state->file, keep);
    if (started != 1)
        return started < 0 ? started : FLT_INVALID_FILE;
    int32_t result = pageWalkTo(&walk, request->options.pageNumber, IFD_MODE_FULL, page);
    if (result < 0)
        return result;
    if (result != 1)
        return FLT_INVALID_FILE;
    state->cursor = walk.cursor;
    state->bigEndian = walk.cursor.byteOrder == 'M';
    /* RGB of 12 or 16 bits per sample is described as delivered with 8;
     * until the decoding paths reduce its samples it is refused here. */
    if (page->photometric == 2 && page->bitsPerSample[0] > 8 && page->bitsPerPixel <= 32)
        return FLT_BAD_BITS_PER_PIXEL;
    return FLT_OK;
}

static int32_t compressionSupported(uint32_t compression)
{
    return compression == 1 || compression == 2 || compression == 3 || compression == 4 ||
           compression == 5 || compression == 32773;
}

/* Step 11: the size of one decoded row and the strip statistics. */
static FilterResult measureRows(LoadState* state)
{
    TiffPage* page = state->page;
    int64_t rowBytes;
    if (page->photometric == 6) {
        rowBytes = ycbcrUnitRowBytes(page);
        if (rowBytes <= 0)
            return FLT_BAD_SUBSAMPLING;
    } else {
        if (page->tileWidth <= 0 || page->fileBitsPerPixel <= 0)
            return FLT_INVALID_FILE;
        rowBytes = ((int64_t)page->fileBitsPerPixel * page->tileWidth + 7) / 8;
    }
    if (rowBytes <= 0 || rowBytes > LOAD_MAX_ROW_BYTES)
        return FLT_INVALID_FILE;
    state->bytesPerRow = (int32_t)rowBytes;

    /* Byte counts are only hints about buffer sizes here: none may ask for
     * more than the file holds. */
    uint32_t fileLength = (uint32_t)page->fileLength;
    uint32_t largest = 0;
    int64_t total = 0;
    if (page->stripByteCounts) {
        for (int32_t i = 0; i < page->stripCount; i++) {
            uint32_t count = (uint32_t)page->stripByteCounts[i];
            if (count > fileLength)
                count = fileLength;
            if (count > largest)
                largest = count;
            total += count;
        }
    }
    state->largestStripBytes = (int32_t)largest;
    page->totalByteCount = total > INT32_MAX ? INT32_MAX : (int32_t)total;
    return FLT_OK;
}

static int32_t targetColorOrder(const BitmapDesc* target, const TiffPage* page)
{
    if (target->bitsPerPixel > 8 && page->samplesPerPixel == 1 &&
        (page->photometric == 0 || page->photometric == 1))
        return PIXEL_GRAY;
    return target->bitsPerPixel <= 16 ? PIXEL_BGR : PIXEL_RGB;
}

/* Step 14: the colour table. */
static FilterResult settlePalette(LoadState* state)
{
    TiffPage* page = state->page;
    if (page->colorMapCount != 0) {
        FilterResult result = buildColorMapPalette(page, state->palette);
        if (result != FLT_OK)
            return result;
    } else if (page->photometric == 0 || page->photometric == 1 || page->compression == 2 ||
               page->compression == 3 || page->compression == 4) {
        buildGreyRamp(page, state->palette);
    } else if (page->photometric == 5 && page->bitsPerPixel == 4) {
        page->photometric = 2;
        page->colorCount = INK_PALETTE_ENTRIES;
        buildInkPalette(state->palette);
    }
    return FLT_OK;
}

/* Step 16: stored rows of the clip rectangle, limited to the page. */
static void settleClip(LoadState* state)
{
    LoadRequest* request = state->request;
    TiffPage* page = state->page;
    state->clip = 0;
    if (!request->clipEnabled || page->compression != 1)
        return;
    int64_t left = request->clipLeft, top = request->clipTop;
    int64_t right = left + request->clipWidth, bottom = top + request->clipHeight;
    int64_t width = request->viewWidth, height = request->viewHeight;
    int64_t first, limit;
    switch (page->orientation) {
    case 3: case 4: first = height - bottom; limit = height - top; break;
    case 5: case 6: first = left; limit = right; break;
    case 7: case 8: first = width - right; limit = width - left; break;
    default: first = top; limit = bottom; break;
    }
    if (first < 0)
        first = 0;
    if (limit > page->imageLength)
        limit = page->imageLength;
    if (limit < first)
        limit = first;
    state->clip = 1;
    state->clipFirst = (int32_t)first;
    state->clipLimit = (int32_t)limit;
}

/* Steps 17 and 18: where the rows go. */
static FilterResult chooseOutput(LoadState* state, int32_t reorient, int32_t keepOrientation)
{
    BitmapDesc* target = state->target;
    TiffPage* page = state->page;
    LoadRequest* request = state->request;
    state->output = target;
    state->outputCallback = request->callback;
    state->outputUserData = request->userData;

    if (reorient && !keepOrientation) {
        state->mode = OUTPUT_ROTATE_AFTER;
        BitmapDesc* rotation = &state->rotationBitmap;
        hostInitBitmap(rotation, page->imageWidth, page->imageLength, target->bitsPerPixel);
        rotation->viewLayout = VIEW_TOP_LEFT;
        if (hostAllocBitmap(rotation, 1) != 1)
            return FLT_NO_MEMORY;
        state->rotationAllocated = 1;
        hostAccessBitmap(rotation);
        if (rotation->bytesPerLine <= 0)
            return FLT_NO_MEMORY;
        /* Run-length rows from the fax library are expanded through this
         * row; a load without it could not store them. */
        state->thread->workRow = (uint8_t*)hostAllocZeroed(1, (uint32_t)rotation->bytesPerLine);
        if (!state->thread->workRow)
            return FLT_NO_MEMORY;
        state->output = rotation;
        state->outputCallback = storeRows;
        state->outputUserData = nullptr;
    } else if (reorient) {
        state->mode = OUTPUT_HOST_VIEW;
        int32_t adapter = 0;
        switch (page->orientation) {
        case 2: case 3: adapter = REORIENT_MIRROR; break;
        case 5: adapter = REORIENT_FLIP; target->viewLayout = VIEW_RIGHT_TOP; break;
        case 6: target->viewLayout = VIEW_RIGHT_TOP; break;
        case 7: adapter = REORIENT_FLIP; target->viewLayout = VIEW_LEFT_BOTTOM; break;
        case 8: target->viewLayout = VIEW_LEFT_BOTTOM; break;
        default: break;
        }
        page->viewLayout = target->viewLayout;
        if (adapter) {
            state->reorient.mode = adapter;
            state->reorient.callback = request->callback;
            state->reorient.userData = request->userData;
            state->reorient.scratch = nullptr;
            state->reorient.scratchSize = 0;
            state->outputCallback = reorientRows;
            state->outputUserData = &state->reorient;
        }
    }

    state->pathOutput = state->output;
    state->pathCallback = state->outputCallback;
    state->pathUserData = state->outputUserData;
    if (page->planarConfig == 2) {
        /* Planes are assembled from equal samples only. */
        for (int32_t i = 1; i < page->bitsPerSampleCount; i++)
            if (page->bitsPerSample[i] != page->bitsPerSample[0])
                return FLT_UNSUPPORTED_LAYOUT;
        int64_t planeHeight = (int64_t)page->bitsPerSampleCount * state->output->height;
        if (planeHeight <= 0 || planeHeight > INT32_MAX || page->bitsPerSample[0] <= 0)
            return FLT_UNSUPPORTED_LAYOUT;
        BitmapDesc* plane = &state->planeBitmap;
        hostInitBitmap(plane, state->output->width, (int32_t)planeHeight, page->bitsPerSample[0]);
        if (hostAllocBitmap(plane, 1) != 1)
            return FLT_NO_MEMORY;
        state->planeAllocated = 1;
        hostAccessBitmap(plane);
        /* A plane row of a tile covers the tile's width. */
        state->bytesPerRow =
            (int32_t)(((int64_t)page->tileWidth * page->bitsPerSample[0] + 7) / 8);
        state->pathOutput = plane;
        state->pathCallback = storeRows;
        state->pathUserData = nullptr;
    }
    return FLT_OK;
}

static FilterResult dispatch(LoadState* state)
{
    TiffPage* page = state->page;
    LoadRequest* request = state->request;
    void* context = request->callbackContext;
    switch (page->compression) {
    case 1:
        return decodeUncompressed(state->file, context, state->pathOutput, state->pathCallback,
                                  page, state->bytesPerRow, page->stripOffsets,
                                  page->stripByteCounts, state->pathUserData, state->bigEndian,
                                  state->clip, state->clipFirst, state->clipLimit, state->clamp);
    case 2:
        return decodeMh(state->file, context, state->pathOutput, state->pathCallback, page,
                        state->bytesPerRow, state->largestStripBytes, state->pathUserData);
    case 3:
    case 4:
        return decodeFax(request, state->file, context, state->pathOutput, state->pathCallback,
                         page, state->pathUserData);
    case 5:
        return decodeLzw(state->file, context, state->pathOutput, state->pathCallback, page,
                         state->bytesPerRow, state->largestStripBytes, state->pathUserData,
                         state->clamp);
    case 32773:
        return decodePackBits(state->file, context, state->pathOutput, state->pathCallback, page,
                              state->bytesPerRow, state->pathUserData, state->clamp,
                              state->bigEndian);
    default:
        return FLT_BAD_COMPRESSION;
    }
}

/* Step 25: turn the rotation bitmap and deliver it row by row. */
static FilterResult deliverRotated(LoadState* state)
{
    BitmapDesc* rotation = &state->rotationBitmap;
    BitmapDesc* target = state->target;
    LoadRequest* request = state->request;
    int32_t lastToFirst = 0;
    switch (state->page->orientation) {
    case 2: case 3: hostMirrorBitmap(rotation); break;
    case 5: case 6: case 7: case 8: {
        int32_t angle = (state->page->orientation == 6 || state->page->orientation == 7) ? 90 : -90;
        lastToFirst = state->page->orientation == 5 || state->page->orientation == 7;
        hostReleaseBitmap(rotation);
        int32_t turned = hostRotateBitmap(rotation, angle, 1);
        hostAccessBitmap(rotation);
        if (turned != 1)
            return FLT_NO_MEMORY;
        break;
    }
    default: break;
    }
    if (target->bytesPerLine <= 0 || target->height <= 0)
        return FLT_BAD_REQUEST;
    uint8_t* row = (uint8_t*)hostAllocZeroed(1, (uint32_t)target->bytesPerLine);
    if (!row)
        return FLT_NO_MEMORY;
    target->flags = (target->flags & ~BITMAP_SIGNED) | (rotation->flags & BITMAP_SIGNED);
    hostAccessBitmap(target);
    /* The turned bitmap has the target's shape; a host that asked for
     * another shape gets the rows both have. */
    int32_t rows = target->height < rotation->height ? target->height : rotation->height;
    int32_t copy = target->bytesPerLine < rotation->bytesPerLine ? target->bytesPerLine
                                                                 : rotation->bytesPerLine;
    FilterResult result = FLT_OK;
    for (int32_t i = 0; i < rows && result == FLT_OK; i++) {
        int32_t source = lastToFirst ? rotation->height - 1 - i : i;
        hostGetBitmapRow(rotation, row, source, copy);
        uint32_t flags = ROWS_BASE;
        if (i == 0)
            flags |= ROWS_FIRST;
        if (i == target->height - 1)
            flags |= ROWS_LAST;
        result = request->callback(request->callbackContext, target, row, flags, i, 1,
                                   request->userData);
    }
    hostReleaseBitmap(target);
    hostFree(row);
    return result;
}

static FilterResult loadPage(LoadState* state)
{
    LoadRequest* request = state->request;
    BitmapDesc* target = state->target;
    FilterResult result = openPage(state);
    if (result != FLT_OK)
        return result;
    TiffPage* page = state->page;

    /* Step 7. */
    state->photometricAsDecoded = page->photometric;
    if (page->photometric == 6 && (page->fileBitsPerPixel != 24 || page->planarConfig == 2))
        return FLT_UNSUPPORTED_LAYOUT;
    if (!compressionSupported(page->compression))
        return FLT_BAD_COMPRESSION;
    /* Step 8. */
    if (page->planarConfig == 2 && page->bitsPerSampleCount == 1)
        page->planarConfig = 1;
    /* Step 9. */
    int32_t reorient = page->orientation != 1 && page->orientation != 4;
    int32_t keepOrientation = (request->options.optionFlags & LOAD_KEEP_ORIENTATION) != 0;
    /* Step 10. */
    if ((page->bitsPerPixel == 8 || (page->bitsPerPixel == 4 && page->photometric != 5)) &&
        page->colorCount == 0 && page->photometric > 1)
        page->photometric = 1;
    /* Step 11. */
    result = measureRows(state);
    if (result != FLT_OK)
        return result;
    /* Step 12. */
    target->xResolution = page->xResolution;
    target->yResolution = page->yResolution;
    target->viewLayout = page->viewLayout;
    target->colorOrder = targetColorOrder(target, page);
    /* Step 13. */
    if (page->pageFlags & PAGE_SIGNED_SAMPLES) {
        target->flags |= BITMAP_SIGNED;
        if (page->bitsPerSample[0] == 16) {
            target->minValue = 0;
            target->maxValue = 0x7FFF;
            target->valueLowBit = 0;
            target->valueHighBit = 15;
            target->lowBit = 0;
            target->highBit = 15;
        }
    }
    state->clamp = (page->pageFlags & PAGE_SIGNED_SAMPLES) &&
                   !(request->options.optionFlags & LOAD_KEEP_SIGNED);
    /* Step 14. */
    result = settlePalette(state);
    if (result != FLT_OK)
        return result;
    /* Step 15. */
    if (target->bitsPerPixel <= 8 && target->colorCount > 0) {
        int32_t count = target->colorCount > PALETTE_ENTRIES ? PALETTE_ENTRIES : target->colorCount;
        target->palette = hostCreatePalette(state->palette, count);
    }
    target->colorCount = page->colorCount;
    /* Step 16. */
    settleClip(state);
    /* Steps 17, 18. */
    result = chooseOutput(state, reorient, keepOrientation);
    if (result != FLT_OK)
        return result;
    /* Step 19. */
    if (page->photometric == 6) {
        result = buildYcbcrTables(page);
        if (result != FLT_OK)
            return result;
    }
    /* Steps 20 to 22. */
    state->pathOutput->flags =
        (state->pathOutput->flags & ~BITMAP_SIGNED) | (target->flags & BITMAP_SIGNED);
    result = dispatch(state);
    target->flags = (target->flags & ~BITMAP_SIGNED) | (state->pathOutput->flags & BITMAP_SIGNED);
    /* Step 23. */
    if (state->planeAllocated) {
        page->photometric = state->photometricAsDecoded;
        if (result == FLT_OK) {
            state->output->flags = (state->output->flags & ~BITMAP_SIGNED) |
                                   (state->planeBitmap.flags & BITMAP_SIGNED);
            result = assemblePlanes(state->output, &state->planeBitmap, page,
                                    request->callbackContext, state->outputCallback,
                                    state->outputUserData);
        }
    }
    /* Step 24 comes first for the file: rotation needs no file data. */
    closeFile(state);
    if (state->mode == OUTPUT_ROTATE_AFTER && result == FLT_OK)
        result = deliverRotated(state);
    return result;
}

VXTIFF_API FilterResult VX_CALL fltLoad(LoadRequest* request)
{
    if (!request || !request->target)
        return FLT_BAD_REQUEST;
    if (!acceptedTargetDepth(request->target->bitsPerPixel))
        return FLT_BAD_BITS_PER_PIXEL;
    if (!request->callback)
        return FLT_BAD_REQUEST;

    /* Everything of one call lives here, the working bitmaps included. */
    LoadState loadState;
    memset(&loadState, 0, sizeof loadState);
    LoadState* state = &loadState;
    state->request = request;
    state->target = request->target;
    state->file = -1;
    state->thread = getThreadContext();

    FilterResult result = loadPage(state);

    /* Release in the reverse order of obtaining, whatever happened. */
    if (state->planeAllocated) {
        hostReleaseBitmap(&state->planeBitmap);
        hostFreeBitmap(&state->planeBitmap);
    }
    closeFile(state);
    if (state->page)
        releaseStripTables(state->page);
    if (state->rotationAllocated) {
        hostReleaseBitmap(&state->rotationBitmap);
        hostFreeBitmap(&state->rotationBitmap);
    }
    if (state->thread->workRow) {
        hostFree(state->thread->workRow);
        state->thread->workRow = nullptr;
    }
    if (state->reorient.scratch)
        hostFree(state->reorient.scratch);
    if (state->page)
        hostFree(state->page);
    releaseContextUse(state->thread);
    return result;
}
