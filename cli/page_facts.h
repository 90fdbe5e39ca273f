/* What the command learns of a page beyond the information record, the way
 * a host can: its tags through fltGetTag, its byte order from the file's
 * header.  Each fact may be unknown (-1 or 0): the command then writes what
 * the filter delivers as it is. */
#ifndef VXTIFF_CLI_PAGE_FACTS_H
#define VXTIFF_CLI_PAGE_FACTS_H

#include <stdint.h>

#include "hostside/filter_entries.h"

struct PageFacts {
    int32_t photometric = -1;   /* PhotometricInterpretation */
    int32_t extraSample = -1;   /* the first ExtraSamples value */
    int32_t samples = -1;       /* BitsPerSample values, one per sample */
    int32_t bitsPerSample = -1; /* the first of them */
    int32_t sampleFormat = -1;  /* the first SampleFormat value */
    int32_t compression = -1;
    char byteOrder = 0; /* 'I' or 'M' */
    bool tiff = false;  /* the file has a TIFF header and a readable first IFD */
};

/* Learns the facts of page `page` (the page reached, counted from 1) of
 * `fileName`; `format` is the file's format code (FMT_TIFF when fltInfo
 * gave none). */
PageFacts learnPageFacts(const FilterEntries* filter, const char* fileName, int32_t page,
                         int32_t format);

#endif
