/* Opening the output file of a save: create, or walk an existing file to
 * its last IFD for an append. */
#include "save/output_file.h"

#include <string.h>

#include "frame/limits.h"
#include "reader/file_reader.h"
#include "reader/tiff_page.h"
#include "save/file_output.h"

namespace {

const uint32_t kOpenUpdate = HOST_OPEN_BINARY | HOST_OPEN_READWRITE;
const uint32_t kOpenRead = HOST_OPEN_BINARY;
const uint32_t kOpenCreate = HOST_OPEN_BINARY | HOST_OPEN_READWRITE | HOST_OPEN_CREATE;
const uint32_t kOpenRecreate = kOpenCreate | HOST_OPEN_TRUNCATE;

void startNewFile(OutputFile* out)
{
    out->newFile = 1;
    out->byteOrder = 'I';
    out->oldLength = 0;
    out->pageStart = 0;
    out->linkField = 0;
}

/* Walks the existing file's chain by structure to its last IFD and
 * remembers that IFD's next-IFD field.  The chain must end with a next-IFD
 * offset of 0: a chain that leaves the file, loops back, or is cut by an
 * unreadable IFD is refused rather than cut short by the new page. */
FilterResult findLastIfd(OutputFile* out, int32_t length)
{
    IfdCursor cursor;
    memset(&cursor, 0, sizeof cursor);
    if (readTiffHeader(out->file, &cursor) != 1)
        return FLT_READ_FAILED;
    int32_t step;
    while ((step = stepToNextIfd(out->file, &cursor, length)) == 1) {
    }
    if (step != 0)
        return FLT_INVALID_FILE;
    const uint64_t field = (uint64_t)(uint32_t)cursor.ifdOffset + 2 +
                           12ull * (uint16_t)cursor.entryCount;
    FileReader reader;
    attachFileReader(&reader, out->file, (uint32_t)length, 0, cursor.byteOrder);
    uint32_t next = 0;
    if (field + 4 > (uint64_t)(uint32_t)length ||
        readU32At(&reader, (uint32_t)field, &next) != FLT_OK || next != 0)
        return FLT_INVALID_FILE;
    out->newFile = 0;
    out->byteOrder = cursor.byteOrder;
    out->oldLength = (uint32_t)length;
    out->pageStart = (uint32_t)length + ((uint32_t)length & 1);
    out->linkField = (uint32_t)field;
    if (out->pageStart >= SAVE_MAX_FILE_BYTES)
        return FLT_WRITE_FAILED;
    return FLT_OK;
}

}  // namespace

FilterResult openOutputFile(OutputFile* out, const char* fileName, int32_t append)
{
    out->file = -1;
    startNewFile(out);
    if (!fileName || !fileName[0])
        return FLT_NO_FILE_NAME;
    if (!append) {
        out->file = hostOpen(fileName, kOpenRecreate, HOST_PERM_WRITE);
        return out->file < 0 ? FLT_CREATE_FAILED : FLT_OK;
    }
    out->file = hostOpen(fileName, kOpenUpdate, HOST_PERM_WRITE);
    if (out->file < 0) {
        /* A file that exists but cannot be updated is refused, never
         * recreated; only a missing file is created (without truncation,
         * so that a file appearing meanwhile is not cut either). */
        const int32_t probe = hostOpen(fileName, kOpenRead, HOST_PERM_READ);
        if (probe >= 0) {
            hostClose(probe);
            return FLT_CREATE_FAILED;
        }
        out->file = hostOpen(fileName, kOpenCreate, HOST_PERM_WRITE);
        if (out->file < 0)
            return FLT_CREATE_FAILED;
        if (hostSeek(out->file, 0, 2) != 0) {
            closeOutputFile(out);
            return FLT_CREATE_FAILED;
        }
        return FLT_OK;
    }
    const int32_t length = hostSeek(out->file, 0, 2);
    if (length == 0)
        return FLT_OK;  /* an empty file takes the page as its first */
    FilterResult result = length < 0 ? FLT_SEEK_FAILED : findLastIfd(out, length);
    if (result != FLT_OK)
        closeOutputFile(out);
    return result;
}

FilterResult positionForPage(OutputFile* out)
{
    FilterResult result = seekTo(out->file, out->newFile ? 0 : out->oldLength);
    if (result == FLT_OK && out->pageStart != out->oldLength && !out->newFile) {
        const uint8_t pad = 0;
        result = writeAll(out->file, &pad, 1);
    }
    return result;
}

FilterResult linkNewPage(const OutputFile* out, uint32_t ifdOffset)
{
    if (out->newFile)
        return FLT_OK;
    uint8_t link[4];
    if (out->byteOrder == 'M') {
        link[0] = (uint8_t)(ifdOffset >> 24); link[1] = (uint8_t)(ifdOffset >> 16);
        link[2] = (uint8_t)(ifdOffset >> 8); link[3] = (uint8_t)ifdOffset;
    } else {
        link[0] = (uint8_t)ifdOffset; link[1] = (uint8_t)(ifdOffset >> 8);
        link[2] = (uint8_t)(ifdOffset >> 16); link[3] = (uint8_t)(ifdOffset >> 24);
    }
    FilterResult result = seekTo(out->file, out->linkField);
    if (result == FLT_OK)
        result = writeAll(out->file, link, 4);
    if (result == FLT_WRITE_FAILED && seekTo(out->file, out->linkField) == FLT_OK) {
        /* Part of the link may have reached the file: the old chain's end
         * (next-IFD offset 0) is put back. */
        const uint8_t end[4] = {0, 0, 0, 0};
        writeAll(out->file, end, 4);
    }
    return result;
}

void closeOutputFile(OutputFile* out)
{
    if (out->file >= 0)
        hostClose(out->file);
    out->file = -1;
}
