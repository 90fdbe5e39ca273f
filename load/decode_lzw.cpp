/* Compression 5: each strip or tile is one LZW code stream, decoded by the
 * strip loop into a span of whole rows (a strip's rows when they fit, so
 * that strings are copied from their earlier occurrence in the same span);
 * each row then has the predictor undone and goes to the row output for
 * its fix-ups, conversion and delivery.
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
#include "codecs/lzw.h"
#include "codecs/predictor.h"
#include "load/codec_result.h"
#include "load/strip_loop.h"
#include "reader/tiff_names.h"

/* How Predictor 2 is undone on a page. */
enum { PREDICT_NONE = 0, PREDICT_SAMPLES, PREDICT_555 };

/* The LZW unit codec's state: the decoder and how rows are restored. */
typedef struct LzwPath {
    LzwDecoder* decoder;
    uint32_t rowBytes;         /* bytes of one row of data */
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
    if (page->predictor != PREDICTOR_HORIZONTAL)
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
        return codecResult(undoHorizontalDifferencing(row, path->rowBytes, pixels,
                                                      path->predictSamples, path->predictBits,
                                                      path->bigEndian));
    }
    if (path->predict == PREDICT_555) {
        uint32_t pixels = path->rowBytes / 2;
        /* The field routine reads little-endian words. */
        if (path->bigEndian)
            swapSixteenBit(row, pixels);
        FilterResult result = codecResult(undoDifferencing555(row, path->rowBytes, pixels));
        if (path->bigEndian)
            swapSixteenBit(row, pixels);
        return result;
    }
    return FLT_OK;
}

static FilterResult lzwStart(void* state, const uint8_t* first, uint32_t available,
                             int32_t wholeUnit)
{
    LzwPath* path = (LzwPath*)state;
    lzwDecoderReset(path->decoder, first, available);
    /* A strip decoded into one span keeps its strings in reach. */
    if (wholeUnit)
        lzwDecoderWholeStrip(path->decoder);
    return FLT_OK;
}

static int32_t lzwDecodeSpan(void* state, const uint8_t* in, uint32_t inLength, int32_t inputEnds,
                             uint8_t* out, uint32_t outLength, CodecProgress* progress)
{
    return lzwDecode(((LzwPath*)state)->decoder, in, inLength, inputEnds, out, outLength,
                     progress);
}

static FilterResult lzwRestoreRow(void* state, uint8_t* row, uint32_t)
{
    return undoPredictor((const LzwPath*)state, row);
}

FilterResult decodeLzw(const LoadContext* load)
{
    const TiffPage* page = load->page;
    const int32_t bytesPerRow = load->bytesPerRow;
    if (load->photometric == PHOTOMETRIC_YCBCR && page->fileBitsPerPixel != 24)
        return FLT_UNSUPPORTED_LAYOUT;
    if (bytesPerRow <= 0)
        return FLT_INVALID_FILE;
    /* The input holds the largest strip when that is small, else a block;
     * a byte count beyond the file says nothing about the buffer needed. */
    uint32_t fileLength = load->fileLength;
    uint32_t largest =
        load->largestStripBytes > 0 ? (uint32_t)load->largestStripBytes : fileLength;
    if (largest > fileLength || page->stripCount == 1)
        largest = fileLength;
    uint32_t capacity = largest + 8;
    if (capacity < LZW_READ_MINIMUM)
        capacity = LZW_READ_MINIMUM;
    /* Small strips: room for several, so that strips stored one after
     * another come in one read rather than one read each. */
    if (page->stripCount > 1 && capacity < LZW_READ_AHEAD)
        capacity = LZW_READ_AHEAD;
    if (capacity > LZW_READ_BLOCK)
        capacity = LZW_READ_BLOCK;
    uint8_t* inputBuffer = (uint8_t*)hostAlloc(capacity);
    void* decoderStorage = hostAlloc(lzwDecoderStateSize());
    LzwPath path = {};
    path.decoder = decoderStorage ? lzwDecoderInit(decoderStorage, lzwDecoderStateSize()) : nullptr;
    if (!inputBuffer || !path.decoder) {
        hostFree(decoderStorage);
        hostFree(inputBuffer);
        return FLT_NO_MEMORY;
    }
    StripInput input;
    stripInputInit(&input, load->file, fileLength, inputBuffer, capacity);

    UnitCodec codec = {};
    codec.state = &path;
    codec.start = lzwStart;
    codec.decode = lzwDecodeSpan;
    codec.rowsMode = UNIT_ROWS_PASS_SPAN;
    codec.reverseInput = page->fillOrder != FILL_ORDER_MSB_FIRST;
    codec.stallEndsInput = 1;
    LoadContext packed;
    const LoadContext* rows = load;
    RowOutput out = {};
    uint8_t* span = nullptr;
    int32_t opened = 0;
    FilterResult result = chooseRgb555Rows(load, &codec, &input, &packed, &rows);
    if (result == FLT_OK) {
        path.bigEndian = rows->bigEndian;
        path.rowBytes = (uint32_t)rows->bytesPerRow;
        result = choosePredictor(rows, &path);
    }
    if (result == FLT_OK) {
        result = rowOutputOpen(&out, rows, 1, 0);
        opened = result == FLT_OK;
    }
    if (result == FLT_OK) {
        int32_t spanRows = unitSpanRows(&out, LZW_SPAN_BYTES);
        uint64_t spanBytes = (uint64_t)spanRows * path.rowBytes;
        if (spanBytes <= 0x7FFFFFFFu)
            span = (uint8_t*)hostAlloc((uint32_t)spanBytes);
        if (span) {
            codec.restoreRow = path.predict != PREDICT_NONE ? lzwRestoreRow : nullptr;
            codec.span = span;
            codec.spanRows = spanRows;
            /* Rows stored in the target as they stand are decoded there,
             * a strip into one slot where the batch has room for it. */
            if (rowOutputGathersInTarget(&out)) {
                codec.rowsMode = UNIT_ROWS_INTO_BATCH;
                codec.batchRows = spanRows;
            }
            result = runStripLoop(rows, &out, &input, &codec);
        } else {
            result = FLT_NO_MEMORY;
        }
    }
    hostFree(decoderStorage);
    hostFree(span);
    hostFree(inputBuffer);
    if (opened)
        rowOutputClose(&out);
    return result;
}
