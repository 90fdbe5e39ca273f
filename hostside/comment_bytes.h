/* One comment item asked of the filter with fltComment, the way a host
 * does: the size first (no buffer), then the bytes into a buffer of that
 * size.  A size no item of the file can have is refused, not allocated.
 *
 *   CommentBytes item;
 *   if (queryCommentBytes(filter, "photo.tif", 1, FMT_TIFF, 34, fileLength, &item) == 1)
 *       ... item.data, item.size (as stored in the file) ...
 *   releaseCommentBytes(&item); */
#ifndef VXTIFF_HOSTSIDE_COMMENT_BYTES_H
#define VXTIFF_HOSTSIDE_COMMENT_BYTES_H

#include <stdint.h>

#include "hostside/filter_entries.h"

typedef struct CommentBytes {
    uint8_t* data; /* size bytes; null when size is 0 */
    uint32_t size;
} CommentBytes;

/* 1 with `out` filled; 0 when the item is absent (or the filter lacks
 * fltComment); FLT_READ_FAILED when the size exceeds `sizeLimit`;
 * FLT_INVALID_FILE when the second answer's size differs from the first;
 * FLT_NO_MEMORY; or a negative result of fltComment.  `out` is cleared
 * first and owns nothing unless the result is 1. */
FilterResult queryCommentBytes(const FilterEntries* filter, const char* fileName, int32_t page,
                               int32_t format, uint32_t slot, uint64_t sizeLimit,
                               CommentBytes* out);

void releaseCommentBytes(CommentBytes* item);

#endif
