/* A host's stamp query: fltGetStamp with the information and load calls a
 * host gives it, built on the page load of page_load.h.
 *
 *   StampLoad* stamp = ...;                             (holds a PageLoad: not on a small stack)
 *   loadStamp(stamp, filter, fltGetStamp, "photo.tif", 0);
 *   ... stamp->load.target holds the stamp's rows, stamp->load.info describes it ...
 *   releaseStampLoad(stamp);
 *
 * The filter points the options record at page 2 and asks the information
 * call for that page; when the file has one it asks the load call, which
 * prepares a target with storage from that information and keeps every
 * row.  The calls take no user data but the load's target, so the query
 * running on a thread is found through a per-thread pointer. */
#ifndef VXTIFF_HOSTSIDE_STAMP_LOAD_H
#define VXTIFF_HOSTSIDE_STAMP_LOAD_H

#include <stdint.h>

#include "hostside/filter_entries.h"
#include "hostside/page_load.h"
#include "vxtiff.h"

typedef FilterResult(VX_CALL* StampEntryPoint)(StampRequest* request);

typedef struct StampLoad {
    PageLoad load;       /* the stamp page, described and loaded by the host's calls */
    FileOptions options; /* the record the filter points at page 2 */
    const FilterEntries* filter;
    int32_t infoCalls; /* how often the filter asked each call */
    int32_t loadCalls;
    StampRequest request;
} StampLoad;

/* Clears `stamp` and runs `getStamp` on `fileName` with LOAD_* `optionFlags`.
 * Its result: 1 with the stamp in stamp->load.target; FLT_NO_STAMP for a
 * file of one page; else the information or load call's failure, as the
 * filter passes it on.  The name's text must outlive the call. */
FilterResult loadStamp(StampLoad* stamp, const FilterEntries* filter, StampEntryPoint getStamp,
                       const char* fileName, uint32_t optionFlags);

/* The stamp's storage, palette handle and work row. */
void releaseStampLoad(StampLoad* stamp);

#endif
