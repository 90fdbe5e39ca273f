/*
 * Reads a tag by asking the filter twice through askTag: without a buffer for type and count, then
 * with a heap buffer sized from them. The buffer passes to the caller only when both answers
 * agree, and releaseTagBytes frees it.
 */
#include "hostside/tag_bytes.h"

#include <stdlib.h>
#include <string.h>

#include "reader/field_types.h"

// Calls getTag without testing it, so the caller must know that the filter has it.
FilterResult askTag(const FilterEntries* filter, const char* fileName, int32_t page, int32_t format,
                    uint16_t tag, uint16_t* type, uint32_t* count, void* data)
{
    TagRequest request;
    TagRequest* r = &request;
    memset(r, 0, sizeof *r);
    r->fileName = fileName;
    r->tag = tag;
    r->typeOut = type;
    r->countOut = count;
    r->data = data;
    r->options.pageNumber = page;
    r->format = format;
    return filter->getTag(r);
}

FilterResult queryTagBytes(const FilterEntries* filter, const char* fileName, int32_t page,
                           int32_t format, uint16_t tag, uint64_t sizeLimit, TagBytes* out)
{
    memset(out, 0, sizeof *out);
    if (filter->getTag == 0)
        return 0;
    uint16_t type = 0;
    uint32_t count = 0;
    FilterResult found = askTag(filter, fileName, page, format, tag, &type, &count, 0);
    if (found != 1)
        return found;
    // In 32 bits a count of 0x40000001 with 4-byte values would wrap to a size of 4.
    uint64_t size = (uint64_t)count * fieldTypeBytes(type);
    if (size > sizeLimit || size > UINT32_MAX)
        return FLT_READ_FAILED;
    out->type = type;
    out->count = count;
    if (size == 0)
        return 1;
    uint8_t* data = (uint8_t*)malloc((size_t)size);
    if (data == 0)
        return FLT_NO_MEMORY;
    uint16_t typeAgain = 0;
    uint32_t countAgain = 0;
    found = askTag(filter, fileName, page, format, tag, &typeAgain, &countAgain, data);
    if (found == 1 && (typeAgain != type || countAgain != count))
        found = FLT_INVALID_FILE;
    // The tag was present a moment ago, so a 0 now becomes FLT_INVALID_FILE instead of "absent".
    if (found != 1) {
        free(data);
        memset(out, 0, sizeof *out);
        return found == 0 ? FLT_INVALID_FILE : found;
    }
    out->data = data;
    out->size = (uint32_t)size;
    return 1;
}

void releaseTagBytes(TagBytes* bytes)
{
    free(bytes->data);
    memset(bytes, 0, sizeof *bytes);
}
