/*
 * Turns offsets and counts into host seeks and reads, testing each range against the recorded file
 * length before the host is asked for data. Positioned reads test the range, seek, then pass
 * through readBytes, which continues from wherever the last seek or read left the shared handle.
 * The InFile variants make the same test first, so a bad range gives 0 instead of an error. Number
 * reads fetch raw bytes and assemble them by shifts, so the machine's own byte order does not
 * matter.
 */
#include "reader/file_reader.h"

#include "vxhost.h"

FilterResult openFileReader(FileReader* reader, int32_t file, char byteOrder)
{
    reader->file = file;
    // The length stays 0 until both seeks succeed, so after a failed open a read of one byte or
    // more is refused.
    reader->fileLength = 0;
    reader->position = 0;
    reader->byteOrder = byteOrder;
    uint32_t end = 0;
    if (!hostSeekTo(file, 0, HOST_SEEK_END, &end))
        return FLT_SEEK_FAILED;
    if (!hostSeekTo(file, 0, HOST_SEEK_START, nullptr))
        return FLT_SEEK_FAILED;
    reader->fileLength = end;
    return FLT_OK;
}

void attachFileReader(FileReader* reader, int32_t file, uint32_t fileLength, uint32_t position,
                      char byteOrder)
{
    reader->file = file;
    reader->fileLength = fileLength;
    // Only recorded: the handle itself is not moved. Unless it already stands at position, seek
    // before calling readBytes.
    reader->position = position;
    reader->byteOrder = byteOrder;
}

int32_t fileRangeInside(const FileReader* reader, uint32_t offset, uint32_t count)
{
    /* offset + count <= fileLength, written so that it cannot wrap */
    if (offset > reader->fileLength)
        return 0;
    // With a length of 100, offset 96 and count 4 pass (4 <= 4) and count 5 fails; offset 100
    // passes only with count 0.
    return count <= reader->fileLength - offset ? 1 : 0;
}

FilterResult seekReader(FileReader* reader, uint32_t offset)
{
    uint32_t at = 0;
    if (offset > reader->fileLength || !hostSeekTo(reader->file, offset, HOST_SEEK_START, &at) || at != offset)
        return FLT_SEEK_FAILED;
    reader->position = offset;
    return FLT_OK;
}

FilterResult readBytes(FileReader* reader, void* buffer, uint32_t count)
{
    if (!fileRangeInside(reader, reader->position, count))
        return FLT_READ_FAILED;
    if (count == 0)
        return FLT_OK;
    /* The host reads signed 32-bit counts: no caller asks for 2 GiB at
     * once, and one that did is refused rather than cut short. */
    if (count > (uint32_t)INT32_MAX)
        return FLT_READ_FAILED;
    int32_t got = hostRead(reader->file, buffer, (int32_t)count);
    if (got < 0)
        return FLT_READ_FAILED;
    // A short read still moves the position by what arrived, in step with the host handle: 6 bytes
    // of 10 advance it by 6 and return a failure.
    reader->position += (uint32_t)got;
    return (uint32_t)got == count ? FLT_OK : FLT_READ_FAILED;
}

FilterResult readBytesAt(FileReader* reader, uint32_t offset, void* buffer, uint32_t count)
{
    if (!fileRangeInside(reader, offset, count))
        return FLT_READ_FAILED;
    FilterResult result = seekReader(reader, offset);
    if (result != FLT_OK)
        return result;
    return readBytes(reader, buffer, count);
}

FilterResult readBytesInFile(FileReader* reader, uint32_t offset, void* buffer, uint32_t count)
{
    // readBytesAt repeats this test but would report FLT_READ_FAILED; testing here first keeps a
    // bad range apart as 0.
    if (!fileRangeInside(reader, offset, count))
        return 0;
    return readBytesAt(reader, offset, buffer, count);
}

FilterResult readU16InFile(FileReader* reader, uint32_t offset, uint16_t* value)
{
    if (!fileRangeInside(reader, offset, 2))
        return 0;
    return readU16At(reader, offset, value);
}

FilterResult readU32InFile(FileReader* reader, uint32_t offset, uint32_t* value)
{
    if (!fileRangeInside(reader, offset, 4))
        return 0;
    return readU32At(reader, offset, value);
}

int32_t isHostFailure(FilterResult result)
{
    return result == FLT_NO_MEMORY || result == FLT_READ_FAILED || result == FLT_SEEK_FAILED;
}

uint16_t decodeU16(char byteOrder, const uint8_t* bytes)
{
    // Bytes 01 02 give 258 for 'M' and 513 otherwise; any order other than 'M' is read as
    // little-endian.
    if (byteOrder == 'M')
        return (uint16_t)((bytes[0] << 8) | bytes[1]);
    return (uint16_t)(bytes[0] | (bytes[1] << 8));
}

uint32_t decodeU32(char byteOrder, const uint8_t* bytes)
{
    // Each byte is widened to unsigned before shifting, since a top byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    if (byteOrder == 'M')
        return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) |
               (uint32_t)bytes[3];
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
           ((uint32_t)bytes[3] << 24);
}

// On failure *value is left untouched, as in the other number reads, so callers must test the
// result first.
FilterResult readU16At(FileReader* reader, uint32_t offset, uint16_t* value)
{
    uint8_t bytes[2];
    FilterResult result = readBytesAt(reader, offset, bytes, 2);
    if (result != FLT_OK)
        return result;
    *value = decodeU16(reader->byteOrder, bytes);
    return FLT_OK;
}

FilterResult readU32At(FileReader* reader, uint32_t offset, uint32_t* value)
{
    uint8_t bytes[4];
    FilterResult result = readBytesAt(reader, offset, bytes, 4);
    if (result != FLT_OK)
        return result;
    *value = decodeU32(reader->byteOrder, bytes);
    return FLT_OK;
}

FilterResult readU16(FileReader* reader, uint16_t* value)
{
    uint8_t bytes[2];
    FilterResult result = readBytes(reader, bytes, 2);
    if (result != FLT_OK)
        return result;
    *value = decodeU16(reader->byteOrder, bytes);
    return FLT_OK;
}

FilterResult readU32(FileReader* reader, uint32_t* value)
{
    uint8_t bytes[4];
    FilterResult result = readBytes(reader, bytes, 4);
    if (result != FLT_OK)
        return result;
    *value = decodeU32(reader->byteOrder, bytes);
    return FLT_OK;
}
