/* Checked writes and seeks of a save. */
#include "save/file_output.h"

FilterResult writeAll(int32_t file, const void* data, uint32_t count)
{
    const uint8_t* p = (const uint8_t*)data;
    while (count > 0) {
        /* The host takes signed 32-bit counts. */
        const int32_t piece = count > 0x40000000u ? 0x40000000 : (int32_t)count;
        if (hostWrite(file, p, piece) != piece)
            return FLT_WRITE_FAILED;
        p += piece;
        count -= (uint32_t)piece;
    }
    return FLT_OK;
}

FilterResult seekTo(int32_t file, uint32_t offset)
{
    uint32_t at = 0;
    if (!hostSeekTo(file, offset, HOST_SEEK_START, &at) || at != offset)
        return FLT_SEEK_FAILED;
    return FLT_OK;
}
