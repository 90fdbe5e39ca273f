/* The filter's entry points as a host holds them: linked directly, or
 * looked up in VXTIFF32.DLL with GetProcAddress.  The helpers of this
 * folder call the filter only through such a record, so that one program
 * can drive either. */
#ifndef VXTIFF_HOSTSIDE_FILTER_ENTRIES_H
#define VXTIFF_HOSTSIDE_FILTER_ENTRIES_H

#include "vxtiff.h"

typedef FilterResult(VX_CALL* InfoEntryPoint)(InfoRequest* request);
typedef FilterResult(VX_CALL* LoadEntryPoint)(LoadRequest* request);
typedef FilterResult(VX_CALL* TagEntryPoint)(TagRequest* request);
typedef FilterResult(VX_CALL* CommentEntryPoint)(CommentRequest* request);

typedef struct FilterEntries {
    InfoEntryPoint info;
    LoadEntryPoint load;
    TagEntryPoint getTag;      /* may be null: tags are then not known */
    CommentEntryPoint comment; /* may be null: no comment items */
} FilterEntries;

#endif
