/* One tag of a page asked of the filter with fltGetTag, the way a host
 * does: type and count first (no data buffer), then the values into a
 * buffer of the size they need.  Integer types only (BYTE, SHORT, LONG and
 * their signed forms), which covers the tags a host reads to interpret
 * pixels (BitsPerSample, PhotometricInterpretation, ExtraSamples,
 * SampleFormat ...). */
#ifndef VXTIFF_HOSTSIDE_TAG_VALUES_H
#define VXTIFF_HOSTSIDE_TAG_VALUES_H

#include <stdint.h>

#include "hostside/filter_entries.h"

/* Values kept of one tag; a tag with more is not known (a pixel tag has at
 * most one value per sample). */
#define TAG_VALUES_MAX 16

typedef struct TagValues {
    uint16_t type; /* TIFF field type */
    uint32_t count;
    uint32_t values[TAG_VALUES_MAX]; /* as unsigned numbers (signed ones as their bits) */
} TagValues;

/* 1 with `out` filled; 0 when the tag is not known (absent, the filter
 * lacks fltGetTag or answers 0, not an integer type, more than
 * TAG_VALUES_MAX values); a negative result of fltGetTag. */
FilterResult queryTagValues(const FilterEntries* filter, const char* fileName, int32_t page,
                            int32_t format, uint16_t tag, TagValues* out);

#endif
