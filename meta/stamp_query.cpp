/* fltGetStamp: the stamp, a file's second page, loaded through the host's
 * own information and load calls.  The filter reads no file data here; it
 * only points the host's options record at page 2 for the two calls. */
#include <string.h>

#include "vxtiff.h"

#define STAMP_PAGE 2

static FilterResult requestStamp(StampRequest* request)
{
    ImageInfo info;
    memset(&info, 0, sizeof info); /* the host fills what it knows; the rest stays defined */
    FilterResult result = request->infoCallback(request->fileName, &info);
    /* A call that failed, or found no file it reads, is the answer: only a
     * chain read to its end without a second page means there is no stamp. */
    if (result <= 0)
        return result;
    if (info.pageNumber != STAMP_PAGE)
        return FLT_NO_STAMP;
    return request->loadCallback(request->fileName, request->target, 0, 1);
}

VXTIFF_API FilterResult VX_CALL fltGetStamp(StampRequest* request)
{
    if (request == nullptr || request->infoCallback == nullptr ||
        request->loadCallback == nullptr || request->optionsPointer == nullptr)
        return FLT_BAD_REQUEST;
    int32_t savedPage = request->optionsPointer->pageNumber;
    request->optionsPointer->pageNumber = STAMP_PAGE;
    FilterResult result = requestStamp(request);
    request->optionsPointer->pageNumber = savedPage;
    return result;
}
