/* fltSave: one host bitmap written as one page of a new or an existing
 * TIFF file, rows pulled through the host's three callbacks.
 *
 * Order of a save: the request's checks; beginRows; the working bitmap's
 * checks; the output file opened (created, or walked to its last IFD);
 * the size checked against what 32-bit offsets address; the IFD; the
 * strips; their real offsets and byte counts; for an append the link from
 * the old last IFD, last of all; close; endRows. */
#include <string.h>

#include "codecs/packbits.h"
#include "frame/limits.h"
#include "reader/tiff_names.h"
#include "save/fax_page.h"
#include "save/file_output.h"
#include "save/ifd_writer.h"
#include "save/output_file.h"
#include "save/row_prep.h"
#include "save/strip_encoder.h"
#include "vxfax.h"

namespace
{

#define PATH_STRIPS 0 /* uncompressed, PackBits, LZW */
#define PATH_MH 1     /* Modified Huffman, one strip per row */
#define PATH_FAX 2    /* the fax library codes the whole page */

#define COLOR_AS_DELIVERED 0
#define COLOR_CMYK 1
#define COLOR_YCBCR 2

struct SaveFormat {
    int32_t code;
    int32_t storedCode; /* written back into the request */
    uint16_t compression;
    int32_t path;
    int32_t color;
    int32_t faxMode;
    uint32_t t4Options;
    int32_t exif; /* EXIF and GPS sub-IFDs, and the stamp as page 2 */
};

const SaveFormat kFormats[] = {
    {FMT_TIFF, FMT_TIFF, COMPRESSION_NONE, PATH_STRIPS, COLOR_AS_DELIVERED, 0, 0, 0},
    {FMT_TIFF_LZW, FMT_TIFF_LZW, COMPRESSION_LZW, PATH_STRIPS, COLOR_AS_DELIVERED, 0, 0, 0},
    {FMT_TIFF_CCITT, FMT_TIFF_CCITT, COMPRESSION_CCITT_MH, PATH_MH, COLOR_AS_DELIVERED, 0, 0, 0},
    {FMT_TIFF_G3_1D, FMT_TIFF_G3_1D, COMPRESSION_CCITT_G3, PATH_FAX, COLOR_AS_DELIVERED, FAX_G3_1D,
     0, 0},
    {FMT_TIFF_G3_2D, FMT_TIFF_G3_2D, COMPRESSION_CCITT_G3, PATH_FAX, COLOR_AS_DELIVERED, FAX_G3_2D,
     T4_OPTION_2D, 0},
    {FMT_TIFF_G4, FMT_TIFF_G4, COMPRESSION_CCITT_G4, PATH_FAX, COLOR_AS_DELIVERED, FAX_G4, 0, 0},
    {FMT_TIFF_CMYK, FMT_TIFF, COMPRESSION_NONE, PATH_STRIPS, COLOR_CMYK, 0, 0, 0},
    {FMT_TIFF_LZW_CMYK, FMT_TIFF_LZW, COMPRESSION_LZW, PATH_STRIPS, COLOR_CMYK, 0, 0, 0},
    {FMT_TIFF_PACKBITS, FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS, PATH_STRIPS, COLOR_AS_DELIVERED, 0,
     0, 0},
    {FMT_TIFF_PACKBITS_CMYK, FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS, PATH_STRIPS, COLOR_CMYK, 0, 0,
     0},
    {FMT_TIFF_YCC, FMT_TIFF, COMPRESSION_NONE, PATH_STRIPS, COLOR_YCBCR, 0, 0, 0},
    {FMT_TIFF_LZW_YCC, FMT_TIFF_LZW, COMPRESSION_LZW, PATH_STRIPS, COLOR_YCBCR, 0, 0, 0},
    {FMT_TIFF_PACKBITS_YCC, FMT_TIFF_PACKBITS, COMPRESSION_PACKBITS, PATH_STRIPS, COLOR_YCBCR, 0, 0,
     0},
    {FMT_EXIF, FMT_TIFF, COMPRESSION_NONE, PATH_STRIPS, COLOR_AS_DELIVERED, 0, 0, 1},
    {FMT_EXIF_YCC, FMT_TIFF, COMPRESSION_NONE, PATH_STRIPS, COLOR_YCBCR, 0, 0, 1},
};

/* Uncompressed and PackBits strips stay within this many bytes (one row
 * when a row is longer), so no buffer holds more than a strip. */
const uint32_t kStripTarget = 8192;
const uint32_t kPackBitsPacket = 128;
/* The coded output is gathered and written in blocks of this size. */
const uint32_t kOutputBlock = 64 * 1024;
const uint32_t kColorTableBytes = 768;

const SaveFormat* findFormat(int32_t code)
{
    for (const SaveFormat& f : kFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

int32_t depthAccepted(int32_t d)
{
    return (d >= 1 && d <= 8) || d == 16 || d == 24 || d == 32;
}

int32_t depthAcceptedBy(const SaveFormat* f, int32_t d)
{
    if (f->path != PATH_STRIPS)
        return d == 1;
    if (f->color == COLOR_CMYK)
        return d == 24 || d == 32;
    if (f->color == COLOR_YCBCR)
        return d == 24;
    return 1;
}

int32_t bottomUp(const BitmapDesc* b)
{
    return b->viewLayout == VIEW_BOTTOM_LEFT || b->viewLayout == VIEW_BOTTOM_LEFT + 1;
}

uint16_t orientationOf(const BitmapDesc* b)
{
    if (b->viewLayout == VIEW_RIGHT_TOP)
        return ORIENTATION_RIGHT_TOP;
    if (b->viewLayout == VIEW_LEFT_BOTTOM)
        return ORIENTATION_LEFT_BOTTOM;
    return ORIENTATION_TOP_LEFT;
}

uint32_t resolutionOf(int32_t ppi)
{
    return ppi > 0 ? (uint32_t)ppi : 0;
}

/* Everything one page's save holds; released by endSave. */
struct SaveJob {
    SaveRequest* request;
    const SaveFormat* format;
    int32_t depth;
    int32_t grey16;
    BitmapDesc* working;
    uint8_t* rowBuffer;
    void* conversion;
    int32_t begun;
    OutputFile out;
    uint8_t colorTable[kColorTableBytes];
    int32_t hasColorTable;
    uint32_t deliveredBytes; /* bytes of a row as getRow delivers it */
    uint32_t storedBytes;    /* bytes of a row as the page stores it */
    uint32_t rowsPerStrip;
    uint32_t stripCount;
    uint32_t* byteCounts;
    uint8_t* prep;   /* a prepared row (or the MH path's row buffer) */
    uint8_t* output; /* coded output gathered for writing */
    uint32_t outputCapacity;
    StripEncoder encoder;
    PageTags tags;
};

/* Bytes of a row of d-bit pixels, 64-bit so that no width overflows. */
uint64_t packedRowBytes(uint32_t width, int32_t d)
{
    return ((uint64_t)width * (uint32_t)d + 7) / 8;
}

/* The page's tags from its depth and colour kind. */
void describePage(SaveJob* job)
{
    PageTags* t = &job->tags;
    const BitmapDesc* w = job->working;
    const int32_t d = job->depth;
    const int32_t color = job->format->color;
    memset(t, 0, sizeof *t);
    t->width = (uint32_t)w->width;
    t->height = (uint32_t)w->height;
    t->compression = job->format->compression;
    t->orientation = orientationOf(job->request->bitmap);
    t->writeSubfileType = (job->request->options.optionFlags & SAVE_NO_SUBFILE_TYPE) == 0;
    t->exif = job->format->exif;
    t->xResolution = resolutionOf(w->xResolution);
    t->yResolution = resolutionOf(w->yResolution);
    t->fillOrder = (job->request->options.optionFlags & SAVE_FILL_LSB_FIRST) ? FILL_ORDER_LSB_FIRST
                                                                             : FILL_ORDER_MSB_FIRST;
    t->t4Options = job->format->t4Options;
    t->ycbcr = color == COLOR_YCBCR;
    if (d <= 8) {
        t->samplesPerPixel = 1;
        t->bitsPerSample[0] = (uint16_t)d;
        if (d == 1)
            /* Colour 0's red decides the polarity of a bilevel page. */
            t->photometric =
                job->colorTable[0] != 0 ? PHOTOMETRIC_WHITE_IS_ZERO : PHOTOMETRIC_BLACK_IS_ZERO;
        else if (job->hasColorTable)
            t->photometric = PHOTOMETRIC_PALETTE;
        else
            t->photometric = PHOTOMETRIC_BLACK_IS_ZERO;
        t->colorTable = d >= 2 && job->hasColorTable ? job->colorTable : nullptr;
    } else if (d == 16) {
        if (job->grey16) {
            t->samplesPerPixel = 1;
            t->bitsPerSample[0] = 16;
            t->photometric = PHOTOMETRIC_BLACK_IS_ZERO;
        } else {
            /* 5-5-5 RGB, stored as TIFF means BitsPerSample 5,5,5. */
            t->samplesPerPixel = 3;
            t->bitsPerSample[0] = t->bitsPerSample[1] = t->bitsPerSample[2] = 5;
            t->photometric = PHOTOMETRIC_RGB;
        }
    } else {
        t->samplesPerPixel = (uint16_t)(d / 8 + (color == COLOR_CMYK ? 1 : 0));
        for (int32_t i = 0; i < t->samplesPerPixel; i++)
            t->bitsPerSample[i] = 8;
        t->hasExtraSample = d == 32;
        t->photometric = color == COLOR_CMYK    ? PHOTOMETRIC_SEPARATED
                         : color == COLOR_YCBCR ? PHOTOMETRIC_YCBCR
                                                : PHOTOMETRIC_RGB;
    }
    t->rowsPerStrip = job->rowsPerStrip;
    t->stripCount = job->stripCount;
}

/* Row sizes and strip layout; FLT_BAD_REQUEST for a working bitmap that
 * cannot be saved (no width, rows longer than its stride). */
FilterResult layOutPage(SaveJob* job)
{
    const BitmapDesc* w = job->working;
    if (w->width < 1 || w->width > TIFF_MAX_DIMENSION || w->height < 1 ||
        w->height > TIFF_MAX_DIMENSION)
        return FLT_BAD_REQUEST;
    /* The fax library codes the bitmap's own rows. */
    if (job->format->path == PATH_FAX &&
        (w->width != job->request->bitmap->width || w->height != job->request->bitmap->height))
        return FLT_BAD_REQUEST;
    const uint32_t width = (uint32_t)w->width;
    const uint64_t delivered = packedRowBytes(width, job->depth);
    uint64_t stored = delivered;
    if (job->format->color == COLOR_CMYK)
        stored = delivered + width;
    else if (job->format->color == COLOR_YCBCR)
        stored = (uint64_t)((width + 1) / 2) * 4;
    else if (job->depth == 16 && !job->grey16)
        stored = packedRowBytes(width, 15);
    if (w->bytesPerLine < 0 || delivered > (uint64_t)w->bytesPerLine || stored > LOAD_MAX_ROW_BYTES)
        return FLT_BAD_REQUEST;
    job->deliveredBytes = (uint32_t)delivered;
    job->storedBytes = (uint32_t)stored;

    const uint32_t height = (uint32_t)w->height;
    if (job->format->path == PATH_MH) {
        job->rowsPerStrip = 1;
        job->stripCount = height;
    } else if (job->format->path == PATH_FAX || job->format->compression == COMPRESSION_LZW) {
        job->rowsPerStrip = height;
        job->stripCount = 1;
    } else {
        uint32_t perStrip;
        if (job->format->compression == COMPRESSION_PACKBITS)
            perStrip =
                kStripTarget / (((job->storedBytes + kPackBitsPacket - 1) / kPackBitsPacket) *
                                (kPackBitsPacket + 1));
        else
            perStrip = kStripTarget / job->storedBytes;
        if (perStrip < 1)
            perStrip = 1;
        job->rowsPerStrip = perStrip;
        job->stripCount = (height + perStrip - 1) / perStrip;
        /* A page that fits one strip is stored a row per strip, as readers
         * that fetch strips whole then hold one row at a time. */
        if (job->stripCount == 1) {
            job->rowsPerStrip = 1;
            job->stripCount = height;
        }
    }
    return FLT_OK;
}

/* Bytes the page's strips can take at most. */
uint64_t stripDataBound(const SaveJob* job)
{
    const uint64_t rows = (uint64_t)job->working->height;
    switch (job->format->path) {
    case PATH_MH:
        return rows * mhEncodeRowBound(job->working->width);
    case PATH_FAX:
        return rows * (2ull * (uint32_t)job->working->width + 4) + 16;
    default:
        break;
    }
    if (job->format->compression == COMPRESSION_PACKBITS)
        return rows * packBitsRowBound(job->storedBytes);
    if (job->format->compression == COMPRESSION_LZW) {
        const uint64_t total = rows * job->storedBytes;
        const uint32_t bound = total > 0xFFFFFFFFull ? 0 : lzwEncodeBound((uint32_t)total);
        return bound == 0 ? SAVE_MAX_FILE_BYTES + 1 : bound;
    }
    return rows * job->storedBytes;
}

/* The colour table from the host's conversion record, or none for a grey
 * ramp the request asks to write without ColorMap. */
FilterResult takeColorTable(SaveJob* job)
{
    if (job->depth > 8)
        return FLT_OK;
    const uint32_t options = job->request->options.optionFlags;
    if ((options & SAVE_GRAY_NO_COLORMAP) && job->depth == 8 &&
        hostIsGrayPalette(job->working) == 1)
        return FLT_OK;
    if (!job->conversion)
        return FLT_BAD_REQUEST;
    const uint8_t* colors = (const uint8_t*)job->conversion + SAVE_CONVERSION_COLORS;
    for (int32_t k = 0; k < 256; k++) {
        job->colorTable[3 * k] = colors[4 * k + 2];
        job->colorTable[3 * k + 1] = colors[4 * k + 1];
        job->colorTable[3 * k + 2] = colors[4 * k];
    }
    job->hasColorTable = 1;
    return FLT_OK;
}

/* The coded output gathered for writing: strips run on in it, so that
 * many small strips (a row each) cost one write per block, not one each. */
struct OutputSink {
    uint32_t used;
    uint64_t flushed; /* bytes of the page's strips already written */
};

FilterResult flushOutput(SaveJob* job, OutputSink* sink)
{
    FilterResult result = writeAll(job->out.file, job->output, sink->used);
    sink->flushed += sink->used;
    sink->used = 0;
    return result;
}

/* The row as stored: converted into prep where the page asks for it. */
const uint8_t* prepareRow(SaveJob* job, const uint8_t* row)
{
    const int32_t width = job->working->width;
    if (job->format->color == COLOR_CMYK) {
        bgrToCmyk(row, job->prep, width, job->depth / 8);
        return job->prep;
    }
    if (job->format->color == COLOR_YCBCR) {
        bgrToYcbcr21(row, job->prep, width);
        return job->prep;
    }
    if (job->depth == 16 && !job->grey16) {
        pack555Row(row, job->prep, width);
        return job->prep;
    }
    if (job->depth == 16 && job->out.byteOrder == 'M') {
        swap16Row(row, job->prep, width);
        return job->prep;
    }
    return row;
}

/* Pulls, prepares, codes and writes every strip. */
FilterResult writeStrips(SaveJob* job, uint8_t* rowBuffer)
{
    SaveRequest* r = job->request;
    const int32_t height = job->working->height;
    const int32_t fromBottom = bottomUp(r->bitmap);
    const uint32_t rowBound = stripEncoderRowBound(&job->encoder);
    const uint32_t endBound = stripEncoderEndBound(&job->encoder);
    OutputSink sink = {0, 0};
    int32_t row = 0;
    FilterResult result = FLT_OK;
    for (uint32_t s = 0; s < job->stripCount && result == FLT_OK; s++) {
        const uint64_t stripStart = sink.flushed + sink.used;
        result = stripEncoderStart(&job->encoder);
        for (uint32_t k = 0; k < job->rowsPerStrip && row < height && result == FLT_OK;
             k++, row++) {
            const int32_t index = fromBottom ? height - 1 - row : row;
            result = r->getRow(r->bitmap, job->working, rowBuffer, index, 1, r->saveFlags,
                               r->userData, r->userValue, job->conversion);
            if (result != FLT_OK)
                break;
            if (job->outputCapacity - sink.used < rowBound + endBound) {
                result = flushOutput(job, &sink);
                if (result != FLT_OK)
                    break;
            }
            result = stripEncodeRow(&job->encoder, prepareRow(job, rowBuffer), job->output,
                                    job->outputCapacity, &sink.used);
        }
        if (result == FLT_OK)
            result = stripEncoderEnd(&job->encoder, job->output, job->outputCapacity, &sink.used);
        const uint64_t stripBytes = sink.flushed + sink.used - stripStart;
        if (result == FLT_OK && stripBytes > SAVE_MAX_FILE_BYTES)
            result = FLT_WRITE_FAILED;
        job->byteCounts[s] = (uint32_t)stripBytes;
    }
    if (result == FLT_OK)
        result = flushOutput(job, &sink);
    return result;
}

/* The page's work buffers: byte counts, the prepared row, the output. */
FilterResult allocateBuffers(SaveJob* job)
{
    job->byteCounts = (uint32_t*)hostAllocZeroed(job->stripCount, sizeof(uint32_t));
    if (!job->byteCounts)
        return FLT_NO_MEMORY;
    uint64_t prepBytes = 0;
    if (job->format->color == COLOR_YCBCR)
        prepBytes = 3ull * ((uint32_t)job->working->width + 1);
    else if (job->format->color == COLOR_CMYK || job->depth == 16)
        prepBytes = job->storedBytes;
    if (job->format->path == PATH_MH) {
        /* The Modified Huffman path pulls rows into a buffer of its own. */
        prepBytes = (uint32_t)job->working->bytesPerLine;
        if (job->request->bitmap->bytesPerLine > job->working->bytesPerLine)
            prepBytes = (uint32_t)job->request->bitmap->bytesPerLine;
    }
    if (prepBytes > 0 && !(job->prep = (uint8_t*)hostAlloc((uint32_t)prepBytes)))
        return FLT_NO_MEMORY;
    const uint64_t rowBound = stripEncoderRowBound(&job->encoder);
    uint64_t capacity = kOutputBlock;
    if (capacity < 2 * (rowBound + stripEncoderEndBound(&job->encoder)))
        capacity = 2 * (rowBound + stripEncoderEndBound(&job->encoder));
    if (rowBound == 0 || capacity > 0x7FFFFFFF)
        return FLT_BAD_REQUEST;
    job->outputCapacity = (uint32_t)capacity;
    job->output = (uint8_t*)hostAlloc(job->outputCapacity);
    return job->output ? FLT_OK : FLT_NO_MEMORY;
}

/* 1 when the page, written from `start`, ends within what 32-bit offsets
 * and the host's seek address. */
int32_t pageFits(const SaveJob* job, uint32_t start, int32_t newFile)
{
    const SaveRequest* r = job->request;
    const uint64_t ifdBytes = pageIfdSize(&job->tags, r->comments, r->tagList, newFile);
    return ifdBytes != 0 && (uint64_t)start + ifdBytes + stripDataBound(job) <= SAVE_MAX_FILE_BYTES;
}

/* The page from the opened file on: IFD, strips, strip fields, link. */
FilterResult writePage(SaveJob* job)
{
    SaveRequest* r = job->request;
    const int32_t append = r->options.pageNumber > 1 || (r->saveFlags & SAVE_APPEND) != 0;
    /* A page no classic TIFF can address is refused before the file is
     * touched, and again, with the old file's length, once it is open. */
    if (!pageFits(job, 0, 1))
        return FLT_WRITE_FAILED;
    FilterResult result = openOutputFile(&job->out, r->fileName, append);
    if (result != FLT_OK)
        return result;
    if (!pageFits(job, job->out.pageStart, job->out.newFile))
        return FLT_WRITE_FAILED;
    result = positionForPage(&job->out);
    IfdLayout layout;
    if (result == FLT_OK)
        result = writePageIfd(job->out.file, job->out.pageStart, job->out.byteOrder,
                              job->out.newFile, &job->tags, r->comments, r->tagList, &layout);
    if (result != FLT_OK)
        return result;
    if (job->format->path == PATH_FAX) {
        int32_t byteCount = 0;
        result = faxPage(r, job->out.file, job->format->faxMode, job->working, job->rowBuffer,
                         job->conversion, &byteCount);
        job->byteCounts[0] = (uint32_t)byteCount;
    } else {
        result = writeStrips(job, job->format->path == PATH_MH ? job->prep : job->rowBuffer);
    }
    if (result == FLT_OK)
        result = finishPage(job->out.file, &layout, job->byteCounts);
    if (result == FLT_OK)
        result = linkNewPage(&job->out, layout.ifdOffset);
    return result;
}

void endSave(SaveJob* job)
{
    SaveRequest* r = job->request;
    closeOutputFile(&job->out);
    if (job->begun)
        r->endRows(r->bitmap, &job->working, &r->saveFlags, &job->rowBuffer, &job->conversion);
    stripEncoderRelease(&job->encoder);
    hostFree(job->output);
    hostFree(job->prep);
    hostFree(job->byteCounts);
}

FilterResult savePage(SaveJob* job)
{
    SaveRequest* r = job->request;
    BitmapDesc* bitmap = r->bitmap;
    const SaveFormat* f = job->format;
    if (job->depth == 16 || f->color != COLOR_AS_DELIVERED)
        r->saveFlags |= SAVE_SAMPLE_ROWS;
    if (bitmap->colorOrder == PIXEL_GRAY && job->depth == 16 && f->color == COLOR_AS_DELIVERED) {
        r->saveFlags = (r->saveFlags & ~SAVE_SAMPLE_ROWS) | SAVE_GRAY16_ROWS;
        job->grey16 = 1;
        if (bitmap->lowBit == -1)
            bitmap->lowBit = 0;
        if (bitmap->highBit == -1)
            bitmap->highBit = bitmap->bitsPerPixel - 1;
    }

    FilterResult result =
        r->beginRows(bitmap, &job->working, job->depth, &r->saveFlags, &job->rowBuffer, 1,
                     r->userData, r->userValue, &job->conversion);
    job->begun = 1;
    if (result < 1)
        return result;
    if (bitmap->bitsPerPixel == 24 && job->depth == 24 && bitmap->colorOrder == PIXEL_BGR)
        r->saveFlags |= SAVE_SOURCE_BGR;
    if (!job->working || (!job->rowBuffer && f->path == PATH_STRIPS))
        return FLT_BAD_REQUEST;
    if (f->path == PATH_MH) {
        /* The host's row buffer is returned at once; rows come into one
         * as long as the longer of the two bitmaps' rows. */
        hostFree(job->rowBuffer);
        job->rowBuffer = nullptr;
        job->working->colorOrder = PIXEL_RGB;
    }
    result = layOutPage(job);
    if (result == FLT_OK)
        result = takeColorTable(job);
    if (result != FLT_OK)
        return result;
    if (f->path == PATH_MH || f->path == PATH_FAX) {
        /* Bilevel pages are stored WhiteIsZero: white, then black. */
        memset(job->colorTable, 0, 6);
        memset(job->colorTable, 255, 3);
    }
    describePage(job);

    int32_t encoderKind = STRIP_RAW;
    if (f->path == PATH_MH)
        encoderKind = STRIP_MH;
    else if (f->compression == COMPRESSION_LZW)
        encoderKind = STRIP_LZW;
    else if (f->compression == COMPRESSION_PACKBITS)
        encoderKind = STRIP_PACKBITS;
    const uint8_t* conversion = (const uint8_t*)job->conversion;
    /* Index 0 black (a red byte of 0) makes 1 bits white. */
    const int32_t polarity = conversion && conversion[SAVE_CONVERSION_COLORS + 2] == 0;
    if (f->path != PATH_FAX) {
        result = stripEncoderInit(&job->encoder, encoderKind, job->storedBytes, job->working->width,
                                  polarity);
        if (result == FLT_OK)
            result = allocateBuffers(job);
    } else {
        job->byteCounts = (uint32_t*)hostAllocZeroed(1, sizeof(uint32_t));
        result = job->byteCounts ? FLT_OK : FLT_NO_MEMORY;
    }
    if (result == FLT_OK)
        result = writePage(job);
    return result;
}

/* One page of the request, with the format's checks. */
FilterResult saveRequestPage(SaveRequest* request, const SaveFormat* format)
{
    const int32_t depth = request->bitsPerPixel;
    if (!depthAccepted(depth) || !depthAcceptedBy(format, depth))
        return FLT_BAD_BITS_PER_PIXEL;
    if (!request->fileName || !request->fileName[0])
        return FLT_NO_FILE_NAME;
    if (!request->bitmap || !request->beginRows || !request->getRow || !request->endRows)
        return FLT_BAD_REQUEST;
    request->formatCode = format->storedCode;

    SaveJob* job = (SaveJob*)hostAllocZeroed(1, sizeof(SaveJob));
    if (!job)
        return FLT_NO_MEMORY;
    job->request = request;
    job->format = format;
    job->depth = depth;
    job->out.file = -1;
    FilterResult result = savePage(job);
    endSave(job);
    hostFree(job);
    return result;
}

/* The checks of an EXIF save that come before its first page, so that a
 * refusal leaves no file behind: an EXIF page always starts a new file
 * (asked to append, it would cut the existing file instead), and the
 * stamp's own format must take the request's depth. */
FilterResult checkExifSave(const SaveRequest* request, const SaveFormat* format)
{
    const int32_t depth = request->bitsPerPixel;
    if (!depthAccepted(depth) || !depthAcceptedBy(format, depth))
        return FLT_BAD_BITS_PER_PIXEL;
    if (request->options.pageNumber > 1 || (request->saveFlags & SAVE_APPEND))
        return FLT_BAD_REQUEST;
    if (!request->bitmap)
        return FLT_BAD_REQUEST;
    if (request->bitmap->viewLayout == VIEW_RIGHT_TOP ||
        request->bitmap->viewLayout == VIEW_LEFT_BOTTOM)
        return FLT_BAD_REQUEST;
    if (request->secondBitmap && (request->options.optionFlags & SAVE_STAMP_YCBCR) &&
        !depthAcceptedBy(findFormat(FMT_TIFF_YCC), depth))
        return FLT_BAD_BITS_PER_PIXEL;
    return FLT_OK;
}

/* An EXIF save: the page with its sub-IFDs, then the stamp appended as
 * page 2 (same comments, no sub-IFDs, no private tags). */
FilterResult saveExif(SaveRequest* request, const SaveFormat* format)
{
    FilterResult result = checkExifSave(request, format);
    if (result != FLT_OK)
        return result;
    request->options.pageNumber = 1;
    request->options.optionFlags |= SAVE_NO_SUBFILE_TYPE;
    const uint32_t callerFlags = request->saveFlags;
    result = saveRequestPage(request, format);
    if (result != FLT_OK || !request->secondBitmap)
        return result;
    request->bitmap = request->secondBitmap;
    request->options.pageNumber = 2;
    /* The stamp's rows are asked for by its own format: the row-layout
     * flags page 1 set (YCbCr rows, 16-bit rows) would make the host
     * deliver them for the wrong layout. */
    request->saveFlags = callerFlags & ~SAVE_STAMP_CLEARED;
    request->tagList = nullptr;
    request->formatCode =
        (request->options.optionFlags & SAVE_STAMP_YCBCR) ? FMT_TIFF_YCC : FMT_TIFF;
    return saveRequestPage(request, findFormat(request->formatCode));
}

} // namespace

VXTIFF_API FilterResult VX_CALL fltSave(SaveRequest* request)
{
    if (!request)
        return FLT_BAD_REQUEST;
    const SaveFormat* format = findFormat(request->formatCode);
    if (!format)
        return FLT_NOT_HANDLED;
    if (format->exif)
        return saveExif(request, format);
    return saveRequestPage(request, format);
}
