/* The entry points of a filter linked into the program (the shared library
 * on Linux).  Only programs that link VXTIFF32 include this header. */
#ifndef VXTIFF_HOSTSIDE_LINKED_FILTER_H
#define VXTIFF_HOSTSIDE_LINKED_FILTER_H

#include "hostside/filter_entries.h"

static inline const FilterEntries* linkedFilter(void)
{
    static const FilterEntries entries = {fltInfo, fltLoad, fltGetTag, fltComment};
    return &entries;
}

#endif
