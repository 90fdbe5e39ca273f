/* The walk along the IFD chain to a page. */
#include "reader/page_walk.h"

#include "reader/file_reader.h"
#include "reader/tiff_names.h"

FilterResult pageWalkStart(PageWalk* walk, int32_t file, int32_t keepOrientation)
{
    IfdCursor cursor = {};
    walk->file = file;
    walk->keepOrientation = keepOrientation != 0;
    walk->pagesReached = 1;
    walk->stop = WALK_REACHED;
    walk->previousLink = TIFF_FIRST_IFD_LINK;
    FilterResult result = readTiffHeader(file, &cursor);
    if (result != 1)
        return result;
    walk->cursor = cursor;
    return 1;
}

FilterResult pageWalkStep(PageWalk* walk)
{
    uint32_t link = nextIfdLink(&walk->cursor);
    int32_t stop = WALK_END_OF_CHAIN;
    FilterResult result = stepToNextIfd(walk->file, &walk->cursor, walk->cursor.fileLength, &stop);
    if (result < 0)
        return result;
    if (result != 1) {
        walk->stop = stop;
        return 0;
    }
    walk->previousLink = link;
    walk->pagesReached += 1;
    walk->stop = WALK_REACHED;
    return 1;
}

/* Where the walk stood, to go back to when the page after it fails. */
typedef struct WalkMark {
    IfdCursor cursor;
    uint32_t previousLink;
    int32_t pagesReached;
} WalkMark;

static void markWalk(const PageWalk* walk, WalkMark* mark)
{
    mark->cursor = walk->cursor;
    mark->previousLink = walk->previousLink;
    mark->pagesReached = walk->pagesReached;
}

static void returnToMark(PageWalk* walk, const WalkMark* mark)
{
    walk->cursor = mark->cursor;
    walk->previousLink = mark->previousLink;
    walk->pagesReached = mark->pagesReached;
}

static FilterResult walkStructure(PageWalk* walk, int32_t wantedPage)
{
    while (walk->pagesReached < wantedPage) {
        FilterResult stepped = pageWalkStep(walk);
        if (stepped != 1)
            return stepped < 0 ? stepped : 1;
    }
    walk->stop = WALK_REACHED;
    return 1;
}

/* Each page on the way is decoded once, in summary, to learn that it is a
 * page at all; the page the walk ends on once, in the mode asked for.  The
 * step past a page needs only its entry count, so it comes first and says
 * which of the two decodes the page gets.  A page before the one asked for
 * that does not decode for what its IFD says ends the chain at the page
 * before it; the page asked for reports its own refusal.  The host failing
 * on the way (a read or seek of bytes the file holds, an allocation) ends
 * the walk with that failure: the chain does not end where the host
 * failed, and no earlier page stands in for the one asked for. */
FilterResult pageWalkTo(PageWalk* walk, int32_t wantedPage, int32_t mode, TiffPage* page)
{
    if (mode == WALK_STRUCTURE)
        return walkStructure(walk, wantedPage);
    page->fileLength = walk->cursor.fileLength;
    WalkMark before = {};
    int32_t hasBefore = 0;
    for (;;) {
        WalkMark here;
        markWalk(walk, &here);
        int32_t beforeWanted = walk->pagesReached < wantedPage;
        int32_t steppedOn = 0;
        if (beforeWanted) {
            FilterResult stepped = pageWalkStep(walk);
            if (stepped < 0) {
                returnToMark(walk, &here);
                return stepped;
            }
            steppedOn = stepped == 1;
        } else {
            walk->stop = WALK_REACHED;
        }
        FilterResult result = decodeIfd(walk->file, &here.cursor, page,
                                        steppedOn ? IFD_MODE_SUMMARY : mode, walk->keepOrientation);
        if (result == 1) {
            if (!steppedOn)
                return 1;
            before = here;
            hasBefore = 1;
            continue;
        }
        if (!hasBefore || isHostFailure(result) || (result < 0 && !beforeWanted)) {
            returnToMark(walk, &here);
            return result;
        }
        /* Not a page: the chain ends at the one before it. */
        returnToMark(walk, &before);
        walk->stop = WALK_UNDECODABLE;
        return decodeIfd(walk->file, &before.cursor, page, mode, walk->keepOrientation);
    }
}

const char* pageWalkStopText(int32_t stop)
{
    switch (stop) {
    case WALK_REACHED:
        return "the page was reached";
    case WALK_END_OF_CHAIN:
        return "the chain ends";
    case WALK_CYCLE:
        return "the chain loops back to an earlier page";
    case WALK_OUTSIDE_FILE:
        return "the next page lies outside the file";
    case WALK_UNREADABLE:
        return "the chain is cut off by the end of the file";
    case WALK_PAGE_LIMIT:
        return "the chain is longer than the page limit";
    case WALK_UNDECODABLE:
        return "the next page is not a readable image";
    case WALK_OVERLAPPING:
        return "the next page overlaps earlier ones";
    default:
        return "unknown";
    }
}
