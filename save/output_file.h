/* The file a saved page goes into: a new file, or an existing one the page
 * is appended to with nothing of it lost.
 *
 * Appending never changes a byte of the existing file until the new page
 * is complete: the page is written behind the old end (from the next even
 * offset, so that its IFD starts on a word boundary), and only then does
 * linkNewPage point the old last IFD's next-IFD field at it.  A failure
 * before that leaves the old file's bytes and chain as they were (what was
 * written past the old end is unreachable; the host services cannot
 * truncate).  The walk to the last IFD steps over IFDs by their structure
 * alone, so a page of a kind the filter cannot decode stays in the chain;
 * a chain that leaves the file or loops back is refused. */
#ifndef VXTIFF_SAVE_OUTPUT_FILE_H
#define VXTIFF_SAVE_OUTPUT_FILE_H

#include <stdint.h>

#include "vxtiff.h"

typedef struct OutputFile {
    int32_t file;       /* host handle, -1 when none is open */
    int32_t newFile;    /* 1: created, starts with the header */
    char byteOrder;     /* 'I' for new files, the existing file's otherwise */
    uint32_t oldLength; /* bytes of the existing file (0 for a new one) */
    uint32_t pageStart; /* where the page (its header for a new file) begins */
    uint32_t linkField; /* appending: the old last IFD's next-IFD field */
} OutputFile;

/* Opens the file for the page.  append 0: created (an existing file is
 * cut to length 0).  append 1: an existing file is opened for update and
 * walked to its last IFD; a missing file is created.  Results: 1;
 * FLT_CREATE_FAILED (cannot be created, or exists and cannot be opened for
 * update: it is never recreated then); FLT_READ_FAILED (exists but is not
 * TIFF: left as it is); FLT_INVALID_FILE (its chain leaves the file or
 * loops back); FLT_SEEK_FAILED; FLT_WRITE_FAILED (a file that has already
 * reached the largest size a save can address).  On failure nothing is
 * left open. */
FilterResult openOutputFile(OutputFile* out, const char* fileName, int32_t append);

/* Walks the chain of the file already open in out->file again to its last
 * IFD, as openOutputFile does for an append: sets byteOrder and linkField
 * (and oldLength, pageStart from the file's present length).  For a page
 * written behind the chain and linked only once complete.  1 or the walk's
 * failure (FLT_READ_FAILED, FLT_INVALID_FILE, FLT_SEEK_FAILED); the file
 * stays open either way. */
FilterResult findChainEnd(OutputFile* out);

/* Moves to pageStart, writing the pad byte an odd old end needs. */
FilterResult positionForPage(OutputFile* out);

/* Appending: points the old last IFD at ifdOffset, the last write of a
 * save.  New files: nothing to do.  1, FLT_SEEK_FAILED, FLT_WRITE_FAILED. */
FilterResult linkNewPage(const OutputFile* out, uint32_t ifdOffset);

void closeOutputFile(OutputFile* out);

#endif
