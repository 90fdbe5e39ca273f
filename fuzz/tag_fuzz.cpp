/* fltGetTag on arbitrary bytes, the way a host asks: type and count first,
 * then the values into a buffer of the size those give.  The tags asked are
 * a few every page has and the tag numbers found where the first IFD's
 * entries would stand, on pages 1 and 2.  No call may write past the size
 * its type and count give. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_host_file.h"
#include "vxtiff.h"

namespace
{

const uint8_t kGuard = 0xA5;
const uint32_t kGuardBytes = 16;
const int kTagsFromInput = 24;

uint64_t valueBytes(uint16_t type, uint32_t count)
{
    static const uint8_t bytesByType[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? (uint64_t)bytesByType[type] * count : 0;
}

FilterResult askTag(const char* path, uint16_t tag, int32_t page, uint16_t* type, uint32_t* count,
                    void* data)
{
    static TagRequest request; /* large: keep it off the stack */
    memset(&request, 0, sizeof request);
    request.fileName = path;
    request.tag = tag;
    request.typeOut = type;
    request.countOut = count;
    request.data = data;
    request.options.pageNumber = page;
    request.format = FMT_TIFF;
    return fltGetTag(&request);
}

void checkTag(const char* path, uint16_t tag, int32_t page, size_t fileSize)
{
    uint16_t type = 0;
    uint32_t count = 0;
    FilterResult found = askTag(path, tag, page, &type, &count, nullptr);
    if (found != FLT_OK)
        return;
    uint64_t bytes = valueBytes(type, count);
    if (bytes > 4 && bytes > fileSize)
        abort(); /* a value the file cannot hold */
    std::vector<uint8_t> buffer((size_t)bytes + kGuardBytes, kGuard);
    uint16_t typeAgain = 0;
    uint32_t countAgain = 0;
    FilterResult result = askTag(path, tag, page, &typeAgain, &countAgain, buffer.data());
    if (result == FLT_OK && (typeAgain != type || countAgain != count))
        abort();
    for (size_t i = (size_t)bytes; i < buffer.size(); ++i)
        if (buffer[i] != kGuard)
            abort(); /* written past the value's size */
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = writeFuzzInput(data, size);
    if (!path)
        return 0;
    static const uint16_t kCommonTags[] = {256, 257, 258, 259, 262,   270,
                                           273, 279, 282, 320, 34665, 0};
    std::vector<uint16_t> tags(kCommonTags,
                               kCommonTags + sizeof kCommonTags / sizeof kCommonTags[0]);
    bool bigEndian = size >= 2 && data[0] == 'M';
    for (int i = 0; i < kTagsFromInput; ++i) {
        size_t at = 10 + 12 * (size_t)i; /* an IFD right after the header */
        if (at + 2 > size)
            break;
        tags.push_back(bigEndian ? (uint16_t)(data[at] << 8 | data[at + 1])
                                 : (uint16_t)(data[at + 1] << 8 | data[at]));
    }
    for (uint16_t tag : tags) {
        checkTag(path, tag, 1, size);
        checkTag(path, tag, 2, size);
    }
    requireNothingLive("fltGetTag");
    return 0;
}
