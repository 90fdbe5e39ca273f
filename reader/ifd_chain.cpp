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
static int32_t chainRevisits(IfdCursor* cursor, uint32_t offset)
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

/* Within the file: the walk only stands on an IFD whose offset lies
 * IFD_TAIL_BYTES or more before the end (the first one's count inside the
 * file), and its entries are checked against the file before they are
 * read; an IFD close to 4 GiB whose entries would pass UINT32_MAX gives
 * UINT32_MAX, which no read of 4 bytes fits. */
uint32_t nextIfdLink(const IfdCursor* cursor)
{
    const uint64_t link = (uint64_t)cursor->ifdOffset + IFD_COUNT_BYTES +
                          IFD_ENTRY_BYTES * (uint64_t)(uint16_t)cursor->entryCount;
    return link > UINT32_MAX ? UINT32_MAX : (uint32_t)link;
}

static int32_t stopWith(int32_t* stop, int32_t reason)
{
    if (stop != nullptr)
        *stop = reason;
    return 0;
}

int32_t stepToNextIfd(int32_t file, IfdCursor* cursor, uint32_t fileLength, int32_t* stop)
{
    if (cursor->entryCount < 0 || fileLength == 0)
        return stopWith(stop, WALK_UNREADABLE);
    FileReader reader;
    attachFileReader(&reader, file, fileLength, 0, cursor->byteOrder);

    /* A link past the end is a truncated IFD: the chain ends there.  The
     * host failing to read a link the file holds is the call's error. */
    uint32_t raw;
    FilterResult read = readU32InFile(&reader, nextIfdLink(cursor), &raw);
    if (read < 0)
        return read;
    if (read != FLT_OK)
        return stopWith(stop, WALK_UNREADABLE);

    /* 0 ends the chain; so does any offset inside the header.  Offsets are
     * unsigned 32-bit: one of 2 GiB or more is a page of a large file when
     * the file holds it, and past the end otherwise.  An IFD in the last 64
     * bytes of the file is taken as the end too. */
    const uint32_t next = raw;
    if (next < TIFF_HEADER_BYTES)
        return stopWith(stop, WALK_END_OF_CHAIN);
    if ((uint64_t)next + IFD_TAIL_BYTES >= (uint64_t)fileLength)
        return stopWith(stop, WALK_OUTSIDE_FILE);

    if (cursor->pagesStepped >= IFD_MAX_PAGES - 1)
        return stopWith(stop, WALK_PAGE_LIMIT);
    if (chainRevisits(cursor, next))
        return stopWith(stop, WALK_CYCLE);

    /* The offset lies before the file's last IFD_TAIL_BYTES, so its count
     * is in the file: only the host can fail to read it. */
    uint16_t count;
    read = readU16InFile(&reader, next, &count);
    if (read != FLT_OK)
        return read < 0 ? read : stopWith(stop, WALK_UNREADABLE);
    /* The IFDs of a file each hold their own bytes, so their entries never
     * add up to more than the file.  IFDs laid over one another could:
     * thousands of them sharing one area of 32767 entries would make every
     * walk read that area once per page.  (Entries that run past the end
     * are never read: that IFD is a truncated page, not counted here.) */
    uint32_t entryBytes = IFD_ENTRY_BYTES * (uint32_t)count;
    if (fileRangeInside(&reader, next + IFD_COUNT_BYTES, entryBytes)) {
        uint64_t seen = (uint64_t)cursor->entryBytesSeen + entryBytes;
        if (seen > (uint64_t)fileLength)
            return stopWith(stop, WALK_OVERLAPPING);
        cursor->entryBytesSeen = (uint32_t)seen;
    }
    cursor->ifdOffset = next;
    cursor->entryCount = (int16_t)count;
    cursor->pagesStepped += 1;
    return 1;
}
