/* The text fields of a page (Artist, Copyright, DateTime, ImageDescription,
 * ...) read with fltComment, in the comment table a save takes, so that a
 * page written again carries them. */
#ifndef VXTIFF_CLI_PAGE_COMMENTS_H
#define VXTIFF_CLI_PAGE_COMMENTS_H

#include <stdint.h>

#include <vector>

#include "hostside/raw_ifd.h"
#include "vxtiff.h"

struct PageComments {
    CommentTable table;                        /* points into bytes */
    std::vector<uint8_t> bytes[COMMENT_SLOTS]; /* each field as stored */
};

/* Fills `out` with the page's text fields; a field the filter cannot read
 * is left out.  The table stays valid while `out` lives and is not copied.
 * `walk`, when the caller has one standing on the page, tells which fields
 * the IFD holds, so that only those are asked for (each ask walks the file
 * to the page again); null asks for every field. */
void readPageComments(const char* fileName, int32_t page, const RawIfdWalk* walk,
                      PageComments* out);

#endif
