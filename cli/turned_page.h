/* A page that the filter would gather whole to turn or flip it (Orientation
 * 2 to 8, bottom-up rows) turned by the load command itself when that whole
 * page does not fit the memory limit, or when a damaged page is to be
 * written in part (the filter delivers nothing of a damaged page it turns
 * whole; its stored rows keep what was decoded): the page is loaded in its
 * stored layout (LOAD_KEEP_ORIENTATION) and its rows go to an unlinked temporary
 * file in $TMPDIR (or /tmp), in bands of columns; each band is read back,
 * turned by the host kernel (the same turn the filter's route makes) and
 * written to the PNG row by row.  Memory holds a few bands; the disk holds
 * the page once.  The PNG is the one the in-memory route writes. */
#ifndef VXTIFF_CLI_TURNED_PAGE_H
#define VXTIFF_CLI_TURNED_PAGE_H

#include <stdint.h>

#include <string>

#include "cli/page_facts.h"
#include "cli/png_output.h"
#include "hostside/filter_entries.h"
#include "vxtiff.h"

/* A rectangle of the upright page (the clip the filter is given). */
struct ViewRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct TurnedPageJob {
    const FilterEntries* filter = nullptr;
    const char* input = nullptr; /* the file, as the filter opens it */
    int32_t page = 1;            /* the page reached, counted from 1 */
    uint32_t optionFlags = 0;    /* LOAD_* of the load, without LOAD_KEEP_ORIENTATION */
    bool clip = false;           /* only this rectangle of the upright page */
    ViewRect clipRect;
    PageFacts facts;
    bool partial = false; /* load --partial: a damaged page is written all the same */
};

/* A page written in part: the load's result, and the lines of the page as
 * viewed (rows, or columns of a quarter-turned page) left blank inside the
 * rectangle written. */
struct PageDamage {
    bool damaged = false;
    FilterResult result = FLT_OK;
    bool columns = false;
    int64_t firstBlank = -1, lastBlank = -1; /* -1: none */
    bool blankToEnd = false;                 /* lastBlank is the last line written */
};

/* True when `info` (described without LOAD_KEEP_ORIENTATION) is a page the
 * filter turns or flips whole, and what that route holds at once (the
 * filter's working bitmaps, and the rows the command collects for a
 * bottom-up page, at most maxCollectedBytes) does not fit in the host's
 * memory room.  `clip`, when not null, is a clip the filter honours: only
 * its rows are held then. */
bool turnedPageNeeded(const ImageInfo& info, uint32_t optionFlags, const ViewRect* clip,
                      uint64_t maxCollectedBytes);

/* True when `info` is a page the filter turns or flips whole (the load may
 * then be taken again through a temporary file). */
bool pageIsTurnedWhole(const ImageInfo& info, uint32_t optionFlags);

/* Loads the page through the temporary file and writes it to `out` (opened,
 * nothing written yet), finishing the PNG.  The exit status, after the one
 * error line of a failure; the PNG is then abandoned, never left partial.
 * With job.partial a load that the filter ends with damage, or with stored
 * rows left out, is written with those rows blank, when some rows came:
 * EXIT_OK then, and *damage says what was lost (the caller warns). */
int writeTurnedPage(const TurnedPageJob& job, PngOutput* out, const std::string& outputName,
                    PageDamage* damage);

#endif
