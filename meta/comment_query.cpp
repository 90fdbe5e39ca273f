/* fltComment: one comment item of a page - a text tag of its IFD, or a
 * field of its EXIF or GPS sub-IFD - as stored in the file.  The page is
 * reached by its IFD's structure alone; nothing is decoded. */
#include <string.h>

#include "meta/comment_slots.h"
#include "meta/filter_formats.h"
#include "meta/raw_entry.h"
#include "reader/file_reader.h"
#include "reader/page_walk.h"
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"
#include "vxhost.h"

/* Bytes of an IFD of `entryCount` entries: count, entries, next-IFD link. */
static uint64_t ifdBytes(uint32_t entryCount)
{
    return IFD_COUNT_BYTES + (uint64_t)IFD_ENTRY_BYTES * entryCount + IFD_LINK_BYTES;
}

static int32_t rangesOverlap(uint64_t firstStart, uint64_t firstBytes, uint64_t secondStart,
                             uint64_t secondBytes)
{
    return firstStart < secondStart + secondBytes && secondStart < firstStart + firstBytes;
}

/* Where the slot's tag is to be looked for: the page's IFD, or the EXIF or
 * GPS sub-IFD its pointer entry names.  1 with ifdOffset and entryCount
 * set; 0 when the sub-IFD is absent or its pointer is not a LONG;
 * FLT_READ_FAILED when the pointer leads outside the file; FLT_INVALID_FILE
 * when the sub-IFD lies over the page's own IFD (a pointer back into it
 * would answer with the page's entries read as sub-IFD fields). */
static FilterResult findSlotIfd(FileReader* reader, const IfdCursor* page, const CommentSlot* slot,
                                uint32_t* ifdOffset, uint32_t* entryCount)
{
    *ifdOffset = (uint32_t)page->ifdOffset;
    *entryCount = (uint16_t)page->entryCount;
    if (slot->ifd == COMMENT_IN_PAGE)
        return 1;

    RawEntry pointer;
    uint16_t pointerTag = slot->ifd == COMMENT_IN_EXIF ? TAG_EXIF_IFD : TAG_GPS_IFD;
    FilterResult result = findRawEntry(reader, *ifdOffset, *entryCount, pointerTag, &pointer);
    if (result != 1)
        return result;
    if (pointer.type != TIFF_LONG)
        return 0;

    uint32_t subIfd = rawEntryOffset(reader, &pointer);
    uint16_t subCount = 0;
    result = readU16At(reader, subIfd, &subCount);
    if (result != FLT_OK)
        return result;
    if (rangesOverlap(subIfd, ifdBytes(subCount), *ifdOffset, ifdBytes(*entryCount)))
        return FLT_INVALID_FILE;
    *ifdOffset = subIfd;
    *entryCount = subCount;
    return 1;
}

static int32_t typeSuitsKind(uint16_t type, uint8_t kind)
{
    switch (kind) {
    case COMMENT_TEXT:
        return type == TIFF_BYTE || type == TIFF_ASCII || type == TIFF_UNDEFINED;
    case COMMENT_RATIONAL:
        return type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
    default:
        return type == TIFF_SHORT;
    }
}

/* The item's size as reported to the host. */
static uint64_t itemBytes(const RawEntry* entry, uint8_t kind)
{
    switch (kind) {
    case COMMENT_TEXT:
        return entry->count;
    case COMMENT_RATIONAL:
        return 8u * (uint64_t)entry->count;
    default:
        return 2;
    }
}

/* Hands over the item.  The value's whole extent, as its field type lays
 * it out, is checked against the file before the size is reported or a
 * byte is delivered: a host sizes its buffer from the size.  A SHORT item
 * is its first value, in host order, wherever the entry keeps it. */
static FilterResult deliverItem(FileReader* reader, const RawEntry* entry, uint8_t kind,
                                CommentRequest* request)
{
    uint64_t stored = (uint64_t)entry->count * fieldTypeBytes(entry->type);
    if (!rawValueInsideFile(reader, entry, stored))
        return FLT_READ_FAILED;
    uint64_t size = itemBytes(entry, kind);
    /* A size the result cannot carry belongs to a value of another type
     * than the kind's, larger than any file: refused like one outside it. */
    if (size > INT32_MAX)
        return FLT_READ_FAILED;
    if (request->buffer == nullptr)
        return (FilterResult)size;
    if (!typeSuitsKind(entry->type, kind))
        return FLT_BAD_FIELD_TYPE;

    uint32_t wanted = request->bufferSize < size ? request->bufferSize : (uint32_t)size;
    if (kind != COMMENT_SHORT) {
        FilterResult result = readRawValue(reader, entry, size, request->buffer, wanted);
        return result == FLT_OK ? (FilterResult)size : result;
    }
    uint8_t first[2] = {0, 0};
    if (entry->count > 0) {
        FilterResult result = readRawValue(reader, entry, stored, first, 2);
        if (result != FLT_OK)
            return result;
    }
    uint16_t value = decodeU16(reader->byteOrder, first);
    uint8_t hostOrder[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    memcpy(request->buffer, hostOrder, wanted);
    return 2;
}

static FilterResult queryComment(int32_t file, const CommentSlot* slot, CommentRequest* request)
{
    PageWalk walk;
    if (pageWalkStart(&walk, file, 0) != 1)
        return 0;
    FilterResult result = pageWalkTo(&walk, request->options.pageNumber, WALK_STRUCTURE, nullptr);
    if (result != 1)
        return result;

    FileReader reader;
    attachFileReader(&reader, file, (uint32_t)walk.cursor.fileLength, 0, walk.cursor.byteOrder);
    uint32_t ifdOffset = 0, entryCount = 0;
    result = findSlotIfd(&reader, &walk.cursor, slot, &ifdOffset, &entryCount);
    if (result != 1)
        return result;
    RawEntry entry;
    result = findRawEntry(&reader, ifdOffset, entryCount, slot->tag, &entry);
    if (result != 1)
        return result;
    return deliverItem(&reader, &entry, slot->kind, request);
}

VXTIFF_API FilterResult VX_CALL fltComment(CommentRequest* request)
{
    if (request == nullptr)
        return FLT_BAD_REQUEST;
    const CommentSlot* slot = commentSlot(request->commentIndex);
    if (slot == nullptr)
        return FLT_BAD_REQUEST;
    if (!isFilterFormat(request->format))
        return 0;
    if (request->fileName == nullptr)
        return FLT_NO_FILE_NAME;
    int32_t file = hostOpen(request->fileName, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0)
        return FLT_OPEN_FAILED;
    FilterResult result = queryComment(file, slot, request);
    hostClose(file);
    return result;
}
