/* fltGetStamp on arbitrary bytes, through host calls built on fltInfo and
 * fltLoad the way a host builds them: the options record they share must
 * hold its page number again afterwards, the load is asked only for a file
 * the information call found a page 2 in, and the query answers what the
 * host's load answered. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/fuzz_host_file.h"
#include "vxtiff.h"

namespace
{

/* Pages larger than this are not loaded (the load call answers 0): the
 * fuzzer's memory limit is not a finding. */
const int64_t kMaxPixels = 1 << 22;
const int32_t kPageBefore = 5;

FileOptions gOptions; /* the host's options record */
int32_t gPagesFound;  /* what the information call reported */
int32_t gLoadResult;
int gLoadCalls;

int32_t VX_CALL countRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                          int32_t firstRow, int32_t rowCount, void* userData)
{
    if (firstRow < 0 || rowCount < 1 || firstRow + rowCount > bitmap->height)
        abort();
    return 1;
}

int32_t VX_CALL hostInfo(const char* fileName, ImageInfo* info)
{
    int32_t handle = hostOpen(fileName, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0)
        return FLT_OPEN_FAILED;
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.info = info;
    request.options = gOptions;
    FilterResult result = fltInfo(&request);
    hostClose(handle);
    gPagesFound = info->pageNumber;
    return result;
}

int32_t VX_CALL hostLoad(const char* fileName, void* target, int32_t, int32_t)
{
    gLoadCalls += 1;
    if (gOptions.pageNumber != 2)
        abort();
    ImageInfo* info = (ImageInfo*)target;
    if (info->width <= 0 || info->height <= 0 || (int64_t)info->width * info->height > kMaxPixels)
        return gLoadResult = 0;
    BitmapDesc bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    hostInitBitmap(&bitmap, info->width, info->height, info->bitsPerPixel);
    bitmap.colorCount = info->bitsPerPixel <= 8 ? 256 : 0;
    bitmap.lowBit = bitmap.highBit = -1;
    static LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = fileName;
    request.target = &bitmap;
    request.callback = countRows;
    request.options = gOptions;
    request.viewWidth = info->width;
    request.viewHeight = info->height;
    gLoadResult = fltLoad(&request);
    if (bitmap.palette)
        hostFreePalette(bitmap.palette);
    return gLoadResult;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = writeFuzzInput(data, size);
    if (!path)
        return 0;
    /* The host's own information on page 2 sizes the target of its load. */
    ImageInfo pageTwo;
    memset(&pageTwo, 0, sizeof pageTwo);
    memset(&gOptions, 0, sizeof gOptions);
    gOptions.pageNumber = 2;
    hostInfo(path, &pageTwo);

    gOptions.pageNumber = kPageBefore;
    gPagesFound = 0;
    gLoadCalls = 0;
    gLoadResult = 0;
    static StampRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path;
    request.target = &pageTwo;
    request.infoCallback = hostInfo;
    request.optionsPointer = &gOptions;
    request.loadCallback = hostLoad;
    FilterResult result = fltGetStamp(&request);
    if (gOptions.pageNumber != kPageBefore)
        abort();
    if (gLoadCalls == 0 && result > 0)
        abort();
    if (gLoadCalls == 1 && (gPagesFound != 2 || result != gLoadResult))
        abort();
    if (gLoadCalls > 1)
        abort();
    requireNothingLive("fltGetStamp");
    return 0;
}
