/* Any tag of a page asked of the filter with fltGetTag, the way a host
 * does: type and count first (no data buffer), then the values into a
 * buffer of exactly the size they need.  The request carries no capacity,
 * so the host sizes the buffer from the first answer; it refuses a size no
 * value in the file can have rather than allocate it.
 *
 *   TagBytes bytes;
 *   if (queryTagBytes(filter, "scan.tif", 1, FMT_TIFF, 273, fileLength, &bytes) == 1)
 *       ... bytes.type, bytes.count, bytes.data (bytes.size bytes, host order) ...
 *   releaseTagBytes(&bytes); */
#ifndef VXTIFF_HOSTSIDE_TAG_BYTES_H
#define VXTIFF_HOSTSIDE_TAG_BYTES_H

#include <stdint.h>

#include "hostside/filter_entries.h"

typedef struct TagBytes {
    uint16_t type; /* TIFF field type */
    uint32_t count;
    uint8_t* data; /* size bytes, values in host order; null when size is 0 */
    uint32_t size;
} TagBytes;


/* One fltGetTag call: the request cleared, then filled with these fields. */
FilterResult askTag(const FilterEntries* filter, const char* fileName, int32_t page, int32_t format,
                    uint16_t tag, uint16_t* type, uint32_t* count, void* data);

/* 1 with `out` filled; 0 when the tag is absent (or the filter lacks
 * fltGetTag); FLT_READ_FAILED when count times value size exceeds
 * `sizeLimit` (a value cannot be larger than its file); FLT_INVALID_FILE
 * when the second answer's type or count differs from the first;
 * FLT_NO_MEMORY; or a negative result of fltGetTag.  `out` is cleared
 * first and owns nothing unless the result is 1. */
FilterResult queryTagBytes(const FilterEntries* filter, const char* fileName, int32_t page,
                           int32_t format, uint16_t tag, uint64_t sizeLimit, TagBytes* out);

/* Gives up the value buffer; the record may be used again. */
void releaseTagBytes(TagBytes* bytes);

#endif
