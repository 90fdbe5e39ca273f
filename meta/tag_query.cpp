/* fltGetTag: the raw values of one tag of a page's IFD, in host byte order.
 * The page is reached by its IFD's structure alone, so a page the decoder
 * would refuse still answers. */
#include <string.h>

#include "meta/filter_formats.h"
#include "meta/raw_entry.h"
#include "reader/file_reader.h"
#include "reader/page_walk.h"
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"
#include "vxhost.h"

/* Hands over type, count and values.  The value's whole size is checked
 * against the file before anything is written to the host's fields: a host
 * sizes its buffer from the count, so a count the file cannot hold is
 * refused rather than reported. */
static FilterResult deliverEntry(FileReader* reader, const RawEntry* found, TagRequest* request)
{
    uint64_t size = (uint64_t)found->count * fieldTypeBytes(found->type);
    if (!rawValueInsideFile(reader, found, size))
        return FLT_READ_FAILED;

    if (request->typeOut != nullptr)
        *request->typeOut = found->type;
    if (request->countOut != nullptr)
        *request->countOut = found->count;
    if (request->data == nullptr || size == 0)
        return 1;
    FilterResult result = readRawValue(reader, found, size, request->data, (uint32_t)size);
    if (result != FLT_OK)
        return result;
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
    if (request->tag == 0)
        return 0; /* no tag number 0 in a page's IFD */
    RawEntry found;
    result = findRawEntry(&reader, (uint32_t)walk.cursor.ifdOffset,
                          (uint16_t)walk.cursor.entryCount, request->tag, &found);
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
