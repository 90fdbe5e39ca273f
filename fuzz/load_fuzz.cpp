/* fltLoad on arbitrary bytes, the target prepared the way a host prepares
 * it from fltInfo; each input is loaded plainly, with
 * LOAD_KEEP_ORIENTATION, and with a clip rectangle. */
#include <stdint.h>
#include <string.h>

#include "fuzz/fuzz_host_file.h"
#include "vxtiff.h"

namespace {

/* Pages larger than this are skipped: the rotation and plane bitmaps hold
 * the whole image, and the fuzzer's memory limit is not a finding. */
const int64_t kMaxPixels = 1 << 22;

struct Sink {
    uint64_t checksum;
    int32_t rowsSeen;
};

int32_t VX_CALL consumeRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                            int32_t firstRow, int32_t rowCount, void* userData) {
    Sink* sink = static_cast<Sink*>(userData);
    if (context != sink || firstRow < 0 || rowCount < 1 || firstRow + rowCount > bitmap->height)
        abort();  /* the batch contract of the row callback */
    const uint8_t* p = rows;
    for (int32_t r = 0; r < rowCount; r++) {
        size_t bytes;
        if (flags & ROWS_RUNS) {
            uint32_t count;
            memcpy(&count, p, 4);
            bytes = 4 + 2 * (size_t)count;
        } else {
            bytes = (size_t)bitmap->bytesPerLine;
        }
        for (size_t i = 0; i < bytes; i++) sink->checksum = sink->checksum * 31 + p[i];
        p += bytes;
    }
    sink->rowsSeen += rowCount;
    return 1;
}

void loadOnce(const char* path, uint32_t optionFlags, bool clip) {
    int32_t handle = hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0) return;
    ImageInfo info;
    memset(&info, 0, sizeof info);
    InfoRequest infoRequest;
    memset(&infoRequest, 0, sizeof infoRequest);
    infoRequest.fileHandle = handle;
    infoRequest.info = &info;
    infoRequest.options.optionFlags = optionFlags;
    infoRequest.options.pageNumber = 1;
    FilterResult r = fltInfo(&infoRequest);
    hostClose(handle);
    if (r != FLT_OK || info.width <= 0 || info.height <= 0 ||
        (int64_t)info.width * info.height > kMaxPixels)
        return;

    BitmapDesc target;
    memset(&target, 0, sizeof target);
    hostInitBitmap(&target, info.width, info.height, info.bitsPerPixel);
    target.colorCount = info.bitsPerPixel <= 8 ? 256 : 0;
    target.lowBit = target.highBit = -1;

    Sink sink = {0, 0};
    static LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path;
    request.target = &target;
    request.callback = consumeRows;
    request.userData = &sink;
    request.callbackContext = &sink;
    request.options.optionFlags = optionFlags;
    request.options.pageNumber = 1;
    if (clip) {
        request.clipEnabled = 1;
        request.clipLeft = info.width / 4;
        request.clipTop = info.height / 4;
        request.clipWidth = info.width / 2 + 1;
        request.clipHeight = info.height / 2 + 1;
    }
    request.viewWidth = info.width;
    request.viewHeight = info.height;
    fltLoad(&request);
    if (target.palette) hostFreePalette(target.palette);
    requireNothingLive("fltLoad");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = writeFuzzInput(data, size);
    if (!path) return 0;
    loadOnce(path, 0, false);
    loadOnce(path, LOAD_KEEP_ORIENTATION, false);
    loadOnce(path, LOAD_KEEP_SIGNED, true);
    return 0;
}
