/* fltGetStamp on arbitrary bytes, through the host-side helper's
 * information and load calls (built on fltInfo and fltLoad the way a host
 * builds them): the options record must hold its page number again
 * afterwards, the load is asked at most once and only when the
 * information call found page 2, the row callback's contract holds, and
 * the query answers what the host's calls answered. */
#include <stdint.h>
#include <stdlib.h>

#include "fuzz/fuzz_host_file.h"
#include "hostside/linked_filter.h"
#include "hostside/stamp_load.h"
#include "vxtiff.h"

namespace
{

/* Pages larger than this are not loaded: the target holds the whole image,
 * and the fuzzer's memory limit is not a finding. */
const int64_t kMaxPixels = 1 << 22;

/* fltGetStamp behind a size check of the page the host would load. */
FilterResult VX_CALL boundedStamp(StampRequest* request)
{
    static PageLoad second;
    FilterResult described = describePage(&second, linkedFilter(), request->fileName, 2, 0);
    int64_t pixels = (int64_t)second.info.width * second.info.height;
    releasePageLoad(&second);
    if (described == FLT_OK && pixels > kMaxPixels)
        return FLT_NO_STAMP;
    return fltGetStamp(request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = writeFuzzInput(data, size);
    if (!path)
        return 0;
    static StampLoad stamp;
    FilterResult result = loadStamp(&stamp, linkedFilter(), boundedStamp, path, 0);
    if (stamp.options.pageNumber != 1 || stamp.loadCalls > 1 || stamp.load.tally.contractBroken)
        abort();
    if (stamp.loadCalls == 0 && result > 0)
        abort(); /* success without a load */
    if (stamp.loadCalls == 1 && stamp.load.info.pageNumber != 2)
        abort(); /* loaded though the file has no page 2 */
    releaseStampLoad(&stamp);
    requireNothingLive("fltGetStamp");
    return 0;
}
