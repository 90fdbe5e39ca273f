/* Stepping along the IFD chain, with the guards that keep a hostile chain
 * from running forever: the first IFD_VISITED_EXACT offsets are remembered
 * exactly, Brent's cycle check covers the rest, no chain is followed
 * past IFD_MAX_PAGES pages, and the IFDs reached must lie apart. */
#include "reader/file_reader.h"
#include "reader/page_walk.h"
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"

/* 1 when `offset` was reached before on this walk (or certainly lies on a
 * loop); records it otherwise. */
static int32_t chainRevisits(IfdCursor* cursor, int32_t offset)
{
    int32_t known = cursor->pagesStepped + 1; /* IFDs reached so far, the first included */
    int32_t exact = known < IFD_VISITED_EXACT ? known : IFD_VISITED_EXACT;
    for (int32_t i = 0; i < exact; ++i) {
        if (cursor->visited[i] == offset)
            return 1;
    }
    if (known < IFD_VISITED_EXACT) {
        cursor->visited[known] = offset;
        return 0;
    }
    /* Brent: a loop beyond the exact set eventually comes back to the mark. */
    if (offset == cursor->loopMark)
        return 1;
    if (++cursor->loopSteps >= cursor->loopSpan) {
        cursor->loopMark = offset;
        cursor->loopSteps = 0;
        if (cursor->loopSpan < (1 << 30))
            cursor->loopSpan *= 2;
    }
    return 0;
}

/* Below 2^31 + 2 + 12 x 65535: never wraps. */
uint32_t nextIfdLink(const IfdCursor* cursor)
{
    return (uint32_t)cursor->ifdOffset + IFD_COUNT_BYTES +
           IFD_ENTRY_BYTES * (uint32_t)(uint16_t)cursor->entryCount;
}

static int32_t stopWith(int32_t* stop, int32_t reason)
{
    if (stop != nullptr)
        *stop = reason;
    return 0;
}

int32_t stepToNextIfd(int32_t file, IfdCursor* cursor, int32_t fileLength, int32_t* stop)
{
    if (cursor->entryCount < 0 || fileLength <= 0)
        return stopWith(stop, WALK_UNREADABLE);
    FileReader reader;
    attachFileReader(&reader, file, (uint32_t)fileLength, 0, cursor->byteOrder);

    /* A link past the end is a truncated IFD: the chain ends there.  The
     * host failing to read a link the file holds is the call's error. */
    uint32_t raw;
    FilterResult read = readU32InFile(&reader, nextIfdLink(cursor), &raw);
    if (read < 0)
        return read;
    if (read != FLT_OK)
        return stopWith(stop, WALK_UNREADABLE);

    /* 0 ends the chain; so does any offset inside the header and a negative
     * one.  An IFD in the last 64 bytes of the file is taken as the end too. */
    int32_t next = (int32_t)raw;
    if (next < TIFF_HEADER_BYTES)
        return stopWith(stop, WALK_END_OF_CHAIN);
    if ((int64_t)next >= (int64_t)fileLength - IFD_TAIL_BYTES)
        return stopWith(stop, WALK_OUTSIDE_FILE);

    if (cursor->pagesStepped >= IFD_MAX_PAGES - 1)
        return stopWith(stop, WALK_PAGE_LIMIT);
    if (chainRevisits(cursor, next))
        return stopWith(stop, WALK_CYCLE);

    /* The offset lies before the file's last IFD_TAIL_BYTES, so its count
     * is in the file: only the host can fail to read it. */
    uint16_t count;
    read = readU16InFile(&reader, (uint32_t)next, &count);
    if (read != FLT_OK)
        return read < 0 ? read : stopWith(stop, WALK_UNREADABLE);
    /* The IFDs of a file each hold their own bytes, so their entries never
     * add up to more than the file.  IFDs laid over one another could:
     * thousands of them sharing one area of 32767 entries would make every
     * walk read that area once per page.  (Entries that run past the end
     * are never read: that IFD is a truncated page, not counted here.) */
    uint32_t entryBytes = IFD_ENTRY_BYTES * (uint32_t)count;
    if (fileRangeInside(&reader, (uint32_t)next + IFD_COUNT_BYTES, entryBytes)) {
        uint64_t seen = (uint64_t)cursor->entryBytesSeen + entryBytes;
        if (seen > (uint64_t)(uint32_t)fileLength)
            return stopWith(stop, WALK_OVERLAPPING);
        cursor->entryBytesSeen = (uint32_t)seen;
    }
    cursor->ifdOffset = next;
    cursor->entryCount = (int16_t)count;
    cursor->pagesStepped += 1;
    return 1;
}
