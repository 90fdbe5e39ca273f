/*
 * Walks the chain of IFDs in a classic TIFF file, one page at a time. rawIfdStart must succeed
 * first: it measures the file, reads the byte order and enters the first IFD through enterIfd,
 * which also reads the link that rawIfdNext later judges and follows. The entry functions keep no
 * copy of the entries but read them from the file again, relative to ifdOffset. File reads go
 * through readAt, which checks the range and moves the handle's position. Results share one
 * scheme: 1 for success, 0 for a refusal by the data, negative for a failing handle.
 */
#include "hostside/raw_ifd.h"

#include <string.h>

#include "frame/limits.h"
#include "reader/tiff_names.h"
#include "vxhost.h"

/* The smallest offset an IFD can have: after the 8-byte header. */
static const uint32_t kHeaderBytes = 8;
/* The filter treats an IFD that would start in the file's last 64 bytes as
 * the chain's end; this walk says so too. */
static const uint64_t kTailBytes = 64;
static const uint32_t kEntryBytes = 12;
static const uint32_t kCountBytes = 2;
static const uint32_t kLinkBytes = 4;
static const uint16_t kClassicVersion = 42;

static uint16_t get16(char order, const uint8_t* p)
{
    return order == 'M' ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]);
}

static uint32_t get32(char order, const uint8_t* p)
{
    return order == 'M' ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                        : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* `count` bytes at `offset`, which must lie inside the file: 1, 0 when
 * they do not, a negative code when the handle fails. */
static FilterResult readAt(const RawIfdWalk* walk, uint32_t offset, void* bytes, uint32_t count)
{
    // The sum is made in 64 bits: offset 0xFFFFFFFE plus 4 would wrap to 2 in 32 bits and pass.
    // The second test keeps the cast to hostRead's signed count lossless.
    if ((uint64_t)offset + count > walk->fileLength || count > (uint32_t)INT32_MAX)
        return 0;
    uint32_t at = 0;
    if (!hostSeekTo(walk->file, offset, HOST_SEEK_START, &at) || at != offset)
        return FLT_SEEK_FAILED;
    // The range is known to lie in the file, so a short read counts as a handle failure, not as a
    // refusal.
    return hostRead(walk->file, bytes, (int32_t)count) == (int32_t)count ? 1 : FLT_READ_FAILED;
}

/* Stands on the IFD at `offset`: 1, 0 when its entries do not fit in the
 * file, a negative code when the handle fails. */
static FilterResult enterIfd(RawIfdWalk* walk, uint32_t offset)
{
    uint8_t bytes[4];
    FilterResult read = readAt(walk, offset, bytes, kCountBytes);
    if (read != 1)
        return read;
    uint16_t entries = get16(walk->byteOrder, bytes);
    /* In 64 bits: an IFD near 4 GiB would wrap 32. */
    const uint64_t linkAt = (uint64_t)offset + kCountBytes + (uint64_t)kEntryBytes * entries;
    // An IFD at 8 with 3 entries has its link at 8 + 2 + 36 = 46. A file of exactly 46 bytes
    // passes: its entries are whole and only the link is missing, which nextMissing records.
    if (linkAt > walk->fileLength)
        return 0;
    // The walk changes only once the entries are known to fit, so after a 0 the entry functions
    // still answer for the previous page.
    walk->ifdOffset = offset;
    walk->entryCount = entries;
    read = readAt(walk, (uint32_t)linkAt, bytes, kLinkBytes);
    if (read < 0)
        return read;
    walk->nextMissing = read == 0;
    walk->nextOffset = read == 1 ? get32(walk->byteOrder, bytes) : 0;
    return 1;
}

FilterResult rawIfdStart(RawIfdWalk* walk, int32_t file)
{
    // Page 0 marks a walk that stands nowhere; rawIfdNext and rawIfdEntryAt answer 0 for it, also
    // after a failed start.
    memset(walk, 0, sizeof *walk);
    walk->file = file;
    // The length must be known before the first readAt, which checks against it.
    if (!hostSeekTo(file, 0, HOST_SEEK_END, &walk->fileLength))
        return FLT_SEEK_FAILED;
    uint8_t header[8];
    FilterResult read = readAt(walk, 0, header, kHeaderBytes);
    if (read != 1)
        return read;
    if ((header[0] != 'I' || header[1] != 'I') && (header[0] != 'M' || header[1] != 'M'))
        return 0;
    walk->byteOrder = (char)header[0];
    if (get16(walk->byteOrder, header + 2) != kClassicVersion)
        return 0;
    uint32_t first = get32(walk->byteOrder, header + 4);
    if (first < kHeaderBytes)
        return 0;
    FilterResult entered = enterIfd(walk, first);
    if (entered != 1)
        return entered;
    walk->page = 1;
    walk->visited[0] = first;
    return 1;
}

/* True when `offset` is an IFD the walk has stood on (exactly for the first
 * pages, then by Brent's method, which notices a loop within twice its
 * length). */
static bool seenBefore(RawIfdWalk* walk, uint32_t offset)
{
    // The list holds one offset per page stood on, so at page 3 only its first 3 slots count.
    int32_t exact = walk->page < RAW_IFD_VISITED_EXACT ? walk->page : RAW_IFD_VISITED_EXACT;
    for (int32_t i = 0; i < exact; ++i)
        if (walk->visited[i] == offset)
            return true;
    if (walk->page < RAW_IFD_VISITED_EXACT)
        return false;
    // A span of 0, left by the clearing in rawIfdStart, means the exact list has just filled up;
    // its last offset becomes the first mark.
    if (walk->brentSpan == 0) {
        walk->brentMark = walk->visited[RAW_IFD_VISITED_EXACT - 1];
        walk->brentSpan = 1;
    }
    if (offset == walk->brentMark)
        return true;
    // The mark moves forward each time the span is used up, and the span then doubles: marks fall
    // on pages 64, 65, 67, 71 and so on. Once the mark lies inside a loop and the span covers its
    // length, the walk meets the mark again. The cap keeps the doubling within int32_t.
    if (++walk->brentSteps == walk->brentSpan) {
        walk->brentMark = offset;
        walk->brentSteps = 0;
        walk->brentSpan = walk->brentSpan < (1 << 30) ? walk->brentSpan * 2 : walk->brentSpan;
    }
    return false;
}

FilterResult rawIfdNext(RawIfdWalk* walk)
{
    // A stop is final: later calls answer 0 again without touching the file.
    if (walk->page < 1 || walk->stop != RAW_STOP_NONE)
        return 0;
    // A missing link is tested first because its nextOffset is 0 and would pass for a normal end.
    // In a file of 1000 bytes a link to 936 is outside (936 + 64 = 1000) while 935 is followed.
    // seenBefore comes last since it advances the cycle state.
    uint32_t next = walk->nextOffset;
    if (walk->nextMissing)
        walk->stop = RAW_STOP_UNREADABLE;
    else if (next < kHeaderBytes)
        walk->stop = RAW_STOP_END;
    else if ((uint64_t)next + kTailBytes >= walk->fileLength)
        walk->stop = RAW_STOP_OUTSIDE_FILE;
    else if (walk->page >= IFD_MAX_PAGES)
        walk->stop = RAW_STOP_PAGE_LIMIT;
    else if (seenBefore(walk, next))
        walk->stop = RAW_STOP_CYCLE;
    if (walk->stop != RAW_STOP_NONE)
        return 0;
    FilterResult entered = enterIfd(walk, next);
    // A handle failure leaves stop at RAW_STOP_NONE; only the negative result reports it.
    if (entered < 0)
        return entered;
    if (entered == 0) {
        walk->stop = RAW_STOP_UNREADABLE;
        return 0;
    }
    // The page number is still the old one, which is the new page's index from 0: stepping from
    // page 1 to 2 fills visited[1].
    if (walk->page < RAW_IFD_VISITED_EXACT)
        walk->visited[walk->page] = next;
    walk->page++;
    return 1;
}

FilterResult rawIfdWalkTo(RawIfdWalk* walk, int32_t page)
{
    // The walk only goes forward. Asking for a page behind the current one gives 0, and reaching
    // it takes a new rawIfdStart.
    while (walk->page < page) {
        FilterResult stepped = rawIfdNext(walk);
        if (stepped != 1)
            return stepped;
    }
    return walk->page == page ? 1 : 0;
}

FilterResult rawIfdEntryAt(const RawIfdWalk* walk, int32_t index, RawIfdEntry* entry)
{
    if (walk->page < 1 || index < 0 || index >= walk->entryCount)
        return 0;
    uint8_t bytes[12];
    // Entry 2 of an IFD at 8 starts at 8 + 2 + 24 = 34. The sum cannot wrap, as enterIfd found the
    // entries to lie inside the file.
    FilterResult read = readAt(walk, walk->ifdOffset + kCountBytes + kEntryBytes * (uint32_t)index,
                               bytes, kEntryBytes);
    if (read != 1)
        return read;
    entry->tag = get16(walk->byteOrder, bytes);
    entry->type = get16(walk->byteOrder, bytes + 2);
    entry->count = get32(walk->byteOrder, bytes + 4);
    entry->valueField = get32(walk->byteOrder, bytes + 8);
    return 1;
}

FilterResult rawIfdTagNumbers(const RawIfdWalk* walk, uint16_t* tags, int32_t capacity,
                              int32_t* count)
{
    *count = walk->page >= 1 ? walk->entryCount : 0;
    for (int32_t i = 0; i < *count && i < capacity; ++i) {
        RawIfdEntry entry;
        FilterResult read = rawIfdEntryAt(walk, i, &entry);
        // The index is in range here, so a 0 is turned into an error and the caller gets only 1 or
        // a negative code.
        if (read != 1)
            return read < 0 ? read : FLT_READ_FAILED;
        tags[i] = entry.tag;
    }
    return 1;
}

FilterResult rawIfdFindTag(const RawIfdWalk* walk, uint16_t tag, RawIfdEntry* entry)
{
    // `entry` serves as the scratch record, so after a 0 it may hold the last entry read.
    for (int32_t i = 0; i < walk->entryCount; ++i) {
        FilterResult read = rawIfdEntryAt(walk, i, entry);
        if (read != 1)
            return read;
        if (entry->tag == tag)
            return 1;
    }
    return 0;
}

FilterResult rawIfdFirstValue(const RawIfdWalk* walk, const RawIfdEntry* entry, uint32_t* value)
{
    uint32_t size = entry->type == TIFF_SHORT ? 2 : entry->type == TIFF_LONG ? 4 : 0;
    if (size == 0 || entry->count == 0)
        return 0;
    // Two SHORTs fill the 4 bytes and sit in the field; three need 6, so the field is an offset
    // instead. A single SHORT 3 reads as 0x00030000 in an 'M' file and as 3 in an 'I' file, hence
    // the shift or the mask.
    if ((uint64_t)size * entry->count <= 4) {
        /* The value field holds the values in file order from its first byte. */
        *value = size == 4                ? entry->valueField
                 : walk->byteOrder == 'M' ? entry->valueField >> 16
                                          : entry->valueField & 0xFFFF;
        return 1;
    }
    uint8_t bytes[4];
    FilterResult read = readAt(walk, entry->valueField, bytes, size);
    if (read != 1)
        return read;
    *value = size == 4 ? get32(walk->byteOrder, bytes) : get16(walk->byteOrder, bytes);
    return 1;
}

const char* rawIfdStopText(int32_t stop)
{
    switch (stop) {
    case RAW_STOP_NONE:
        return "the chain goes on";
    case RAW_STOP_END:
        return "the chain ends";
    case RAW_STOP_CYCLE:
        return "the next IFD link loops back to an earlier IFD";
    case RAW_STOP_OUTSIDE_FILE:
        return "the next IFD link points past the end of the file";
    case RAW_STOP_UNREADABLE:
        return "the next IFD is cut off by the end of the file";
    case RAW_STOP_PAGE_LIMIT:
        return "the chain is longer than the page limit";
    default:
        return "the chain stops";
    }
}
