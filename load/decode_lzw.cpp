/* Compression 5: each strip or tile is one LZW code stream.  The coded
 * bytes come through a bounded strip reader; the decoder fills an area of
 * whole rows at a time (a strip's rows when they fit, so strings are copied
 * from their earlier occurrence in the same area); then each row has the
 * predictor undone and goes to the shared row output for its fix-ups,
 * conversion and delivery.
 *
 * Beyond the plain decoding the path does what the uncompressed path does
 * to rows, so that a host sees the same layout whatever the compression:
 * FillOrder 2 coded data is bit-reversed before decoding (as libtiff does),
 * 16-bit samples of "MM" files arrive little-endian and 12-bit pixels are
 * repacked low byte first.
 *
 * Damage, as on every path: the whole rows decoded before it are delivered,
 * then FLT_READ_FAILED when the code stream ends before the rows its strip
 * must hold, FLT_INVALID_FILE when it cannot be decoded (a code past the
 * table, a table overflowing without Clear).  A row of tiles with a damaged
 * tile is not delivered. */
#include "codecs/bit_order.h"
#include "codecs/lzw.h"
#include "codecs/predictor.h"
#include "load/row_output.h"
#include "reader/tiff_names.h"

/* Coded bytes read from the file at a time, and decoded bytes the decoder
 * fills before its rows are handed on: a strip when it is smaller. */
#define LZW_INPUT_BLOCK (256 * 1024)
#define LZW_AREA_BYTES (256 * 1024)
#define LZW_INPUT_MINIMUM 4096

/* How Predictor 2 is undone on a page. */
enum { PREDICT_NONE = 0, PREDICT_SAMPLES, PREDICT_555 };

typedef struct LzwPath {
    RowOutput out;
    StripInput input;
    LzwDecoder* decoder;
    uint8_t* inputBuffer;
    uint8_t* area;             /* areaRows decoded rows of data */
    int32_t areaRows;
    uint32_t rowBytes;         /* bytes of one row of data */
    int32_t reverseInput;      /* FillOrder 2 */
    int32_t predict;           /* PREDICT_* */
    uint32_t predictSamples;   /* samples a pixel of the row holds */
    uint32_t predictBits;      /* bits per sample */
    int32_t bigEndian;
} LzwPath;

/* Predictor 2 works on samples of 8, 16 or 32 bits (all of one size), and
 * on 5-5-5 pixels; libtiff refuses other sizes, and so do we rather than
 * deliver rows that were never restored. */
static FilterResult choosePredictor(const LoadContext* load, LzwPath* path)
{
    const TiffPage* page = load->page;
    path->predict = PREDICT_NONE;
    if (page->predictor != 2)
        return FLT_OK;
    int32_t count = page->bitsPerSampleCount < 1 ? 1 : page->bitsPerSampleCount;
    if (count > TIFF_MAX_SAMPLES)
        return FLT_UNSUPPORTED_LAYOUT;
    int32_t chunky = load->planarConfig != PLANAR_SEPARATE;
    if (chunky && count == 3 && page->bitsPerSample[0] == 5 && page->bitsPerSample[1] == 5 &&
        page->bitsPerSample[2] == 5) {
        path->predict = PREDICT_555;
        return FLT_OK;
    }
    int32_t bits = page->bitsPerSample[0];
    for (int32_t i = 1; i < count; i++)
        if (page->bitsPerSample[i] != bits)
            return FLT_UNSUPPORTED_LAYOUT;
    if (bits != 8 && bits != 16 && bits != 32)
        return FLT_UNSUPPORTED_LAYOUT;
    path->predict = PREDICT_SAMPLES;
    path->predictSamples = chunky ? (uint32_t)count : 1u;
    path->predictBits = (uint32_t)bits;
    return FLT_OK;
}

static FilterResult undoPredictor(const LzwPath* path, uint8_t* row)
{
    if (path->predict == PREDICT_SAMPLES) {
        /* Over the whole row of data, as libtiff does. */
        uint64_t pixelBits = (uint64_t)path->predictSamples * path->predictBits;
        uint32_t pixels = (uint32_t)((uint64_t)path->rowBytes * 8 / pixelBits);
        if (pixels == 0)
            return FLT_OK;
        return undoHorizontalDifferencing(row, path->rowBytes, pixels, path->predictSamples,
                                          path->predictBits, path->bigEndian);
    }
    if (path->predict == PREDICT_555) {
        uint32_t pixels = path->rowBytes / 2;
        /* The field routine reads little-endian words. */
        if (path->bigEndian)
            swapSixteenBit(row, pixels);
        FilterResult result = undoDifferencing555(row, path->rowBytes, pixels);
        if (path->bigEndian)
            swapSixteenBit(row, pixels);
        return result;
    }
    return FLT_OK;
}

/* Reads more of the strip behind the unread bytes, bit-reversing the new
 * ones for FillOrder 2.  Returns the unread bytes now held, or a failure. */
static int32_t refill(LzwPath* path)
{
    uint32_t before = stripInputAvailable(&path->input);
    int32_t now = stripInputFill(&path->input);
    if (now > (int32_t)before && path->reverseInput)
        reverseBitOrder(path->input.buffer + path->input.start + before, (uint32_t)now - before);
    return now;
}

/* Decodes strip row s, tile column c, and hands its rows on. */
static FilterResult decodeUnit(LzwPath* path, const TiffPage* page, int32_t s, int32_t c)
{
    RowOutput* out = &path->out;
    const LoadGeometry* g = &out->geometry;
    const int32_t v = g->rowsPerData;
    const int32_t rowsInUnit = loadUnitRowCount(g, s);
    const int32_t dataRows = (rowsInUnit + v - 1) / v;

    uint32_t offset = 0, byteCount = 0;
    FilterResult result = loadStripExtent(page, page->stripOffsets, page->stripByteCounts,
                                          loadUnitIndex(g, s, c), &offset, &byteCount);
    if (result != FLT_OK)
        return result;
    /* A page of one strip is read until its end code: its byte count is
     * often an estimate.  The end of the file still bounds it. */
    if (page->stripCount == 1)
        byteCount = 0xFFFFFFFFu - offset;
    stripInputBegin(&path->input, offset, byteCount);
    stripInputExpect(&path->input, (uint64_t)dataRows * path->rowBytes);
    int32_t held = refill(path);
    if (held < 0)
        return held;
    result = lzwDecoderReset(&path->decoder, path->input.buffer + path->input.start,
                             (uint32_t)held);
    LzwDecoder* decoder = path->decoder;
    /* A strip decoded into one area keeps its strings in reach. */
    if (path->areaRows >= dataRows)
        lzwDecoderWholeStrip(decoder);
    if (result != FLT_OK)
        return result;

    CodecProgress progress = {path->input.start, 0};
    int32_t inputEnds = path->input.remaining == 0;
    int32_t done = 0;  /* rows of data handed on */
    while (done < dataRows) {
        int32_t rows = dataRows - done < path->areaRows ? dataRows - done : path->areaRows;
        uint32_t want = (uint32_t)rows * path->rowBytes;
        int32_t status = lzwDecode(path->decoder, path->input.buffer, path->input.end, inputEnds,
                                   path->area, want, &progress);
        path->input.start = progress.consumed;
        if (status == CODEC_NEED_INPUT) {
            uint32_t before = stripInputAvailable(&path->input);
            int32_t now = refill(path);
            if (now < 0)
                return now;
            progress.consumed = path->input.start;
            /* Nothing new: the strip (or the file) has ended. */
            inputEnds = path->input.remaining == 0 || (uint32_t)now <= before;
            continue;
        }
        /* The area is final now: its rows may be changed in place. */
        int32_t whole = (int32_t)(progress.produced / path->rowBytes);
        for (int32_t r = 0; r < whole; r++) {
            result = undoPredictor(path, path->area + (size_t)r * path->rowBytes);
            if (result != FLT_OK)
                return result;
        }
        /* Rows that need no copy go to the host from the area itself. */
        int32_t passed = 0;
        result = rowOutputPassRows(out, path->area, s, done * v, whole, &passed);
        if (result != FLT_OK)
            return result;
        for (int32_t r = 0; r < whole && !passed; r++) {
            result = rowOutputTake(out, path->area + (size_t)r * path->rowBytes, s, c,
                                   (done + r) * v);
            if (result != FLT_OK)
                return result;
        }
        done += whole;
        if (status != CODEC_OUTPUT_FULL)
            return codecStatusResult(status);
        progress.produced = 0;
    }
    return FLT_OK;
}

static void releasePath(LzwPath* path)
{
    lzwDecoderRelease(&path->decoder);
    path->decoder = nullptr;
    hostFree(path->area);
    hostFree(path->inputBuffer);
    path->area = nullptr;
    path->inputBuffer = nullptr;
    rowOutputClose(&path->out);
}

FilterResult decodeLzw(const LoadContext* load)
{
    const TiffPage* page = load->page;
    const int32_t bytesPerRow = load->bytesPerRow;
    if (load->photometric == PHOTOMETRIC_YCBCR && page->fileBitsPerPixel != 24)
        return FLT_UNSUPPORTED_LAYOUT;
    if (bytesPerRow <= 0)
        return FLT_INVALID_FILE;
    LzwPath path = {};
    path.bigEndian = load->bigEndian;
    path.rowBytes = (uint32_t)bytesPerRow;
    path.reverseInput = page->fillOrder == 2;
    FilterResult result = choosePredictor(load, &path);
    if (result != FLT_OK)
        return result;
    result = rowOutputOpen(&path.out, load, 1, 0);
    if (result != FLT_OK)
        return result;
    const LoadGeometry* g = &path.out.geometry;

    /* The input holds the largest strip when that is small, else a block;
     * a byte count beyond the file says nothing about the buffer needed. */
    uint32_t fileLength = load->fileLength;
    uint32_t largest =
        load->largestStripBytes > 0 ? (uint32_t)load->largestStripBytes : fileLength;
    if (largest > fileLength || page->stripCount == 1)
        largest = fileLength;
    uint32_t capacity = largest + 8;
    if (capacity < LZW_INPUT_MINIMUM)
        capacity = LZW_INPUT_MINIMUM;
    if (capacity > LZW_INPUT_BLOCK)
        capacity = LZW_INPUT_BLOCK;

    int32_t dataRowsPerUnit = (g->unitRows + g->rowsPerData - 1) / g->rowsPerData;
    int32_t areaRows = (int32_t)(LZW_AREA_BYTES / path.rowBytes);
    if (areaRows < 1)
        areaRows = 1;
    if (areaRows > dataRowsPerUnit)
        areaRows = dataRowsPerUnit;
    path.areaRows = areaRows;
    uint64_t areaBytes = (uint64_t)areaRows * path.rowBytes;
    if (areaBytes > 0x7FFFFFFFu) {
        releasePath(&path);
        return FLT_NO_MEMORY;
    }
    path.inputBuffer = (uint8_t*)hostAlloc(capacity);
    path.area = (uint8_t*)hostAlloc((uint32_t)areaBytes);
    if (!path.inputBuffer || !path.area) {
        releasePath(&path);
        return FLT_NO_MEMORY;
    }
    stripInputInit(&path.input, load->file, fileLength, path.inputBuffer, capacity);

    for (int32_t s = 0; s < g->unitsDown && result == FLT_OK; s++) {
        for (int32_t c = 0; c < g->tilesAcross && result == FLT_OK; c++)
            result = decodeUnit(&path, page, s, c);
        if (result == FLT_OK)
            result = rowOutputEndStripRow(&path.out, s);
    }
    /* Rows decoded before a damaged strip still reach the host. */
    if (!path.out.stopped) {
        FilterResult flushed = rowOutputFlush(&path.out);
        if (flushed != FLT_OK)
            result = flushed;
    }
    releasePath(&path);
    return result;
}
