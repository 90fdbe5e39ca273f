/* fltComment on arbitrary bytes, for every comment slot: the size query,
 * a buffer smaller than most items and a roomy one, on page 1 (and a slot
 * in four on page 2).  No call may write past the buffer size it was
 * given, and a size query and a query with a buffer must agree on the
 * size. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/fuzz_host_file.h"
#include "vxtiff.h"

namespace
{

const uint32_t kSmallBuffer = 3;
const uint32_t kLargeBuffer = 64;
const uint32_t kGuardBytes = 16;
const uint8_t kGuard = 0xA5;

FilterResult askComment(const char* path, uint32_t index, int32_t page, uint8_t* buffer,
                        uint32_t bufferSize)
{
    static CommentRequest request; /* large: keep it off the stack */
    memset(&request, 0, sizeof request);
    request.fileName = path;
    request.commentIndex = index;
    request.buffer = buffer;
    request.bufferSize = bufferSize;
    request.options.pageNumber = page;
    request.format = FMT_TIFF;
    return fltComment(&request);
}

void checkSlot(const char* path, uint32_t index, int32_t page, bool smallBuffer)
{
    FilterResult size = askComment(path, index, page, nullptr, 0);
    bool unused =
        (index >= COMMENT_FIRST_UNUSED && index <= COMMENT_LAST_UNUSED) || index > COMMENT_LAST;
    if (unused != (size == FLT_BAD_REQUEST))
        abort();
    uint32_t capacity = smallBuffer ? kSmallBuffer : kLargeBuffer;
    uint8_t buffer[kLargeBuffer + kGuardBytes];
    memset(buffer, kGuard, sizeof buffer);
    FilterResult result = askComment(path, index, page, buffer, capacity);
    for (uint32_t i = capacity; i < sizeof buffer; ++i)
        if (buffer[i] != kGuard)
            abort(); /* written past the buffer's size */
    if (result > 0 && result != size)
        abort();
    if (result == 0 && size != 0)
        abort(); /* found with a buffer is found without */
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = writeFuzzInput(data, size);
    if (!path)
        return 0;
    for (uint32_t index = 0; index <= COMMENT_LAST + 1; ++index) {
        checkSlot(path, index, 1, index % 2 == 0);
        /* Page 2 reads the same code; a slot in four there keeps the
         * harness as fast as the others. */
        if (index % 4 == 0)
            checkSlot(path, index, 2, index % 8 != 0);
    }
    requireNothingLive("fltComment");
    return 0;
}
