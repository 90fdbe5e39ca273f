/* fltLoad on arbitrary bytes, driven by the host-side helper the way a host
 * drives it: fltInfo first, a target with storage prepared from what it
 * says, every row kept in that storage.  Each input is loaded plainly, with
 * LOAD_KEEP_ORIENTATION, and with a clip rectangle. */
#include <stdint.h>
#include <stdlib.h>

#include "fuzz/fuzz_host_file.h"
#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "vxtiff.h"

namespace
{

/* Pages larger than this are skipped: the target, rotation and plane
 * bitmaps hold the whole image, and the fuzzer's memory limit is not a
 * finding. */
const int64_t kMaxPixels = 1 << 22;

void loadOnce(const char* path, uint32_t optionFlags, bool clip)
{
    static PageLoad load;
    if (describePage(&load, linkedFilter(), path, 1, optionFlags) == FLT_OK &&
        load.info.width > 0 && load.info.height > 0 &&
        (int64_t)load.info.width * load.info.height <= kMaxPixels &&
        prepareTarget(&load, TARGET_WITH_STORAGE) == FLT_OK) {
        setRowReceiver(&load, storeRowsInTarget, &load);
        if (clip)
            setClip(&load, load.info.width / 4, load.info.height / 4, load.info.width / 2 + 1,
                    load.info.height / 2 + 1);
        runLoad(&load);
        if (load.tally.contractBroken)
            abort(); /* the batch contract of the row callback */
    }
    releasePageLoad(&load);
    requireNothingLive("fltLoad");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = writeFuzzInput(data, size);
    if (!path)
        return 0;
    loadOnce(path, 0, false);
    loadOnce(path, LOAD_KEEP_ORIENTATION, false);
    loadOnce(path, LOAD_KEEP_SIGNED, true);
    return 0;
}
