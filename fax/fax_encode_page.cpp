/* Page encoding of the fax codec: pulls the rows of a save through the
 * request's callbacks and writes them, coded, at the file's current
 * position as one strip.
 *
 *   mode 66  Group 3 one-dimensional: an EOL before every row, then the
 *            row's Modified Huffman runs (T4Options 0: no fill bits).
 *   mode 67  Group 3 two-dimensional: an EOL and a tag bit before every
 *            row; one row in K is coded 1D (tag 1), the others 2D against
 *            the row before (tag 0).  K is 4 at 150 dpi or finer
 *            vertically, else 2.
 *   mode 68  Group 4: every row 2D against the row before (the first
 *            against a white row), EOFB at the end.
 *
 * No RTC is written after a Group 3 page: TIFF strips end with their byte
 * count, and readers stop after the page's rows.  With the option
 * FAX_ENCODE_EOL_ALIGNED every Group 3 EOL is preceded by the fill bits that
 * make it end on a byte boundary (the page then needs T4Options bit 2).
 *
 * Pixel polarity: the page is stored WhiteIsZero.  The delivered rows are
 * 1-bit indices into the conversion record's colour table; when entry 0 of
 * that table has a red byte of 0 (index 0 is black), 1 bits are white and
 * the rows are coded inverted.  Without a conversion record 0 bits are
 * white.
 *
 * Row order: a bottom-up bitmap (view layout 2 or 3) is fetched from its
 * last stored row to its first, so the file holds the page top-down. */
#include <string.h>

#include "fax/fax_rows.h"
#include "vxfax.h"

namespace
{

/* Coded output is written in blocks of this size (more for very wide rows). */
const uint32_t kOutputBlock = 64u * 1024u;
/* Largest row stride accepted from the host. */
const int64_t kMaxRowStride = 64 * 1024 * 1024;
/* Offset of the colour table in the host's conversion record, and of the
 * red byte of its entry 0. */
const int32_t kConversionRedOfEntry0 = 8 + 2;

struct PageOutput {
    int32_t file;
    FaxBitWriter writer;
    uint32_t written; /* bytes handed to the file so far */
};

/* Writes the whole bytes gathered so far.  1, or FLT_WRITE_FAILED on a
 * short write or a page larger than a byte count can hold. */
int32_t flushOutput(PageOutput* out)
{
    uint32_t bytes = faxWriterDrain(&out->writer);
    if (bytes == 0)
        return FLT_OK;
    if (bytes > 0x7FFFFFFFu - out->written)
        return FLT_WRITE_FAILED;
    if (hostWrite(out->file, out->writer.buffer, (int32_t)bytes) != (int32_t)bytes)
        return FLT_WRITE_FAILED;
    out->written += bytes;
    return FLT_OK;
}

int32_t rowsAreInverted(const void* conversionRecord)
{
    if (!conversionRecord)
        return 0;
    return ((const uint8_t*)conversionRecord)[kConversionRedOfEntry0] == 0;
}

/* T.4's K (a one-dimensional row at least every K rows): 2 at standard
 * vertical resolution (98 lines per inch), 4 at fine (196); a page's
 * resolution counts as fine from halfway between them. */
const int32_t kFineResolution = 150;
const int32_t kStandardK = 2;
const int32_t kFineK = 4;

int32_t twoDimensionalK(const BitmapDesc* bitmap)
{
    return bitmap->yResolution >= kFineResolution ? kFineK : kStandardK;
}

struct PageJob {
    SaveRequest* request;
    BitmapDesc* bitmap;
    BitmapDesc* working;
    uint32_t saveFlags;
    void* userData;
    int32_t userValue;
    void* conversion;
    int32_t mode;
    int32_t lsbFirst;
    int32_t eolAligned;
    int32_t file;
};

/* Group 3 row start: fill bits when EOLs are aligned, then the EOL and,
 * for two-dimensional pages, the tag bit. */
inline void putRowStart(FaxBitWriter* w, int32_t eolAligned, uint32_t tag, int32_t tagBits)
{
    if (eolAligned)
        faxPutBits(w, 0, (4 - w->count) & 7);
    faxPutBits(w, (CCITT_EOL_BITS << tagBits) | tag, CCITT_EOL_LENGTH + tagBits);
}

/* Codes every row; the work areas come from one block. */
int32_t encodeRows(const PageJob* job, int32_t* byteCount)
{
    const int32_t width = job->bitmap->width;
    const int32_t height = job->bitmap->height;
    const int64_t rowBytes = (width + 7) / 8;
    int64_t rowStride = rowBytes;
    if (job->working && job->working->bytesPerLine > rowStride)
        rowStride = job->working->bytesPerLine;
    if (job->bitmap->bytesPerLine > rowStride)
        rowStride = job->bitmap->bytesPerLine;
    if (rowStride > kMaxRowStride)
        return FLT_BAD_REQUEST;
    rowStride = (rowStride + 7) & ~(int64_t)7;
    const int64_t changeBytes = (int64_t)FAX_CHANGE_CAPACITY(width) * (int64_t)sizeof(int32_t);
    const uint32_t bound = faxRowBytesBound(width);
    uint32_t outputCapacity = kOutputBlock;
    if (outputCapacity < 2 * bound)
        outputCapacity = 2 * bound;
    const int64_t total = rowStride + 2 * changeBytes + outputCapacity;
    if (total > 0x7FFFFFFF)
        return FLT_BAD_REQUEST;
    uint8_t* block = (uint8_t*)hostAlloc((uint32_t)total);
    if (!block)
        return FLT_NO_MEMORY;
    uint8_t* row = block;
    int32_t* current = (int32_t*)(block + rowStride);
    int32_t* reference = (int32_t*)(block + rowStride + changeBytes);
    uint8_t* output = block + rowStride + 2 * changeBytes;
    memset(row, 0, (size_t)rowStride);

    PageOutput out;
    out.file = job->file;
    out.written = 0;
    faxWriterInit(&out.writer, output, outputCapacity, job->lsbFirst);

    const int32_t invert = rowsAreInverted(job->conversion);
    const int32_t k = job->mode == FAX_G3_2D ? twoDimensionalK(job->bitmap) : 1;
    /* View layouts 2 and 3 hold the bottom row first. */
    const int32_t bottomUp = job->bitmap->viewLayout == VIEW_BOTTOM_LEFT ||
                             job->bitmap->viewLayout == VIEW_BOTTOM_LEFT + 1;
    int32_t whiteCount = 0;
    faxWhiteRow(width, reference, &whiteCount);

    int32_t result = FLT_OK;
    for (int32_t r = 0; r < height && result == FLT_OK; r++) {
        if (out.writer.capacity - out.writer.used < bound) {
            result = flushOutput(&out);
            if (result != FLT_OK)
                break;
        }
        const int32_t index = bottomUp ? height - 1 - r : r;
        result = job->request->getRow(job->bitmap, job->working, row, index, 1, job->saveFlags,
                                      job->userData, job->userValue, job->conversion);
        if (result != FLT_OK)
            break;
        const int32_t count = faxFindChanges(row, width, invert, current);
        switch (job->mode) {
        case FAX_G3_1D:
            putRowStart(&out.writer, job->eolAligned, 0, 0);
            faxEncodeRow1D(&out.writer, current, count, width);
            break;
        case FAX_G3_2D: {
            const int32_t oneD = r % k == 0;
            putRowStart(&out.writer, job->eolAligned, (uint32_t)oneD, 1);
            if (oneD)
                faxEncodeRow1D(&out.writer, current, count, width);
            else
                faxEncodeRow2D(&out.writer, reference, current, count, width);
            break;
        }
        default:
            faxEncodeRow2D(&out.writer, reference, current, count, width);
            break;
        }
        int32_t* swap = reference;
        reference = current;
        current = swap;
    }

    if (result == FLT_OK) {
        if (job->mode == FAX_G4) {
            /* End of facsimile block: two EOL codes. */
            faxPutBits(&out.writer, (CCITT_EOL_BITS << CCITT_EOL_LENGTH) | CCITT_EOL_BITS,
                       2 * CCITT_EOL_LENGTH);
        }
        faxWriterAlign(&out.writer);
        result = out.writer.overflow ? FLT_WRITE_FAILED : flushOutput(&out);
    }
    if (result == FLT_OK)
        *byteCount = (int32_t)out.written;
    hostFree(block);
    return result;
}

} // namespace

VXFAX_API int32_t VX_CALL faxEncodePage(SaveRequest* request, int32_t file, BitmapDesc* bitmap,
                                        int32_t one, int32_t mode, uint32_t saveFlags,
                                        void* userData, int32_t userValue, int32_t* byteCount,
                                        int32_t bitOrder, int32_t reserved1, int32_t reserved2)
{
    (void)one;
    (void)reserved2;
    if (!request || !bitmap || !byteCount || !request->beginRows || !request->endRows ||
        !request->getRow)
        return FLT_BAD_REQUEST;
    if (mode != FAX_G3_1D && mode != FAX_G3_2D && mode != FAX_G4)
        return FLT_BAD_REQUEST;
    if (bitmap->width <= 0 || bitmap->width > FAX_MAX_WIDTH || bitmap->height < 0)
        return FLT_BAD_REQUEST;
    *byteCount = 0;

    PageJob job;
    job.request = request;
    job.bitmap = bitmap;
    job.working = nullptr;
    job.saveFlags = saveFlags;
    job.userData = userData;
    job.userValue = userValue;
    job.conversion = nullptr;
    job.mode = mode;
    job.lsbFirst = bitOrder & 1;
    job.eolAligned = (reserved1 & FAX_ENCODE_EOL_ALIGNED) != 0 && mode != FAX_G4;
    job.file = file;

    uint8_t* hostRow = nullptr;
    int32_t result = request->beginRows(bitmap, &job.working, 1, &job.saveFlags, &hostRow, 1,
                                        userData, userValue, &job.conversion);
    if (result >= 1)
        result = encodeRows(&job, byteCount);
    /* The host's row buffer is not used (rows arrive in a buffer of the
     * codec's own, as long as the longer of the two bitmaps' strides);
     * endRows releases it. */
    request->endRows(bitmap, &job.working, &job.saveFlags, &hostRow, &job.conversion);
    return result;
}
