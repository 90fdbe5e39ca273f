/* A host's load of one page, the way every host of the filter does it:
 *
 *   PageLoad* load = ...;                          (about 2.4 KB: not on a small stack)
 *   describePage(load, filter, "scan.tif", 2, 0);  fltInfo of page 2
 *   prepareTarget(load, TARGET_WITH_STORAGE);      a target bitmap from the info record
 *   setRowReceiver(load, storeRowsInTarget, load); where the rows go
 *   runLoad(load);                                 fltLoad into that target
 *   ... use load->target (rows, palette) ...
 *   releasePageLoad(load);
 *
 * Each step returns a FilterResult; a host may stop after any of them and
 * must call releasePageLoad once describePage has run. */
#ifndef VXTIFF_HOSTSIDE_PAGE_LOAD_H
#define VXTIFF_HOSTSIDE_PAGE_LOAD_H

#include <stdint.h>

#include "hostside/filter_entries.h"
#include "vxhost.h"
#include "vxtiff.h"

/* prepareTarget: give the target storage (rows can be kept in it). */
#define TARGET_WITH_STORAGE 1
#define TARGET_WITHOUT_STORAGE 0

/* What storeRowsInTarget saw of the batches (the row callback's contract). */
typedef struct RowTally {
    int32_t batches;
    int32_t rows;
    int32_t runRows;        /* rows delivered in run-length form */
    int32_t lastBatches;    /* batches flagged ROWS_LAST */
    int32_t increasing;     /* every batch started past the one before */
    int32_t nextRow;        /* one past the last row of the latest batch */
    int32_t contractBroken; /* a batch outside the bitmap, or a wrong context */
} RowTally;

typedef struct PageLoad {
    const FilterEntries* filter;
    const char* fileName;
    int32_t pageNumber;     /* the page asked for, counted from 1 */
    uint32_t optionFlags;   /* LOAD_* */
    FilterResult described; /* fltInfo's result */
    ImageInfo info;         /* what fltInfo said of the page */
    BitmapDesc target;      /* prepared from info */
    int32_t hasStorage;
    uint8_t* workRow; /* one target row, for run-length rows */
    RowTally tally;
    LoadRequest request;
} PageLoad;

/* fltInfo on an open handle, put at offset 0 first: page `pageNumber` with
 * `optionFlags`.  fltInfo writes only its own fields (compressionName not
 * for uncompressed pages) and nothing when it refuses: a host that wants no
 * stale field clears the record first.  fltInfo's result. */
FilterResult describeOpenFile(const FilterEntries* filter, int32_t file, int32_t pageNumber,
                              uint32_t optionFlags, ImageInfo* info);

/* Clears `load`, opens `fileName` with the host's file services and asks
 * fltInfo for page `pageNumber`.  The load keeps the name's pointer (runLoad
 * opens the file again by it): the text must outlive the load.  FLT_OPEN_FAILED when the file
 * cannot be opened, else fltInfo's result (also kept in load->described).  A page past the chain's
 * end is answered with the last page reached: load->info.pageNumber is then below pageNumber. */
FilterResult describePage(PageLoad* load, const FilterEntries* filter, const char* fileName,
                          int32_t pageNumber, uint32_t optionFlags);

/* The target bitmap for the page described: hostInitBitmap at the page's
 * width, height and depth, colorCount 256 for depths up to 8 (the palette
 * the filter may fill), bit range unset; with TARGET_WITH_STORAGE also its
 * rows (hostAllocBitmap).  FLT_INVALID_FILE for a page without pixels; with
 * storage FLT_BAD_BITS_PER_PIXEL for a depth no bitmap takes (without, the
 * load refuses it) and FLT_NO_MEMORY when the host cannot give it. */
FilterResult prepareTarget(PageLoad* load, int32_t storage);

/* Rows go to `callback` with `userData` (also the callback's context). */
void setRowReceiver(PageLoad* load, RowCallback callback, void* userData);

/* Only the rows of this rectangle (view coordinates) are wanted; the filter
 * honours it on uncompressed pages and delivers every row otherwise. */
void setClip(PageLoad* load, int32_t left, int32_t top, int32_t width, int32_t height);

/* fltLoad of the page described into the prepared target.  Its result.
 * It may run again on the same target (the palette of the load before is
 * given up first). */
FilterResult runLoad(PageLoad* load);

/* Row callback that copies every batch into the target's storage (run-length
 * rows expanded), as a host keeps a page; userData is the PageLoad.  A
 * batch flagged ROWS_STORED (a load with LOAD_INTO_TARGET) is in the target
 * already and only checked to lie there.  It
 * counts the batches in load->tally and refuses (FLT_BAD_REQUEST) a batch
 * that breaks the callback's contract. */
int32_t VX_CALL storeRowsInTarget(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                                  int32_t firstRow, int32_t rowCount, void* userData);

/* Counts a batch in `tally`: 1 when it lies inside `bitmap` (first row,
 * count), else 0 and contractBroken set.  For hosts with callbacks of their
 * own. */
int32_t tallyBatch(RowTally* tally, const BitmapDesc* bitmap, uint32_t flags, int32_t firstRow,
                   int32_t rowCount);

/* The palette handle the filter made, the storage and the work row.  The
 * record may be described again afterwards. */
void releasePageLoad(PageLoad* load);

#endif
