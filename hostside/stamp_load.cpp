/* The host's side of a stamp query: its information and load calls. */
#include "hostside/stamp_load.h"

#include <string.h>

/* The stamp query running on this thread: the information call gets no
 * pointer of the host's own. */
static thread_local StampLoad* activeStamp = nullptr;

// Describes the page the options record names at the time of the call, so a page number the filter
// changed there takes effect.
static int32_t VX_CALL stampInfoCall(const char* fileName, ImageInfo* info)
{
    StampLoad* stamp = activeStamp;
    if (stamp == nullptr || info == nullptr)
        return FLT_BAD_REQUEST;
    stamp->infoCalls += 1;
    // describePage clears the record, which would lose the handles and storage of an earlier call.
    // On the first call the record is still all zero from loadStamp.
    releasePageLoad(&stamp->load);
    FilterResult result = describePage(&stamp->load, stamp->filter, fileName,
                                       stamp->options.pageNumber, stamp->options.optionFlags);
    // The record is copied on failure too; the result tells whether it counts.
    memcpy(info, &stamp->load.info, sizeof *info);
    return result;
}

static int32_t VX_CALL stampLoadCall(const char* fileName, void* target, int32_t reserved,
                                     int32_t one)
{
    StampLoad* stamp = (StampLoad*)target;
    // The target must be the query running on this thread, the one stampInfoCall described the
    // page into.
    if (stamp == nullptr || stamp != activeStamp)
        return FLT_BAD_REQUEST;
    stamp->loadCalls += 1;
    FilterResult result = prepareTarget(&stamp->load, TARGET_WITH_STORAGE);
    // Whatever was prepared stays in the load until releaseStampLoad.
    if (result != FLT_OK)
        return result;
    setRowReceiver(&stamp->load, storeRowsInTarget, &stamp->load);
    return runLoad(&stamp->load);
}

FilterResult loadStamp(StampLoad* stamp, const FilterEntries* filter, StampEntryPoint getStamp,
                       const char* fileName, uint32_t optionFlags)
{
    memset(stamp, 0, sizeof *stamp);
    stamp->filter = filter;
    stamp->options.optionFlags = optionFlags;
    stamp->options.pageNumber = 1;
    StampRequest* request = &stamp->request;
    request->fileName = fileName;
    request->target = stamp;
    request->infoCallback = stampInfoCall;
    request->optionsPointer = &stamp->options;
    request->loadCallback = stampLoadCall;
    // The outer query is put back afterwards, so a query started inside another on the same thread
    // leaves that one working.
    StampLoad* outer = activeStamp;
    activeStamp = stamp;
    FilterResult result = getStamp(request);
    activeStamp = outer;
    return result;
}

void releaseStampLoad(StampLoad* stamp)
{
    releasePageLoad(&stamp->load);
}
