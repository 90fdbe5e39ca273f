/* fltGetTag: the raw values of one tag of a page's IFD, in host byte order.
 * The page is reached by its IFD's structure alone, so a page the decoder
 * would refuse still answers. */
#include <string.h>

#include "meta/filter_formats.h"
#include "reader/file_reader.h"
#include "reader/page_walk.h"
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"
#include "vxhost.h"

typedef struct FoundEntry {
    uint16_t type;
    uint32_t count;
    uint8_t field[IFD_VALUE_BYTES]; /* the value field as it stands in the file */
} FoundEntry;

/* Looks for `tag` among the IFD's entries, read one by one: a truncated IFD
 * still answers for the entries before the cut.  1 found, 0 not there,
 * FLT_READ_FAILED / FLT_SEEK_FAILED when an entry cannot be read. */
static FilterResult findEntry(FileReader* reader, const IfdCursor* cursor, uint16_t tag,
                              FoundEntry* found)
{
    if (tag == 0)
        return 0;
    uint32_t entryCount = (uint16_t)cursor->entryCount;
    FilterResult result = seekReader(reader, (uint32_t)cursor->ifdOffset + IFD_COUNT_BYTES);
    if (result != FLT_OK)
        return result;
    for (uint32_t i = 0; i < entryCount; ++i) {
        uint8_t raw[IFD_ENTRY_BYTES];
        result = readBytes(reader, raw, sizeof raw);
        if (result != FLT_OK)
            return result;
        if (decodeU16(reader->byteOrder, raw) != tag)
            continue;
        found->type = decodeU16(reader->byteOrder, raw + 2);
        found->count = decodeU32(reader->byteOrder, raw + 4);
        memcpy(found->field, raw + 8, IFD_VALUE_BYTES);
        return 1;
    }
    return 0;
}

/* Hands over type, count and values.  The value's whole size is checked
 * against the file before anything is written to the host's fields: a host
 * sizes its buffer from the count, so a count the file cannot hold is
 * refused rather than reported. */
static FilterResult deliverEntry(FileReader* reader, const FoundEntry* found, TagRequest* request)
{
    uint64_t size = (uint64_t)found->count * fieldTypeBytes(found->type);
    uint32_t offset = decodeU32(reader->byteOrder, found->field);
    int32_t outOfLine = size > IFD_VALUE_BYTES;
    if (outOfLine &&
        (size > reader->fileLength || !fileRangeInside(reader, offset, (uint32_t)size)))
        return FLT_READ_FAILED;

    if (request->typeOut != nullptr)
        *request->typeOut = found->type;
    if (request->countOut != nullptr)
        *request->countOut = found->count;
    if (request->data == nullptr || size == 0)
        return 1;
    if (outOfLine) {
        FilterResult result = readBytesAt(reader, offset, request->data, (uint32_t)size);
        if (result != FLT_OK)
            return result;
    } else {
        memcpy(request->data, found->field, (size_t)size);
    }
    if (reader->byteOrder == 'M')
        swapValuesByType(request->data, found->type, (int32_t)found->count);
    return 1;
}

static FilterResult queryTag(int32_t file, TagRequest* request)
{
    PageWalk walk;
    /* 0 when the file is not TIFF; the host failing on the header is
     * reported as for any later read or seek. */
    FilterResult started = pageWalkStart(&walk, file, 0);
    if (started != 1)
        return started < 0 ? started : 0;
    FilterResult result = pageWalkTo(&walk, request->options.pageNumber, WALK_STRUCTURE, nullptr);
    if (result != 1)
        return result;

    FileReader reader;
    attachFileReader(&reader, file, (uint32_t)walk.cursor.fileLength, 0, walk.cursor.byteOrder);
    FoundEntry found;
    result = findEntry(&reader, &walk.cursor, request->tag, &found);
    if (result != 1)
        return result;
    return deliverEntry(&reader, &found, request);
}

VXTIFF_API FilterResult VX_CALL fltGetTag(TagRequest* request)
{
    if (request == nullptr)
        return FLT_BAD_REQUEST;
    if (!isFilterFormat(request->format))
        return 0;
    if (request->fileName == nullptr)
        return FLT_NO_FILE_NAME;
    int32_t file = hostOpen(request->fileName, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0)
        return FLT_OPEN_FAILED;
    FilterResult result = queryTag(file, request);
    hostClose(file);
    return result;
}
