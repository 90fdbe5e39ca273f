/* fltLoad: one page of a TIFF file, decoded and handed to the host's row
 * callback batch by batch. */
#include <string.h>

#include "convert/palette.h"
#include "convert/planes.h"
#include "convert/row_adapters.h"
#include "convert/row_flags.h"
#include "convert/ycbcr.h"
#include "frame/thread_context.h"
#include "load/load_context.h"
#include "load/load_paths.h"
#include "reader/page_walk.h"
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"

/* One call: the load context, and what the driver alone holds to make it
 * (the page record it owns and the walk's cursor). */
typedef struct LoadCall {
    LoadContext load;
    TiffPage* page;
    IfdCursor cursor;
    ThreadContext* thread;
} LoadCall;

static int32_t acceptedTargetDepth(int32_t bits)
{
    return (bits >= 1 && bits <= 8) || bits == 12 || bits == 16 || bits == 24 || bits == 32;
}

static void closeFile(LoadContext* load)
{
    if (load->file >= 0) {
        hostClose(load->file);
        load->file = -1;
    }
}

/* The file, the page record, and the walk to the page: the pages on the
 * way in summary (their strip tables are never read, so that a long chain
 * of pages sharing one large table costs no more than the chain), the page
 * loaded in full.  Wherever the chain ends, the page reached is loaded. */
static FilterResult openPage(LoadCall* call)
{
    LoadContext* state = &call->load;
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
    call->page = page;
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
    call->cursor = walk.cursor;
    state->bigEndian = walk.cursor.byteOrder == 'M';
    state->fileLength = (uint32_t)walk.cursor.fileLength;
    return FLT_OK;
}

static int32_t compressionSupported(uint32_t compression)
{
    return compression == COMPRESSION_NONE || compression == COMPRESSION_CCITT_MH ||
           compression == COMPRESSION_CCITT_G3 || compression == COMPRESSION_CCITT_G4 ||
           compression == COMPRESSION_LZW || compression == COMPRESSION_PACKBITS;
}

/* The size of one decoded row, and the largest strip for the input buffer. */
static FilterResult measureRows(LoadContext* state)
{
    const TiffPage* page = state->page;
    int64_t rowBytes;
    if (state->photometric == PHOTOMETRIC_YCBCR) {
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
    if (page->stripByteCounts) {
        for (int32_t i = 0; i < page->stripCount; i++) {
            uint32_t count = (uint32_t)page->stripByteCounts[i];
            if (count > fileLength)
                count = fileLength;
            if (count > largest)
                largest = count;
        }
    }
    state->largestStripBytes = (int32_t)largest;
    return FLT_OK;
}

/* RGB of 12 or 16 bits per sample (scanners, cameras) into a target of 24
 * or 32 bits, as the information query describes such pages: each sample
 * delivered as its top 8 bits, the alpha sample kept for 32. */
static FilterResult settleReduction(LoadContext* state)
{
    const TiffPage* page = state->page;
    const int32_t bits = page->bitsPerSample[0];
    const int32_t targetBits = state->target->bitsPerPixel;
    if (state->photometric != PHOTOMETRIC_RGB || (bits != 12 && bits != 16) ||
        (targetBits != 24 && targetBits != 32))
        return FLT_OK;
    const int32_t count = page->bitsPerSampleCount;
    if (count < 3 || count > TIFF_MAX_SAMPLES || page->fileBitsPerPixel != bits * count)
        return FLT_UNSUPPORTED_LAYOUT;
    for (int32_t i = 1; i < count; i++)
        if (page->bitsPerSample[i] != bits)
            return FLT_UNSUPPORTED_LAYOUT;
    const int32_t keep = targetBits / 8;
    if (keep > count)
        return FLT_UNSUPPORTED_LAYOUT;
    state->reduceBits = bits;
    state->reduceKeep = keep;
    return FLT_OK;
}

/* RGB of 5,5,5 bits, delivered as 16-bit words whichever way its rows
 * hold the pixels (the decoding path finds out). */
static int32_t isRgb555(const LoadContext* state)
{
    const TiffPage* page = state->page;
    return state->photometric == PHOTOMETRIC_RGB && state->planarConfig != PLANAR_SEPARATE &&
           page->bitsPerSampleCount == 3 && page->bitsPerSample[0] == 5 &&
           page->bitsPerSample[1] == 5 && page->bitsPerSample[2] == 5 &&
           page->fileBitsPerPixel == 16 && state->target->bitsPerPixel == 16;
}

static int32_t targetColorOrder(const BitmapDesc* target, const LoadContext* load)
{
    if (target->bitsPerPixel > 8 && load->page->samplesPerPixel == 1 &&
        (load->photometric == PHOTOMETRIC_WHITE_IS_ZERO ||
         load->photometric == PHOTOMETRIC_BLACK_IS_ZERO))
        return PIXEL_GRAY;
    return target->bitsPerPixel <= 16 ? PIXEL_BGR : PIXEL_RGB;
}

/* The colour table of pages delivered with 8 or fewer bits per pixel. */
static FilterResult settlePalette(LoadCall* call)
{
    LoadContext* state = &call->load;
    TiffPage* page = call->page;
    if (page->colorMapCount != 0) {
        FilterResult result = buildColorMapPalette(page, state->palette);
        if (result != FLT_OK)
            return result;
        state->colorCount = page->colorCount;
    } else if (state->photometric == PHOTOMETRIC_WHITE_IS_ZERO ||
               state->photometric == PHOTOMETRIC_BLACK_IS_ZERO ||
               page->compression == COMPRESSION_CCITT_MH ||
               page->compression == COMPRESSION_CCITT_G3 ||
               page->compression == COMPRESSION_CCITT_G4) {
        /* The ramp follows the photometric the rows are read with. */
        TiffPage greyPage = *page;
        greyPage.photometric = state->photometric;
        buildGreyRamp(&greyPage, state->palette);
        state->colorCount = greyPage.colorCount;
    } else if (state->photometric == PHOTOMETRIC_SEPARATED && page->bitsPerPixel == 4) {
        /* One bit per ink: sixteen ink mixtures, delivered as a palette. */
        state->photometric = PHOTOMETRIC_RGB;
        state->colorCount = INK_PALETTE_ENTRIES;
        buildInkPalette(state->palette);
    }
    return FLT_OK;
}

/* Orientations whose stored rows are the upright page's columns. */
static int32_t quarterTurned(int32_t orientation)
{
    return orientation >= ORIENTATION_LEFT_TOP && orientation <= ORIENTATION_LEFT_BOTTOM;
}

/* Stored row 0 is the upright page's right-hand column (6 and 7): stored
 * row r is column W - 1 - r; for 5 and 8 it is column r. */
static int32_t columnsFromLastRow(int32_t orientation)
{
    return orientation == ORIENTATION_RIGHT_TOP || orientation == ORIENTATION_RIGHT_BOTTOM;
}

/* Stored rows of the clip rectangle, limited to the page (uncompressed
 * pages only: their rows can be skipped unread). */
static void settleClip(LoadContext* state)
{
    LoadRequest* request = state->request;
    const TiffPage* page = state->page;
    state->clip = 0;
    if (!request->clipEnabled || page->compression != COMPRESSION_NONE)
        return;
    int64_t left = request->clipLeft, top = request->clipTop;
    int64_t right = left + request->clipWidth, bottom = top + request->clipHeight;
    int64_t width = request->viewWidth, height = request->viewHeight;
    int64_t first, limit;
    switch (page->orientation) {
    case ORIENTATION_BOTTOM_RIGHT: case ORIENTATION_BOTTOM_LEFT:
        first = height - bottom; limit = height - top; break;
    case ORIENTATION_LEFT_TOP: case ORIENTATION_LEFT_BOTTOM:
        first = left; limit = right; break;
    case ORIENTATION_RIGHT_TOP: case ORIENTATION_RIGHT_BOTTOM:
        first = width - right; limit = width - left; break;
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

/* A clipped page turned afterwards gathers only the clip's stored rows,
 * widened on a quarter turn so that the turned rows start on a multiple of
 * 8 columns: whole bytes at every depth, copied into place on delivery.
 * The rows to gather; 0 for a clip that shows nothing. */
static int32_t settleGather(LoadContext* state)
{
    const TiffPage* page = state->page;
    if (!state->clip)
        return page->imageLength;
    if (state->clipLimit <= state->clipFirst)
        return 0;
    int32_t first = state->clipFirst, limit = state->clipLimit;
    if (quarterTurned(page->orientation)) {
        if (columnsFromLastRow(page->orientation))
            limit = page->imageLength - (page->imageLength - limit) / 8 * 8;
        else
            first = first / 8 * 8;
    }
    state->clipFirst = first;
    state->clipLimit = limit;
    state->gatherFirst = first;
    return limit - first;
}

/* Bytes of bitmap storage for a width and depth, as the host lays rows out
 * (each row padded to 32 bits), in 64 bits: the product of a hostile
 * width and height overflows 32. */
static uint64_t bitmapBytes(int64_t width, int64_t height, int32_t bitsPerPixel)
{
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0)
        return 0;
    uint64_t stride = (((uint64_t)width * (uint64_t)bitsPerPixel + 31) / 32) * 4;
    return stride * (uint64_t)height;
}

/* The working bitmaps the load will hold at once: the rotation bitmap of a
 * page turned after decoding, of gatherRows stored rows (and its turned
 * copy for a quarter turn), the plane bitmap of a planar page.  When they
 * cannot fit in the room the host has left, the load fails now, before any
 * coded data is read, rather than decoding a page it could not finish. */
static FilterResult checkWorkingMemory(const LoadContext* state, int32_t rotateAfter,
                                       int32_t gatherRows)
{
    const TiffPage* page = state->page;
    const int32_t depth = state->target->bitsPerPixel;
    uint64_t needed = 0;
    int64_t outputWidth = state->target->width, outputHeight = state->target->height;
    if (rotateAfter) {
        needed += bitmapBytes(page->imageWidth, gatherRows, depth);
        if (quarterTurned(page->orientation))
            needed += bitmapBytes(gatherRows, page->imageWidth, depth);
        outputWidth = page->imageWidth;
        outputHeight = page->imageLength;
    }
    if (state->planarConfig == PLANAR_SEPARATE)
        needed += bitmapBytes(outputWidth, outputHeight * page->bitsPerSampleCount,
                              page->bitsPerSample[0]);
    return needed > hostMemoryRoom() ? FLT_NO_MEMORY : FLT_OK;
}

/* The clip's stored rows into the rotation bitmap, which begins at stored
 * row gatherFirst; other rows (whole rows of tiles) are passed over.  Run
 * rows come only from fax pages, which are never clipped. */
static int32_t VX_CALL storeGatheredRows(void* callbackContext, BitmapDesc* bitmap,
                                         uint8_t* rows, uint32_t flags, int32_t firstRow,
                                         int32_t rowCount, void* userData)
{
    LoadContext* state = (LoadContext*)userData;
    BitmapDesc* rotation = &state->rotationBitmap;
    if ((flags & ROWS_RUNS) || bitmap->bytesPerLine != rotation->bytesPerLine)
        return 0;
    int64_t first = firstRow, limit = (int64_t)firstRow + rowCount;
    const int64_t gatherLimit = (int64_t)state->gatherFirst + rotation->height;
    if (first < state->gatherFirst) {
        rows += (size_t)(state->gatherFirst - first) * (uint32_t)bitmap->bytesPerLine;
        first = state->gatherFirst;
    }
    if (limit > gatherLimit)
        limit = gatherLimit;
    if (limit <= first)
        return 1;
    return storeRows(callbackContext, rotation, rows, flags, (int32_t)(first - state->gatherFirst),
                     (int32_t)(limit - first), state->workRow);
}

/* Where the rows go: straight to the host, into a bitmap turned after the
 * page, or to the host's view through the orientation adapter; planar
 * pages first into a bitmap of their planes. */
static FilterResult chooseOutput(LoadContext* state, int32_t reorient, int32_t keepOrientation,
                                 int32_t gatherRows)
{
    BitmapDesc* target = state->target;
    const TiffPage* page = state->page;
    state->output = target;
    state->outputCallback = state->callerCallback;
    state->outputUserData = state->callerUserData;

    if (reorient && !keepOrientation) {
        state->mode = OUTPUT_ROTATE_AFTER;
        BitmapDesc* rotation = &state->rotationBitmap;
        hostInitBitmap(rotation, page->imageWidth, gatherRows, target->bitsPerPixel);
        rotation->viewLayout = VIEW_TOP_LEFT;
        if (hostAllocBitmap(rotation, 1) != 1)
            return FLT_NO_MEMORY;
        state->rotationAllocated = 1;
        hostAccessBitmap(rotation);
        if (rotation->bytesPerLine <= 0)
            return FLT_NO_MEMORY;
        /* Run-length rows from the fax library are expanded through this
         * row; a load without it could not store them. */
        state->workRow = (uint8_t*)hostAllocZeroed(1, (uint32_t)rotation->bytesPerLine);
        if (!state->workRow)
            return FLT_NO_MEMORY;
        state->output = rotation;
        state->outputCallback = storeRows;
        state->outputUserData = state->workRow;
        if (gatherRows != page->imageLength) {
            hostInitBitmap(&state->gatherShape, page->imageWidth, page->imageLength,
                           target->bitsPerPixel);
            state->gatherShape.viewLayout = VIEW_TOP_LEFT;
            state->output = &state->gatherShape;
            state->outputCallback = storeGatheredRows;
            state->outputUserData = state;
        }
    } else if (reorient) {
        state->mode = OUTPUT_HOST_VIEW;
        int32_t adapter = 0;
        switch (page->orientation) {
        case ORIENTATION_TOP_RIGHT: case ORIENTATION_BOTTOM_RIGHT:
            adapter = REORIENT_MIRROR; break;
        case ORIENTATION_LEFT_TOP:
            adapter = REORIENT_FLIP; target->viewLayout = VIEW_RIGHT_TOP; break;
        case ORIENTATION_RIGHT_TOP: target->viewLayout = VIEW_RIGHT_TOP; break;
        case ORIENTATION_RIGHT_BOTTOM:
            adapter = REORIENT_FLIP; target->viewLayout = VIEW_LEFT_BOTTOM; break;
        case ORIENTATION_LEFT_BOTTOM: target->viewLayout = VIEW_LEFT_BOTTOM; break;
        default: break;
        }
        state->viewLayout = target->viewLayout;
        if (adapter) {
            state->reorient.mode = adapter;
            state->reorient.callback = state->callerCallback;
            state->reorient.userData = state->callerUserData;
            state->reorient.scratch = nullptr;
            state->reorient.scratchSize = 0;
            state->outputCallback = reorientRows;
            state->outputUserData = &state->reorient;
        }
    }

    state->pathOutput = state->output;
    state->pathCallback = state->outputCallback;
    state->pathUserData = state->outputUserData;
    if (state->planarConfig == PLANAR_SEPARATE) {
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

static FilterResult dispatch(const LoadContext* load)
{
    switch (load->page->compression) {
    case COMPRESSION_NONE: return decodeUncompressed(load);
    case COMPRESSION_CCITT_MH: return decodeMh(load);
    case COMPRESSION_CCITT_G3:
    case COMPRESSION_CCITT_G4: return decodeFax(load);
    case COMPRESSION_LZW: return decodeLzw(load);
    case COMPRESSION_PACKBITS: return decodePackBits(load);
    default: return FLT_BAD_COMPRESSION;
    }
}

/* Turns the rotation bitmap into the page's orientation and delivers it
 * row by row.  A clipped page delivers the rows the clip covers, each with
 * its own row index, as an upright page's clip does: on a quarter turn the
 * upright rows of the clip, the gathered columns in place in each row (the
 * rest 0); mirrored pages the gathered stored rows. */
static FilterResult deliverRotated(LoadContext* state)
{
    BitmapDesc* rotation = &state->rotationBitmap;
    BitmapDesc* target = state->target;
    LoadRequest* request = state->request;
    const TiffPage* page = state->page;
    const int32_t orientation = page->orientation;
    const int32_t gathered = rotation->height;
    int32_t lastToFirst = 0;
    switch (orientation) {
    case ORIENTATION_TOP_RIGHT: case ORIENTATION_BOTTOM_RIGHT: hostMirrorBitmap(rotation); break;
    case ORIENTATION_LEFT_TOP: case ORIENTATION_RIGHT_TOP:
    case ORIENTATION_RIGHT_BOTTOM: case ORIENTATION_LEFT_BOTTOM: {
        int32_t angle = (orientation == ORIENTATION_RIGHT_TOP ||
                         orientation == ORIENTATION_RIGHT_BOTTOM) ? 90 : -90;
        lastToFirst = orientation == ORIENTATION_LEFT_TOP ||
                      orientation == ORIENTATION_RIGHT_BOTTOM;
        hostReleaseBitmap(rotation);
        int32_t turned = hostRotateBitmap(rotation, angle, 1);
        hostAccessBitmap(rotation);
        if (turned != 1)
            return FLT_NO_MEMORY;
        break;
    }
    default: break;
    }
    if (target->bytesPerLine <= 0 || target->height <= 0 || rotation->bytesPerLine <= 0)
        return FLT_BAD_REQUEST;

    /* Rows first .. limit - 1 of the target; each is row i - sourceFirst of
     * the turned bitmap (counted from its end when read last to first),
     * put at byte `offset` of the row. */
    const int32_t quarter = quarterTurned(orientation);
    int64_t first = 0, limit = target->height, sourceFirst = 0;
    uint32_t offset = 0;
    if (state->clip && quarter) {
        first = request->clipTop;
        limit = (int64_t)request->clipTop + request->clipHeight;
        int64_t column = columnsFromLastRow(orientation)
                             ? (int64_t)page->imageLength - state->gatherFirst - gathered
                             : state->gatherFirst;
        offset = (uint32_t)(column * target->bitsPerPixel / 8);
    } else if (state->clip) {
        first = sourceFirst = state->gatherFirst;
        limit = (int64_t)state->gatherFirst + gathered;
    }
    /* The turned bitmap has the target's shape; a host that asked for
     * another shape gets the rows both have. */
    if (first < 0)
        first = 0;
    if (limit > target->height)
        limit = target->height;
    if (limit > sourceFirst + rotation->height)
        limit = sourceFirst + rotation->height;
    if (offset >= (uint32_t)target->bytesPerLine)
        limit = first;

    uint32_t copy = (uint32_t)target->bytesPerLine - offset;
    if (copy > (uint32_t)rotation->bytesPerLine)
        copy = (uint32_t)rotation->bytesPerLine;
    uint8_t* row = (uint8_t*)hostAllocZeroed(1, (uint32_t)target->bytesPerLine);
    if (!row)
        return FLT_NO_MEMORY;
    target->flags = (target->flags & ~BITMAP_SIGNED) | (state->output->flags & BITMAP_SIGNED);
    hostAccessBitmap(target);
    FilterResult result = FLT_OK;
    for (int64_t i = first; i < limit && result == FLT_OK; i++) {
        int32_t source = (int32_t)(i - sourceFirst);
        if (lastToFirst)
            source = rotation->height - 1 - source;
        hostGetBitmapRow(rotation, row + offset, source, (int32_t)copy);
        result = state->callerCallback(request->callbackContext, target, row,
                                       rowBatchFlags((int32_t)i, 1, target->height), (int32_t)i,
                                       1, state->callerUserData);
    }
    hostReleaseBitmap(target);
    hostFree(row);
    return result;
}

static FilterResult loadPage(LoadCall* call)
{
    LoadContext* state = &call->load;
    LoadRequest* request = state->request;
    BitmapDesc* target = state->target;
    FilterResult result = openPage(call);
    if (result != FLT_OK)
        return result;
    const TiffPage* page = state->page;

    state->photometric = page->photometric;
    state->planarConfig = page->planarConfig;
    state->colorCount = page->colorCount;
    state->viewLayout = page->viewLayout;
    state->rowsPerData = page->photometric == PHOTOMETRIC_YCBCR ? page->ycbcrSubsampleV : 1;
    if (page->photometric == PHOTOMETRIC_YCBCR &&
        (page->fileBitsPerPixel != 24 || page->planarConfig == PLANAR_SEPARATE))
        return FLT_UNSUPPORTED_LAYOUT;
    if (!compressionSupported(page->compression))
        return FLT_BAD_COMPRESSION;
    /* One plane is stored the same either way. */
    if (state->planarConfig == PLANAR_SEPARATE && page->bitsPerSampleCount == 1)
        state->planarConfig = PLANAR_CHUNKY;
    int32_t reorient = page->orientation != ORIENTATION_TOP_LEFT &&
                       page->orientation != ORIENTATION_BOTTOM_LEFT;
    int32_t keepOrientation = (request->options.optionFlags & LOAD_KEEP_ORIENTATION) != 0;
    /* 8- and 4-bit pages without a colour table of their own are grey. */
    if ((page->bitsPerPixel == 8 ||
         (page->bitsPerPixel == 4 && page->photometric != PHOTOMETRIC_SEPARATED)) &&
        page->colorCount == 0 && page->photometric > PHOTOMETRIC_BLACK_IS_ZERO)
        state->photometric = PHOTOMETRIC_BLACK_IS_ZERO;
    result = measureRows(state);
    if (result == FLT_OK)
        result = settleReduction(state);
    state->rgb555 = isRgb555(state);
    if (result != FLT_OK)
        return result;
    target->xResolution = page->xResolution;
    target->yResolution = page->yResolution;
    target->viewLayout = page->viewLayout;
    target->colorOrder = targetColorOrder(target, state);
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
    result = settlePalette(call);
    if (result != FLT_OK)
        return result;
    if (target->bitsPerPixel <= 8 && target->colorCount > 0) {
        int32_t count = target->colorCount > PALETTE_ENTRIES ? PALETTE_ENTRIES : target->colorCount;
        target->palette = hostCreatePalette(state->palette, count);
    }
    target->colorCount = state->colorCount;
    settleClip(state);
    const int32_t rotateAfter = reorient && !keepOrientation;
    const int32_t gatherRows = rotateAfter ? settleGather(state) : page->imageLength;
    if (rotateAfter && state->clip && gatherRows == 0)
        return FLT_OK; /* a clip beside the page: no rows */
    result = checkWorkingMemory(state, rotateAfter, gatherRows);
    if (result != FLT_OK)
        return result;
    result = chooseOutput(state, reorient, keepOrientation, gatherRows);
    if (result != FLT_OK)
        return result;
    if (state->photometric == PHOTOMETRIC_YCBCR) {
        result = buildYcbcrTables(page, &state->ycbcr);
        if (result != FLT_OK)
            return result;
    }
    state->pathOutput->flags =
        (state->pathOutput->flags & ~BITMAP_SIGNED) | (target->flags & BITMAP_SIGNED);
    result = dispatch(state);
    target->flags = (target->flags & ~BITMAP_SIGNED) | (state->pathOutput->flags & BITMAP_SIGNED);
    if (state->planeAllocated && result == FLT_OK) {
        state->output->flags = (state->output->flags & ~BITMAP_SIGNED) |
                               (state->planeBitmap.flags & BITMAP_SIGNED);
        result = assemblePlanes(state->output, &state->planeBitmap, page,
                                request->callbackContext, state->outputCallback,
                                state->outputUserData);
    }
    /* The file is done with before the page is turned: rotation needs no
     * file data. */
    closeFile(state);
    if (state->mode == OUTPUT_ROTATE_AFTER && result == FLT_OK)
        result = deliverRotated(state);
    return result;
}

/* LOAD_INTO_TARGET: the target's own storage holds its height rows at its
 * bytesPerLine, so that rows written at that stride stay inside it. */
static int32_t targetTakesRows(const BitmapDesc* target)
{
    if (target->height <= 0 || target->bytesPerLine <= 0)
        return 0;
    uint32_t bytes = 0;
    if (!hostBitmapRowSpan(target, 0, target->height, &bytes))
        return 0;
    return (uint64_t)bytes == (uint64_t)target->height * (uint32_t)target->bytesPerLine;
}

/* Whom the rows go to: the host's callback, or with LOAD_INTO_TARGET the
 * adapter that stores them in the target first (with a row through which
 * a bilevel target takes run-length rows). */
static FilterResult chooseCaller(LoadContext* state)
{
    LoadRequest* request = state->request;
    state->callerCallback = request->callback;
    state->callerUserData = request->userData;
    if (!(request->options.optionFlags & LOAD_INTO_TARGET))
        return FLT_OK;
    BitmapDesc* target = state->target;
    state->intoTarget = 1;
    state->store.target = target;
    state->store.callback = request->callback;
    state->store.userData = request->userData;
    if (target->bitsPerPixel == 1) {
        state->store.workRow = (uint8_t*)hostAllocZeroed(1, (uint32_t)target->bytesPerLine);
        if (!state->store.workRow)
            return FLT_NO_MEMORY;
    }
    state->callerCallback = storeIntoTarget;
    state->callerUserData = &state->store;
    return FLT_OK;
}

VXTIFF_API FilterResult VX_CALL fltLoad(LoadRequest* request)
{
    if (!request || !request->target)
        return FLT_BAD_REQUEST;
    if (!acceptedTargetDepth(request->target->bitsPerPixel))
        return FLT_BAD_BITS_PER_PIXEL;
    if (!request->callback)
        return FLT_BAD_REQUEST;
    if ((request->options.optionFlags & LOAD_INTO_TARGET) && !targetTakesRows(request->target))
        return FLT_BAD_REQUEST;

    /* Everything of one call lives here, the working bitmaps included. */
    LoadCall loadCall;
    memset(&loadCall, 0, sizeof loadCall);
    LoadCall* call = &loadCall;
    LoadContext* state = &call->load;
    state->request = request;
    state->target = request->target;
    state->file = -1;
    call->thread = getThreadContext();

    FilterResult result = chooseCaller(state);
    if (result == FLT_OK)
        result = loadPage(call);

    /* Release in the reverse order of obtaining, whatever happened. */
    if (state->planeAllocated) {
        hostReleaseBitmap(&state->planeBitmap);
        hostFreeBitmap(&state->planeBitmap);
    }
    closeFile(state);
    if (call->page)
        releaseStripTables(call->page);
    if (state->rotationAllocated) {
        hostReleaseBitmap(&state->rotationBitmap);
        hostFreeBitmap(&state->rotationBitmap);
    }
    hostFree(state->workRow);
    hostFree(state->store.workRow);
    if (state->reorient.scratch)
        hostFree(state->reorient.scratch);
    if (call->page)
        hostFree(call->page);
    releaseContextUse(call->thread);
    return result;
}
