/* Reading one strip or tile through a fixed buffer, never past the strip's
 * byte count and never past the end of the file. */
#include <string.h>

#include "load/load_paths.h"

void stripInputInit(StripInput* input, int32_t file, uint32_t fileLength, uint8_t* buffer,
                    uint32_t capacity)
{
    memset(input, 0, sizeof *input);
    input->file = file;
    input->fileLength = fileLength;
    input->buffer = buffer;
    input->capacity = capacity;
    input->window = capacity;
}

void stripInputBegin(StripInput* input, uint32_t offset, uint32_t byteCount)
{
    input->start = 0;
    input->end = 0;
    input->clipped = 0;
    input->positioned = 0;
    input->window = input->capacity;
    if (offset >= input->fileLength) {
        input->nextOffset = input->fileLength;
        input->remaining = 0;
        input->clipped = byteCount != 0;
        return;
    }
    uint32_t inFile = input->fileLength - offset;
    if (byteCount > inFile) {
        byteCount = inFile;
        input->clipped = 1;
    }
    input->nextOffset = offset;
    input->remaining = byteCount;
}

void stripInputExpect(StripInput* input, uint64_t bytes)
{
    if (bytes < STRIP_INPUT_FIRST_READ)
        bytes = STRIP_INPUT_FIRST_READ;
    input->window = bytes < input->capacity ? (uint32_t)bytes : input->capacity;
}

/* Reads up to `want` (> 0) bytes of the strip at the read position into
 * dest: the bytes read, or a host failure.  Reads within a strip follow one
 * another, so only its first one seeks.  A read that falls short (the file
 * shrank, or a fault) ends the strip there: what arrived is used, the rest
 * counts as missing. */
static int32_t readStripBytes(StripInput* input, uint8_t* dest, uint32_t want)
{
    if (!input->positioned &&
        hostSeek(input->file, (int32_t)input->nextOffset, 0) != (int32_t)input->nextOffset)
        return FLT_SEEK_FAILED;
    input->positioned = 0;
    int32_t got = hostRead(input->file, dest, (int32_t)want);
    if (got <= 0)
        return FLT_READ_FAILED;
    input->positioned = 1;
    if ((uint32_t)got > want)
        got = (int32_t)want;
    input->nextOffset += (uint32_t)got;
    input->remaining -= (uint32_t)got;
    if ((uint32_t)got < want) {
        input->remaining = 0;
        input->clipped = 1;
    }
    return got;
}

int32_t stripInputFill(StripInput* input)
{
    uint32_t unread = input->end - input->start;
    if (unread && input->start)
        memmove(input->buffer, input->buffer + input->start, unread);
    input->start = 0;
    input->end = unread;
    uint32_t room = input->capacity - unread;
    uint32_t want = input->remaining < room ? input->remaining : room;
    if (want > input->window)
        want = input->window;
    if (want == 0)
        return (int32_t)unread;
    input->window = input->window > input->capacity / 2 ? input->capacity : input->window * 2;
    int32_t got = readStripBytes(input, input->buffer + unread, want);
    if (got < 0)
        return got;
    input->end += (uint32_t)got;
    return (int32_t)input->end;
}

int32_t stripInputRead(StripInput* input, uint8_t* dest, uint32_t count)
{
    if (count > 0x7FFFFFFFu)
        count = 0x7FFFFFFFu;
    uint32_t buffered = input->end - input->start;
    uint32_t placed = count < buffered ? count : buffered;
    memcpy(dest, input->buffer + input->start, placed);
    input->start += placed;
    uint32_t want = count - placed;
    if (want > input->remaining)
        want = input->remaining;
    if (want == 0)
        return (int32_t)placed;
    int32_t got = readStripBytes(input, dest + placed, want);
    if (got < 0)
        return got;
    return (int32_t)(placed + (uint32_t)got);
}

uint32_t stripInputSkip(StripInput* input, uint32_t count)
{
    uint32_t skipped = 0;
    uint32_t buffered = input->end - input->start;
    uint32_t take = count < buffered ? count : buffered;
    input->start += take;
    skipped += take;
    count -= take;
    take = count < input->remaining ? count : input->remaining;
    if (take)
        input->positioned = 0;
    input->nextOffset += take;
    input->remaining -= take;
    skipped += take;
    return skipped;
}

FilterResult stripInputBeginUnit(StripInput* input, const TiffPage* page, const LoadGeometry* g,
                                 int32_t stripRow, int32_t column, uint64_t decodedBytes)
{
    uint32_t offset = 0, byteCount = 0;
    FilterResult result = loadStripExtent(page, page->stripOffsets, page->stripByteCounts,
                                          loadUnitIndex(g, stripRow, column), &offset, &byteCount);
    if (result != FLT_OK)
        return result;
    if (page->stripCount == 1)
        byteCount = 0xFFFFFFFFu;  /* clipped to the file by stripInputBegin */
    stripInputBegin(input, offset, byteCount);
    stripInputExpect(input, decodedBytes);
    return FLT_OK;
}
