/* The one walk along a file's IFD chain, used by every reader: the
 * information query, the load, the append walk of a save and the comment
 * and tag queries.
 *
 * A walk starts at the header and steps page by page towards the page
 * asked for.  The file's own structure ends the chain quietly, never as an
 * error: the walk stops at a next-IFD offset below 8 (0 is the chain's
 * normal end), at an IFD it has already visited (a cycle), at an offset
 * outside the file or in its last IFD_TAIL_BYTES, at a link past the end of
 * the file, past IFD_MAX_PAGES pages, at IFDs laid over one another, and
 * (decoding modes) at a page whose IFD does not decode for what it says (a
 * page before the one asked for; the page asked for when it is simply not a
 * page); it then stands on the last page it reached, and `stop` says why.
 * The host failing is no end of the chain: a read or seek of bytes the file
 * holds that fails, or a buffer that cannot be allocated, ends the walk
 * with FLT_READ_FAILED, FLT_SEEK_FAILED or FLT_NO_MEMORY, and no earlier
 * page stands in for the one asked for.
 * A caller that wanted page 5 of a 3-page file gets page 3 and stop
 * WALK_END_OF_CHAIN; a two-page chain whose second IFD points back to the
 * first gives page 2 and WALK_CYCLE.
 *
 * Modes: the decoding modes decode every page on the way in summary (no
 * strip tables read), the last one in the mode asked for; WALK_STRUCTURE
 * decodes nothing and steps over each IFD by its entry count alone, for the
 * queries that read raw entries (a page the decoder would refuse still
 * answers). */
#ifndef VXTIFF_READER_PAGE_WALK_H
#define VXTIFF_READER_PAGE_WALK_H

#include <stdint.h>

#include "vxtiff.h"
#include "reader/tiff_page.h"

/* Why a walk stands where it does. */
#define WALK_REACHED        0  /* on the page asked for */
#define WALK_END_OF_CHAIN   1  /* next-IFD offset 0 (or below 8) */
#define WALK_CYCLE          2  /* the next IFD was visited before */
#define WALK_OUTSIDE_FILE   3  /* next IFD past the file or in its last 64 bytes */
#define WALK_UNREADABLE     4  /* this IFD's link lies past the end of the file */
#define WALK_PAGE_LIMIT     5  /* IFD_MAX_PAGES pages reached */
#define WALK_UNDECODABLE    6  /* next page's IFD does not decode (decoding modes) */
#define WALK_OVERLAPPING    7  /* IFDs laid over one another (entries add up past the file) */

/* Walk modes besides IFD_MODE_SUMMARY and IFD_MODE_FULL. */
#define WALK_STRUCTURE 2

typedef struct PageWalk {
    int32_t file;             /* host handle, owned by the caller */
    IfdCursor cursor;         /* the IFD the walk stands on */
    int32_t keepOrientation;  /* LOAD_KEEP_ORIENTATION given to every decode */
    int32_t pagesReached;     /* number of the page the walk stands on (1 = first) */
    int32_t stop;             /* WALK_*: why it stands there */
    uint32_t previousLink;    /* file offset of the link that led here: the previous IFD's
                                 next-IFD field, or TIFF_FIRST_IFD_LINK on page 1 */
} PageWalk;

/* Reads the header and stands on page 1 (nothing decoded yet).  1; 0 when
 * the file is not TIFF (bad byte-order mark or version, first IFD outside
 * the file); FLT_READ_FAILED or FLT_SEEK_FAILED when the host fails on the
 * header or the first entry count. */
FilterResult pageWalkStart(PageWalk* walk, int32_t file, int32_t keepOrientation);

/* Walks on to wantedPage (values below 2 mean page 1), leaving page (may be
 * null in WALK_STRUCTURE mode) describing the page reached, decoded in
 * `mode` (IFD_MODE_SUMMARY, IFD_MODE_FULL or WALK_STRUCTURE).  Returns 1
 * (where the walk stopped is in stop and pagesReached); 0 when the first
 * page does not decode (no page at all); the negative result of decoding
 * the first page or the page reached (FLT_BAD_SUBSAMPLING,
 * FLT_UNSUPPORTED_LAYOUT ...); FLT_NO_MEMORY, FLT_READ_FAILED or
 * FLT_SEEK_FAILED when the host fails anywhere on the way.  Never an error
 * for the chain's end.  The
 * page record must hold no strip tables; after a full decode they belong
 * to the caller.  In WALK_STRUCTURE mode the cursor describes the page's
 * IFD (ifdOffset, entryCount) for a raw entry reader. */
FilterResult pageWalkTo(PageWalk* walk, int32_t wantedPage, int32_t mode, TiffPage* page);

/* One step on from the page the walk stands on, in WALK_STRUCTURE mode:
 * 1 when there is a next IFD (the walk now stands on it), 0 at the chain's
 * end (stop says why), FLT_READ_FAILED or FLT_SEEK_FAILED when the host
 * fails to read the link or the next entry count.  The append walk of a save steps to the last page
 * this way, remembering previousLink to patch the last link. */
FilterResult pageWalkStep(PageWalk* walk);

/* A short English phrase for a stop reason ("the chain ends", "the chain
 * loops back to an earlier page", ...), for hosts that report it. */
const char* pageWalkStopText(int32_t stop);

#endif
