/*
 * Fetches one comment item by asking the filter twice with the same request, first without a
 * buffer for the size and then with one of exactly that size. The result moves to the caller, who
 * gives it back through releaseCommentBytes.
 */
#include "hostside/comment_bytes.h"

#include <stdlib.h>
#include <string.h>

static FilterResult askComment(const FilterEntries* filter, const char* fileName, int32_t page,
                               int32_t format, uint32_t slot, void* buffer, uint32_t bufferSize)
{
    CommentRequest request;
    CommentRequest* r = &request;
    memset(r, 0, sizeof *r);
    r->fileName = fileName;
    r->commentIndex = slot;
    r->buffer = buffer;
    r->bufferSize = bufferSize;
    r->options.pageNumber = page;
    r->format = format;
    return filter->comment(r);
}

FilterResult queryCommentBytes(const FilterEntries* filter, const char* fileName, int32_t page,
                               int32_t format, uint32_t slot, uint64_t sizeLimit, CommentBytes* out)
{
    memset(out, 0, sizeof *out);
    if (filter->comment == 0)
        return 0;
    FilterResult size = askComment(filter, fileName, page, format, slot, 0, 0);
    if (size <= 0)
        return size;
    // Checked before malloc, so a wild size from a damaged file costs no memory.
    if ((uint64_t)size > sizeLimit)
        return FLT_READ_FAILED;
    uint8_t* data = (uint8_t*)malloc((size_t)size);
    if (data == 0)
        return FLT_NO_MEMORY;
    FilterResult again = askComment(filter, fileName, page, format, slot, data, (uint32_t)size);
    // Any other answer, even 0 or a smaller size, means the bytes can't be relied on.
    if (again != size) {
        free(data);
        return again < 0 ? again : FLT_INVALID_FILE;
    }
    out->data = data;
    out->size = (uint32_t)size;
    return 1;
}

void releaseCommentBytes(CommentBytes* item)
{
    // Clearing the record makes a second release harmless.
    free(item->data);
    memset(item, 0, sizeof *item);
}
