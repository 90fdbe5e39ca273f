/* Opening the output file of a save: create, or walk an existing file to
 * its last IFD for an append. */
#include "save/output_file.h"

#include <string.h>

#include "frame/limits.h"
#include "reader/file_reader.h"
#include "reader/page_walk.h"
#include "save/file_output.h"

namespace
{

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

/* The walk stopped at an IFD in the file's last bytes (readers stop before
 * it, as it has little room for values): when it is whole and ends the
 * chain it is still a page, and the last one. */
int32_t tailIfdEndsChain(FileReader* reader, const PageWalk* walk, uint32_t* lastField)
{
    uint32_t tail = 0, next = 0;
    uint16_t entries = 0;
    if (readU32At(reader, nextIfdLink(&walk->cursor), &tail) != FLT_OK || tail < 8 ||
        readU16At(reader, tail, &entries) != FLT_OK)
        return 0;
    IfdCursor last = walk->cursor;
    last.ifdOffset = tail;
    last.entryCount = (int16_t)entries;
    const uint32_t field = nextIfdLink(&last);
    if (readU32At(reader, field, &next) != FLT_OK || next != 0)
        return 0;
    *lastField = field;
    return 1;
}

/* FLT_OK when the 4 bytes at `field`, the last IFD's link, lie in no other
 * IFD of the chain; FLT_INVALID_FILE when they do: in IFDs laid over one
 * another the new page's link would also rewrite another page's entries or
 * link, and cut the chain.  A host failure while walking is returned. */
FilterResult linkFieldOwnedByLast(int32_t file, uint32_t field)
{
    PageWalk walk;
    FilterResult result = pageWalkStart(&walk, file, 0);
    if (result != FLT_OK)
        return result == 0 ? FLT_READ_FAILED : result;
    do {
        const uint64_t start = walk.cursor.ifdOffset;
        const uint64_t end = (uint64_t)nextIfdLink(&walk.cursor) + 4;
        if (nextIfdLink(&walk.cursor) != field && field < end && (uint64_t)field + 4 > start)
            return FLT_INVALID_FILE;
    } while ((result = pageWalkStep(&walk)) == FLT_OK);
    return result < 0 ? result : FLT_OK;
}

/* Walks the existing file's chain by structure to its last IFD (a page of
 * any kind counts, decodable or not) and remembers that IFD's next-IFD
 * field.  A chain that leaves the file, loops back or cannot be read is
 * refused rather than cut short by the new page. */
FilterResult findLastIfd(OutputFile* out, uint32_t length)
{
    PageWalk walk;
    FilterResult result = pageWalkStart(&walk, out->file, 0);
    if (result == 0)
        return FLT_READ_FAILED;
    if (result != FLT_OK)
        return result;
    FilterResult stepped;
    while ((stepped = pageWalkStep(&walk)) == FLT_OK) {
    }
    if (stepped < 0)
        return stepped; /* the host failed to read the chain: no end of it */
    FileReader reader;
    attachFileReader(&reader, out->file, length, 0, walk.cursor.byteOrder);
    uint64_t field = nextIfdLink(&walk.cursor);
    if (walk.stop == WALK_OUTSIDE_FILE) {
        uint32_t tailField = 0;
        if (!tailIfdEndsChain(&reader, &walk, &tailField))
            return FLT_INVALID_FILE;
        field = tailField;
    } else if (walk.stop != WALK_END_OF_CHAIN) {
        return FLT_INVALID_FILE;
    }
    if (field + 4 > (uint64_t)length)
        return FLT_INVALID_FILE;
    result = linkFieldOwnedByLast(out->file, (uint32_t)field);
    if (result != FLT_OK)
        return result;
    out->newFile = 0;
    out->byteOrder = walk.cursor.byteOrder;
    out->oldLength = length;
    /* A file of 4 GiB - 1 bytes has no even offset left: the page would
     * start at the largest size a save writes, which the open refuses. */
    out->pageStart = length == UINT32_MAX ? UINT32_MAX : length + (length & 1);
    out->linkField = (uint32_t)field;
    return FLT_OK;
}

} // namespace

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
        uint32_t end = 0;
        if (!hostSeekTo(out->file, 0, HOST_SEEK_END, &end) || end != 0) {
            closeOutputFile(out);
            return FLT_CREATE_FAILED;
        }
        return FLT_OK;
    }
    uint32_t length = 0;
    const int32_t sought = hostSeekTo(out->file, 0, HOST_SEEK_END, &length);
    if (sought && length == 0)
        return FLT_OK; /* an empty file takes the page as its first */
    FilterResult result = !sought ? FLT_SEEK_FAILED : findLastIfd(out, length);
    if (result == FLT_OK && out->pageStart >= SAVE_MAX_FILE_BYTES)
        result = FLT_WRITE_FAILED;
    if (result != FLT_OK)
        closeOutputFile(out);
    return result;
}

FilterResult findChainEnd(OutputFile* out)
{
    uint32_t length = 0;
    if (!hostSeekTo(out->file, 0, HOST_SEEK_END, &length))
        return FLT_SEEK_FAILED;
    if (length == 0)
        return FLT_INVALID_FILE;
    return findLastIfd(out, length);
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
        link[0] = (uint8_t)(ifdOffset >> 24);
        link[1] = (uint8_t)(ifdOffset >> 16);
        link[2] = (uint8_t)(ifdOffset >> 8);
        link[3] = (uint8_t)ifdOffset;
    } else {
        link[0] = (uint8_t)ifdOffset;
        link[1] = (uint8_t)(ifdOffset >> 8);
        link[2] = (uint8_t)(ifdOffset >> 16);
        link[3] = (uint8_t)(ifdOffset >> 24);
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
