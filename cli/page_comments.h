/* The text fields of a page (Artist, Copyright, DateTime, ImageDescription,
 * ...) read with fltComment, in the comment table a save takes, so that a
 * page written again carries them. */
#ifndef VXTIFF_CLI_PAGE_COMMENTS_H
#define VXTIFF_CLI_PAGE_COMMENTS_H

#include <stdint.h>

#include <vector>

#include "vxtiff.h"

struct PageComments {
    CommentTable table;                        /* points into bytes */
    std::vector<uint8_t> bytes[COMMENT_SLOTS]; /* each field as stored */
};

/* Fills `out` with the page's text fields; a field the filter cannot read
 * is left out.  The table stays valid while `out` lives and is not copied. */
void readPageComments(const char* fileName, int32_t page, PageComments* out);

#endif
