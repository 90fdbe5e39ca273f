/* The streaming save: a page whose strip data the caller has compressed
 * already, handed over in pieces between fltStartSaveData and
 * fltStopSaveData and written as the page's one strip.
 *
 * Nothing incomplete is ever reachable: the start writes the IFD behind
 * the existing chain (a new file's header names no IFD yet), the pieces
 * follow it, and only the stop, once the byte count is in place, walks the
 * chain again and links the page, last of all.  A failure at any point
 * closes the file and ends the stream: the request then holds the failure
 * in its IFD-position field, later pieces and the stop return it, and the
 * page stays unlinked (an append leaves the old file's pages and chain as
 * they were).  Between the calls the whole state is in the request's last
 * three fields. */
#include <string.h>

#include "frame/limits.h"
#include "reader/file_reader.h"
#include "reader/tiff_names.h"
#include "save/file_output.h"
#include "save/ifd_writer.h"
#include "save/output_file.h"

namespace
{

/* A new file's first IFD, behind the 8-byte header. */
const uint32_t kFirstIfd = 8;
/* The header's first-IFD field. */
const uint32_t kHeaderLinkField = 4;
const uint32_t kEntryBytes = 12;
const uint32_t kEntryValue = 8; /* a one-value LONG entry's value, within the entry */

/* The request's 32-bit state fields hold the IFD position and the strip's
 * size bit for bit as unsigned numbers: in a file past 2 GiB they read as
 * negative int32.  A failure in the IFD-position field is a result code,
 * never below kLowestFailure; no page's IFD starts in the last 256 bytes
 * below 4 GiB (the start refuses one there), so the two never meet. */
const int32_t kLowestFailure = -256;
const uint32_t kLastIfdPosition = 0xFFFFFF00u; /* (uint32_t)kLowestFailure */

int32_t streamFailed(const StreamSaveRequest* r)
{
    return r->ifdPosition < 0 && r->ifdPosition >= kLowestFailure;
}

int32_t streamDepthAccepted(int32_t d)
{
    return (d >= 1 && d <= 8) || d == 16 || d == 24 || d == 32;
}

int32_t streamCompressionAccepted(int32_t c)
{
    return c == COMPRESSION_CCITT_MH || c == COMPRESSION_CCITT_G3 || c == COMPRESSION_CCITT_G4 ||
           c == COMPRESSION_LZW || c == COMPRESSION_PACKBITS;
}

/* Everything the start can refuse without touching a file. */
FilterResult checkStream(const StreamSaveRequest* r)
{
    const int32_t d = r->bitsPerPixel;
    if (!streamDepthAccepted(d))
        return FLT_BAD_REQUEST;
    if (d <= 8 && (!r->colorTable || r->colorCount < (1u << d)))
        return FLT_BAD_REQUEST;
    if (r->compression == COMPRESSION_NONE || !streamCompressionAccepted(r->compression))
        return FLT_BAD_STREAM_COMPRESSION;
    if (r->width < 1 || r->width > TIFF_MAX_DIMENSION || r->height < 1 ||
        r->height > TIFF_MAX_DIMENSION)
        return FLT_BAD_REQUEST;
    /* CCITT data codes bilevel pages only. */
    const int32_t ccitt = r->compression == COMPRESSION_CCITT_MH ||
                          r->compression == COMPRESSION_CCITT_G3 ||
                          r->compression == COMPRESSION_CCITT_G4;
    if (ccitt && d != 1)
        return FLT_BAD_REQUEST;
    if (!r->comments)
        return FLT_BAD_REQUEST;
    if (!r->fileName || !r->fileName[0])
        return FLT_NO_FILE_NAME;
    return FLT_OK;
}

uint32_t streamResolution(int32_t ppi)
{
    return ppi > 0 ? (uint32_t)ppi : 0;
}

/* The page's tags: orientation 1, no predictor, photometric from depth
 * and colour table, the fax fields from the option bits. */
void describeStream(const StreamSaveRequest* r, PageTags* t)
{
    const int32_t d = r->bitsPerPixel;
    const uint32_t options = r->options.optionFlags;
    memset(t, 0, sizeof *t);
    t->width = (uint32_t)r->width;
    t->height = (uint32_t)r->height;
    t->compression = (uint16_t)r->compression;
    t->orientation = ORIENTATION_TOP_LEFT;
    t->writeSubfileType = (options & SAVE_NO_SUBFILE_TYPE) == 0;
    t->xResolution = streamResolution(r->xResolution);
    t->yResolution = streamResolution(r->yResolution);
    t->fillOrder = (options & SAVE_FILL_LSB_FIRST) ? FILL_ORDER_LSB_FIRST : FILL_ORDER_MSB_FIRST;
    t->t4Options = (options & STREAM_G3_2D) ? T4_OPTION_2D : 0;
    if (d <= 8) {
        t->samplesPerPixel = 1;
        t->bitsPerSample[0] = (uint16_t)d;
        if (d == 1) {
            /* Colour 0's red decides the polarity of a bilevel page. */
            t->photometric =
                r->colorTable[0] != 0 ? PHOTOMETRIC_WHITE_IS_ZERO : PHOTOMETRIC_BLACK_IS_ZERO;
        } else {
            /* The writer reads 2^d colours, which the checks guarantee. */
            t->photometric = PHOTOMETRIC_PALETTE;
            t->colorTable = r->colorTable;
        }
    } else if (d == 16) {
        t->samplesPerPixel = 3;
        t->bitsPerSample[0] = t->bitsPerSample[1] = t->bitsPerSample[2] = 5;
        t->photometric = PHOTOMETRIC_RGB;
    } else {
        t->samplesPerPixel = (uint16_t)(d / 8);
        for (int32_t i = 0; i < t->samplesPerPixel; i++)
            t->bitsPerSample[i] = 8;
        t->hasExtraSample = d == 32;
        t->photometric = PHOTOMETRIC_RGB;
    }
    t->rowsPerStrip = (uint32_t)r->height;
    t->stripCount = 1;
}

/* Opens the file and writes the page's IFD; on success the file stands
 * where the strip begins and *ifdPosition is the request's IFD field. */
FilterResult startStream(const StreamSaveRequest* r, OutputFile* out, int32_t* ifdPosition)
{
    PageTags tags;
    describeStream(r, &tags);
    if (pageIfdSize(&tags, r->comments, r->tagList, 1) == 0)
        return FLT_BAD_REQUEST;
    const int32_t append = r->append != 0 || r->options.pageNumber > 1;
    FilterResult result = openOutputFile(out, r->fileName, append);
    if (result != FLT_OK)
        return result;
    result = positionForPage(out);
    uint32_t at = out->pageStart;
    if (result == FLT_OK && out->newFile) {
        /* A new file's header names its IFD only once the page is complete:
         * until then it is a header without pages, and the IFD follows it
         * as an appended one would. */
        const uint8_t header[kFirstIfd] = {'I', 'I', 42, 0, 0, 0, 0, 0};
        result = writeAll(out->file, header, sizeof header);
        at = kFirstIfd;
    }
    IfdLayout layout;
    if (result == FLT_OK)
        result =
            writePageIfd(out->file, at, out->byteOrder, 0, &tags, r->comments, r->tagList, &layout);
    if (result == FLT_OK && ((uint64_t)layout.dataOffset >= SAVE_MAX_FILE_BYTES ||
                             layout.ifdOffset >= kLastIfdPosition))
        result = FLT_WRITE_FAILED;
    if (result == FLT_OK)
        *ifdPosition = out->newFile ? 0 : (int32_t)layout.ifdOffset;
    return result;
}

/* Where the page's one-strip StripOffsets and StripByteCounts values sit,
 * found in the IFD the start wrote (their values are still 0 there). */
FilterResult readStripFields(FileReader* reader, uint32_t ifdOffset, IfdLayout* layout)
{
    uint16_t entries = 0;
    FilterResult result = readU16At(reader, ifdOffset, &entries);
    if (result != FLT_OK)
        return result;
    layout->stripOffsetsAt = 0;
    layout->stripCountsAt = 0;
    for (uint32_t i = 0; i < entries; i++) {
        const uint32_t entry = ifdOffset + 2 + kEntryBytes * i;
        uint16_t tag = 0;
        result = readU16At(reader, entry, &tag);
        if (result != FLT_OK)
            return result;
        if (tag == TAG_STRIP_OFFSETS)
            layout->stripOffsetsAt = entry + kEntryValue;
        else if (tag == TAG_STRIP_BYTE_COUNTS)
            layout->stripCountsAt = entry + kEntryValue;
    }
    if (layout->stripOffsetsAt == 0 || layout->stripCountsAt == 0)
        return FLT_INVALID_FILE;
    return FLT_OK;
}

/* The byte count into the IFD, then the link to the page. */
FilterResult finishStream(const StreamSaveRequest* r)
{
    const int32_t file = r->fileHandle;
    const int32_t newFile = r->ifdPosition == 0;
    const uint32_t ifdOffset = newFile ? kFirstIfd : (uint32_t)r->ifdPosition;
    /* The file stands behind the pieces, which follow the IFD directly. */
    const uint32_t stripBytes = (uint32_t)r->bytesWritten;
    uint32_t end = 0;
    if (!hostSeekTo(file, 0, HOST_SEEK_CURRENT, &end) || end < stripBytes)
        return FLT_SEEK_FAILED;
    FileReader reader;
    FilterResult result = openFileReader(&reader, file, 'I');
    uint8_t order[2] = {0, 0};
    if (result == FLT_OK)
        result = readBytesAt(&reader, 0, order, sizeof order);
    if (result != FLT_OK)
        return result;
    reader.byteOrder = order[0] == 'M' ? 'M' : 'I';

    IfdLayout layout;
    memset(&layout, 0, sizeof layout);
    layout.byteOrder = reader.byteOrder;
    layout.ifdOffset = ifdOffset;
    layout.stripCount = 1;
    layout.dataOffset = end - stripBytes;
    result = readStripFields(&reader, ifdOffset, &layout);
    if (result == FLT_OK)
        result = finishPage(file, &layout, &stripBytes);
    if (result != FLT_OK)
        return result;

    OutputFile out;
    memset(&out, 0, sizeof out);
    out.file = file;
    if (newFile) {
        out.byteOrder = reader.byteOrder;
        out.linkField = kHeaderLinkField;
    } else {
        result = findChainEnd(&out);
        /* The chain must end before the page: the page itself is not in it. */
        if (result == FLT_OK && (uint64_t)out.linkField + 4 > ifdOffset)
            result = FLT_INVALID_FILE;
        if (result != FLT_OK)
            return result;
    }
    out.newFile = 0; /* a new file's link is its header's field */
    return linkNewPage(&out, ifdOffset);
}

/* Closes the file and ends the stream with `failure`. */
void endStream(StreamSaveRequest* r, FilterResult failure)
{
    if (r->fileHandle >= 0)
        hostClose(r->fileHandle);
    r->fileHandle = -1;
    r->ifdPosition = failure;
}

/* What a call on a stream without an open file returns. */
FilterResult closedStreamResult(const StreamSaveRequest* r, FilterResult whenClean)
{
    return streamFailed(r) ? r->ifdPosition : whenClean;
}

} // namespace

VXTIFF_API FilterResult VX_CALL fltStartSaveData(StreamSaveRequest* request)
{
    if (!request)
        return FLT_BAD_REQUEST;
    request->fileHandle = -1;
    request->bytesWritten = 0;
    FilterResult result = checkStream(request);
    OutputFile out;
    out.file = -1;
    int32_t ifdPosition = 0;
    if (result == FLT_OK)
        result = startStream(request, &out, &ifdPosition);
    if (result != FLT_OK) {
        closeOutputFile(&out);
        request->ifdPosition = result;
        return result;
    }
    request->fileHandle = out.file;
    request->ifdPosition = ifdPosition;
    return FLT_OK;
}

VXTIFF_API FilterResult VX_CALL fltSaveData(StreamSaveRequest* request)
{
    if (!request)
        return FLT_BAD_REQUEST;
    if (request->fileHandle < 0)
        return closedStreamResult(request, FLT_WRITE_FAILED);
    /* A piece that cannot be read is refused; the stream goes on. */
    if (request->dataLength < 0 || (request->dataLength > 0 && !request->data))
        return FLT_BAD_REQUEST;
    const uint32_t length = (uint32_t)request->dataLength;
    /* The strip must end where 32-bit offsets reach. */
    uint32_t at = 0;
    FilterResult result = FLT_OK;
    if (!hostSeekTo(request->fileHandle, 0, HOST_SEEK_CURRENT, &at))
        result = FLT_SEEK_FAILED;
    else if ((uint64_t)at + length > SAVE_MAX_FILE_BYTES)
        result = FLT_WRITE_FAILED;
    if (result == FLT_OK)
        result = writeAll(request->fileHandle, request->data, length);
    if (result != FLT_OK) {
        endStream(request, result);
        return result;
    }
    /* Below 4 GiB: the strip ends where the file does, checked above. */
    request->bytesWritten = (int32_t)((uint32_t)request->bytesWritten + length);
    return FLT_OK;
}

VXTIFF_API FilterResult VX_CALL fltStopSaveData(StreamSaveRequest* request)
{
    if (!request)
        return FLT_BAD_REQUEST;
    if (request->fileHandle < 0)
        return closedStreamResult(request, FLT_OK);
    const FilterResult result = finishStream(request);
    const int32_t ifdPosition = request->ifdPosition;
    endStream(request, result == FLT_OK ? ifdPosition : result);
    return result;
}
