/* fltLoad on arbitrary bytes, driven by the host-side helper the way a host
 * drives it: fltInfo first, a target prepared from what it says.  Pages of
 * up to kMaxStoredPixels keep every row in the target's storage; larger
 * declared pages (up to the largest a TIFF page may declare) are loaded
 * into a target without storage, their batches checked and counted, so
 * that small files declaring huge pages are tried too.  The host's memory
 * limit is low: a file that makes the filter ask for more than it may have
 * fails with FLT_NO_MEMORY, and one that gets it anyway is a leak the
 * accounting finds.  Each input is loaded plainly, with
 * LOAD_KEEP_ORIENTATION, and with a clip rectangle; the low bit of its last
 * byte adds LOAD_INTO_TARGET to the loads into a target with storage (the
 * filter then stores the rows itself). */
#include <stdint.h>
#include <stdlib.h>

#include "fuzz/fuzz_host_file.h"
#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "vxtiff.h"

namespace
{

/* Pages up to this size keep their rows in the target's storage. */
const int64_t kMaxStoredPixels = 1 << 22;
/* The host's memory limit while fuzzing: far below the fuzzer's own, so
 * that a page the filter would need more for is refused, not a crash. */
const uint64_t kHostMemoryLimit = (uint64_t)256 << 20;
/* Bytes of rows a load without storage takes before its callback stops it:
 * a valid small file of a huge page (a blank fax page) is real work, not a
 * finding, and each input must stay within the fuzzer's time. */
const int64_t kMaxDeliveredBytes = (int64_t)64 << 20;

/* A large page's rows: checked against the batch contract, counted, and
 * the load stopped once kMaxDeliveredBytes have come. */
struct CountedRows {
    PageLoad* load;
    int64_t bytes;
};

int32_t VX_CALL countRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                          int32_t firstRow, int32_t rowCount, void* userData)
{
    (void)context;
    (void)rows;
    CountedRows* counted = (CountedRows*)userData;
    if (!tallyBatch(&counted->load->tally, bitmap, flags, firstRow, rowCount))
        return FLT_BAD_REQUEST;
    counted->bytes += (int64_t)rowCount * (bitmap->bytesPerLine > 0 ? bitmap->bytesPerLine : 1);
    return counted->bytes > kMaxDeliveredBytes ? FLT_BAD_REQUEST : 1;
}

void loadOnce(const char* path, uint32_t optionFlags, bool clip, bool intoTarget)
{
    static PageLoad load;
    CountedRows counted = {&load, 0};
    if (describePage(&load, linkedFilter(), path, 1, optionFlags) == FLT_OK &&
        load.info.width > 0 && load.info.height > 0) {
        const bool stored = (int64_t)load.info.width * load.info.height <= kMaxStoredPixels;
        if (prepareTarget(&load, stored ? TARGET_WITH_STORAGE : TARGET_WITHOUT_STORAGE) != FLT_OK) {
            releasePageLoad(&load);
            requireNothingLive("fltLoad");
            return;
        }
        if (stored && intoTarget)
            load.optionFlags |= LOAD_INTO_TARGET;
        if (stored)
            setRowReceiver(&load, storeRowsInTarget, &load);
        else
            setRowReceiver(&load, countRows, &counted);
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
    const uint64_t previousLimit = hostSetMemoryLimit(kHostMemoryLimit);
    const bool intoTarget = size > 0 && (data[size - 1] & 1);
    loadOnce(path, 0, false, intoTarget);
    loadOnce(path, LOAD_KEEP_ORIENTATION, false, intoTarget);
    loadOnce(path, LOAD_KEEP_SIGNED, true, intoTarget);
    hostSetMemoryLimit(previousLimit);
    return 0;
}
