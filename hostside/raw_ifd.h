/* A host's own look at a TIFF file's IFD chain, beside the filter: which
 * pages the chain holds, the tag numbers and raw entries of each, and, where
 * the chain stops, why.  It reads through the host's file services only,
 * checks every read against the file, and is bounded: a chain that loops
 * back or runs past the page limit stops with a reason, never hangs.
 *
 *   RawIfdWalk walk;
 *   if (rawIfdStart(&walk, file) == 1)
 *       while (rawIfdNext(&walk) == 1) { ... walk.page, walk.ifdOffset ... }
 *   ... walk.stop says why the chain ended (RAW_STOP_*) ... */
#ifndef VXTIFF_HOSTSIDE_RAW_IFD_H
#define VXTIFF_HOSTSIDE_RAW_IFD_H

#include <stdint.h>

#include "vxtiff.h"

/* Why the walk stands where it does. */
#define RAW_STOP_NONE 0         /* a further IFD may follow */
#define RAW_STOP_END 1          /* next-IFD offset 0 (or below 8): the chain's end */
#define RAW_STOP_CYCLE 2        /* the next IFD is one visited before */
#define RAW_STOP_OUTSIDE_FILE 3 /* the next IFD lies past the file or in its last 64 bytes */
#define RAW_STOP_UNREADABLE 4   /* the next IFD's entries run past the end of the file */
#define RAW_STOP_PAGE_LIMIT 5   /* as many pages as a walk follows */

/* IFD offsets compared exactly; past them a cycle is caught by Brent's
 * method (a few steps later). */
#define RAW_IFD_VISITED_EXACT 64

typedef struct RawIfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t valueField; /* the 4-byte value field as a number in the file's order */
} RawIfdEntry;

typedef struct RawIfdWalk {
    int32_t file; /* host handle, owned by the caller */
    uint32_t fileLength; /* up to 4 GiB - 1: classic offsets are unsigned */
    char byteOrder;     /* 'I' or 'M' */
    int32_t page;       /* page the walk stands on, from 1 */
    uint32_t ifdOffset; /* its IFD */
    uint16_t entryCount;
    uint32_t nextOffset; /* its next-IFD field */
    int32_t nextMissing; /* the file ends before that field */
    int32_t stop;        /* RAW_STOP_* once the walk cannot go on */
    uint32_t visited[RAW_IFD_VISITED_EXACT];
    uint32_t brentMark; /* past the exact list: offset remembered, steps and span */
    int32_t brentSteps;
    int32_t brentSpan;
} RawIfdWalk;

/* Reads the header and stands on page 1.  1; 0 when the file is not a
 * classic TIFF file (byte-order mark, version 42) or its first IFD cannot be
 * read whole; FLT_SEEK_FAILED or FLT_READ_FAILED when the handle fails. */
FilterResult rawIfdStart(RawIfdWalk* walk, int32_t file);

/* Steps to the next page: 1 when it stands on it, 0 when the chain goes no
 * further (walk->stop says why), a negative code when the handle fails. */
FilterResult rawIfdNext(RawIfdWalk* walk);

/* Walks on until page `page` or the chain's end; 1 when it stands on
 * `page`, 0 when the chain stopped before it. */
FilterResult rawIfdWalkTo(RawIfdWalk* walk, int32_t page);

/* Entry `index` (from 0) of the IFD the walk stands on. */
FilterResult rawIfdEntryAt(const RawIfdWalk* walk, int32_t index, RawIfdEntry* entry);

/* The tag numbers of the page's entries, in the order they stand: up to
 * `capacity` of them into `tags`, `count` gets how many the IFD has (an
 * IFD holds at most 65535).  1, or a negative code when the handle fails. */
FilterResult rawIfdTagNumbers(const RawIfdWalk* walk, uint16_t* tags, int32_t capacity,
                              int32_t* count);

/* The first entry with `tag`: 1 found, 0 absent. */
FilterResult rawIfdFindTag(const RawIfdWalk* walk, uint16_t tag, RawIfdEntry* entry);

/* The first value of a SHORT or LONG entry (held in its value field); 0
 * for other types or no values. */
FilterResult rawIfdFirstValue(const RawIfdWalk* walk, const RawIfdEntry* entry, uint32_t* value);

/* What a stop reason means, as a phrase: "the chain loops back to an
 * earlier IFD" ... */
const char* rawIfdStopText(int32_t stop);

#endif
