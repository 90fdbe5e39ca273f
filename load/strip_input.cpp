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

/* Counts the bytes read ahead that belong to the strip as its own.  After
 * this either the strip has no bytes left to read or nothing is read
 * ahead, so the file stands at nextOffset.  Done as a fill, read or skip
 * goes on, so that the bytes appear as new ones (FillOrder 2 data is
 * reversed as it arrives). */
static void claimReadAhead(StripInput* input)
{
    uint32_t ahead = input->filled - input->end;
    uint32_t take = ahead < input->remaining ? ahead : input->remaining;
    input->end += take;
    input->nextOffset += take;
    input->remaining -= take;
    input->aheadUsed += take;
}

/* Reading ahead pays only while later strips take what was read: a strip
 * table that jumps back and forth could otherwise make every strip read a
 * whole buffer that the next one throws away.  Past this the strips are
 * read as if they lay apart. */
static int32_t readAheadPays(const StripInput* input)
{
    return input->aheadRead <= 2 * input->aheadUsed + input->capacity;
}

void stripInputBegin(StripInput* input, uint32_t offset, uint32_t byteCount)
{
    input->clipped = 0;
    input->window = input->capacity;
    if (offset >= input->fileLength) {
        input->start = input->end = input->filled = 0;
        input->positioned = 0;
        input->streaming = 0;
        input->nextOffset = input->fileLength;
        input->remaining = 0;
        input->clipped = byteCount != 0;
        return;
    }
    /* The last read stopped at readEnd; bytes from nextOffset up to it are
     * still in the buffer. */
    uint32_t ahead = input->filled - input->end;
    uint32_t readEnd = input->nextOffset + ahead;
    input->streaming =
        input->positioned && offset >= input->nextOffset && offset <= readEnd;
    if (input->streaming) {
        input->end += offset - input->nextOffset;
        input->start = input->end;
        if (input->end == input->filled)
            input->start = input->end = input->filled = 0;
    } else {
        input->start = input->end = input->filled = 0;
        input->positioned = 0;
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
 * dest, and up to `extra` more file bytes behind them (read ahead; the
 * caller keeps them within the file and the destination).  Returns the
 * bytes read, or a host failure.  Reads follow one another, so only the
 * first one after a jump seeks.  A read that falls short of `want` (the
 * file shrank, or a fault) ends the strip there: what arrived is used, the
 * rest counts as missing. */
static int32_t readStripBytes(StripInput* input, uint8_t* dest, uint32_t want, uint32_t extra)
{
    const uint32_t ask = want + extra;
    uint32_t at = 0;
    if (!input->positioned &&
        (!hostSeekTo(input->file, input->nextOffset, HOST_SEEK_START, &at) ||
         at != input->nextOffset))
        return FLT_SEEK_FAILED;
    input->positioned = 0;
    int32_t got = hostRead(input->file, dest, (int32_t)ask);
    if (got <= 0)
        return FLT_READ_FAILED;
    input->positioned = 1;
    if ((uint32_t)got > ask)
        got = (int32_t)ask;
    uint32_t ofStrip = (uint32_t)got < want ? (uint32_t)got : want;
    input->nextOffset += ofStrip;
    input->remaining -= ofStrip;
    if (ofStrip < want) {
        input->remaining = 0;
        input->clipped = 1;
    }
    return got;
}

int32_t stripInputFill(StripInput* input)
{
    claimReadAhead(input);
    /* A strip already whole in the buffer (small strips read together)
     * needs no room: the bytes stay where they are. */
    if (input->remaining == 0)
        return (int32_t)(input->end - input->start);
    uint32_t held = input->filled - input->start;
    if (held && input->start)
        memmove(input->buffer, input->buffer + input->start, held);
    input->end -= input->start;
    input->filled = held;
    input->start = 0;
    uint32_t room = input->capacity - held;
    uint32_t want = input->remaining < room ? input->remaining : room;
    uint32_t extra = 0;
    if (input->streaming) {
        /* Strips stored one after another: take what the buffer holds. */
        if (want == input->remaining && readAheadPays(input)) {
            uint32_t fileLeft = input->fileLength - input->nextOffset - want;
            extra = room - want < fileLeft ? room - want : fileLeft;
        }
    } else {
        if (want > input->window)
            want = input->window;
        if (want)
            input->window =
                input->window > input->capacity / 2 ? input->capacity : input->window * 2;
    }
    if (want == 0)
        return (int32_t)input->end;
    int32_t got = readStripBytes(input, input->buffer + input->end, want, extra);
    if (got < 0)
        return got;
    if ((uint32_t)got > want)
        input->aheadRead += (uint32_t)got - want;
    input->filled += (uint32_t)got;
    input->end += (uint32_t)got < want ? (uint32_t)got : want;
    return (int32_t)input->end;
}

int32_t stripInputRead(StripInput* input, uint8_t* dest, uint32_t count)
{
    if (count > 0x7FFFFFFFu)
        count = 0x7FFFFFFFu;
    uint32_t placed = 0;
    for (;;) {
        claimReadAhead(input);
        uint32_t buffered = input->end - input->start;
        uint32_t take = count - placed < buffered ? count - placed : buffered;
        memcpy(dest + placed, input->buffer + input->start, take);
        input->start += take;
        placed += take;
        uint32_t want = count - placed;
        if (want > input->remaining)
            want = input->remaining;
        if (want == 0)
            return (int32_t)placed;
        if (input->streaming && want <= input->capacity / 2) {
            /* A small strip among others: one read for several of them,
             * through the buffer, beats a host call for each. */
            int32_t now = stripInputFill(input);
            if (now < 0)
                return now;
            continue;
        }
        int32_t got = readStripBytes(input, dest + placed, want, 0);
        if (got < 0)
            return got;
        return (int32_t)(placed + (uint32_t)got);
    }
}

uint32_t stripInputSkip(StripInput* input, uint32_t count)
{
    claimReadAhead(input);
    uint32_t skipped = 0;
    uint32_t buffered = input->end - input->start;
    uint32_t take = count < buffered ? count : buffered;
    input->start += take;
    skipped += take;
    count -= take;
    take = count < input->remaining ? count : input->remaining;
    if (take)
        input->positioned = 0; /* nothing is read ahead while the strip has bytes left */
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
