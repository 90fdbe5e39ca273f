/* Raw IFD entries: the one entry reader of the comment and tag queries. */
#include "meta/raw_entry.h"

#include <string.h>

// Seeks once, then reads entries in file order until the first match, so unsorted IFDs work and a
// later duplicate is ignored; found is written only when 1 is returned.
FilterResult findRawEntry(FileReader* reader, uint32_t ifdOffset, uint32_t entryCount, uint16_t tag,
                          RawEntry* found)
{
    // Keeps the 32-bit sum below from wrapping to the start of the file.
    if (ifdOffset > UINT32_MAX - IFD_COUNT_BYTES)
        return FLT_READ_FAILED;
    FilterResult result = seekReader(reader, ifdOffset + IFD_COUNT_BYTES);
    if (result != FLT_OK)
        return result;
    for (uint32_t i = 0; i < entryCount; ++i) {
        uint8_t raw[IFD_ENTRY_BYTES];
        result = readBytes(reader, raw, sizeof raw);
        if (result != FLT_OK)
            return result;
        if (decodeU16(reader->byteOrder, raw) != tag)
            continue;
        found->type = decodeU16(reader->byteOrder, raw + 2);
        found->count = decodeU32(reader->byteOrder, raw + 4);
        memcpy(found->field, raw + 8, IFD_VALUE_BYTES);
        return 1;
    }
    return 0;
}

uint32_t rawEntryOffset(const FileReader* reader, const RawEntry* entry)
{
    return decodeU32(reader->byteOrder, entry->field);
}

int32_t rawValueInsideFile(const FileReader* reader, const RawEntry* entry, uint64_t size)
{
    if (size <= IFD_VALUE_BYTES)
        return 1;
    // Must come before the cast below: a size of 2^32 + 8 would be cut to 8 and checked as a short
    // range.
    if (size > reader->fileLength)
        return 0;
    return fileRangeInside(reader, rawEntryOffset(reader, entry), (uint32_t)size);
}

FilterResult readRawValue(FileReader* reader, const RawEntry* entry, uint64_t size, void* buffer,
                          uint32_t count)
{
    if (count == 0)
        return FLT_OK;
    if (count > size)
        return FLT_READ_FAILED;
    // The full size, not count, tells where the value lies: for 2 bytes of a 24-byte value the
    // field holds an offset, not data.
    if (size <= IFD_VALUE_BYTES) {
        memcpy(buffer, entry->field, count);
        return FLT_OK;
    }
    return readBytesAt(reader, rawEntryOffset(reader, entry), buffer, count);
}
