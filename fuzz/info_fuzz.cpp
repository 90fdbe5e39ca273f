/* fltInfo on arbitrary bytes, for every page number a host might ask, and
 * the host-side raw IFD walk over the same bytes: every page, every entry,
 * bounded whatever the chain does. */
#include <stdint.h>
#include <stdlib.h>

#include "frame/limits.h"
#include "fuzz/fuzz_host_file.h"
#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "hostside/raw_ifd.h"
#include "vxtiff.h"

/* The host's memory limit while fuzzing, as for loads. */
static const uint64_t kHostMemoryLimit = (uint64_t)256 << 20;

static void walkRawChain(const char* path)
{
    int32_t handle = hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0)
        return;
    RawIfdWalk walk;
    if (rawIfdStart(&walk, handle) == 1) {
        FilterResult stepped;
        do {
            RawIfdEntry entry;
            uint32_t value;
            uint16_t tags[64];
            int32_t count;
            rawIfdTagNumbers(&walk, tags, 64, &count);
            for (int32_t i = 0; i < walk.entryCount; i++)
                if (rawIfdEntryAt(&walk, i, &entry) == 1)
                    rawIfdFirstValue(&walk, &entry, &value);
        } while ((stepped = rawIfdNext(&walk)) == 1);
        /* The chain's end always has a reason, and the walk its bound. */
        if ((stepped == 0 && walk.stop == RAW_STOP_NONE) || walk.page > IFD_MAX_PAGES)
            abort();
    }
    hostClose(handle);
    requireNothingLive("raw IFD walk");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = writeFuzzInput(data, size);
    if (!path)
        return 0;
    /* fltInfo never needs page-sized memory: under a low host limit a
     * page that makes it ask for that is refused, and the harness sees it. */
    const uint64_t previousLimit = hostSetMemoryLimit(kHostMemoryLimit);
    static const int32_t pages[] = {1, 3, 0x7FFFFFFF};
    static const uint32_t flags[] = {0, LOAD_KEEP_ORIENTATION};
    static PageLoad load;
    for (int32_t page : pages)
        for (uint32_t flag : flags) {
            FilterResult r = describePage(&load, linkedFilter(), path, page, flag);
            if (r == FLT_OK && (load.info.pageNumber < 1 || load.info.pageNumber > page))
                abort();
            releasePageLoad(&load);
            requireNothingLive("fltInfo");
        }
    walkRawChain(path);
    hostSetMemoryLimit(previousLimit);
    return 0;
}
