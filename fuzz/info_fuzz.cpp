/* fltInfo on arbitrary bytes, for every page number a host might ask. */
#include <stdint.h>
#include <string.h>

#include "fuzz/fuzz_host_file.h"
#include "vxtiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = writeFuzzInput(data, size);
    if (!path) return 0;
    static const int32_t pages[] = {1, 3, 0x7FFFFFFF};
    static const uint32_t flags[] = {0, LOAD_KEEP_ORIENTATION};
    for (int32_t page : pages)
        for (uint32_t flag : flags) {
            int32_t handle = hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ);
            if (handle < 0) return 0;
            ImageInfo info;
            memset(&info, 0, sizeof info);
            InfoRequest request;
            memset(&request, 0, sizeof request);
            request.fileHandle = handle;
            request.info = &info;
            request.options.optionFlags = flag;
            request.options.pageNumber = page;
            FilterResult r = fltInfo(&request);
            hostClose(handle);
            if (r == FLT_OK && (info.pageNumber < 1 || info.pageNumber > page)) abort();
            requireNothingLive("fltInfo");
        }
    return 0;
}
