#include "cli/page_comments.h"

#include <cstring>

#include "hostside/comment_bytes.h"
#include "hostside/linked_filter.h"
#include "meta/comment_fields.h"

namespace
{

/* A text field longer than this is not a comment a page carries along. */
const uint64_t kMaxCommentBytes = 1u << 20;

} // namespace

void readPageComments(const char* fileName, int32_t page, PageComments* out)
{
    std::memset(&out->table, 0, sizeof out->table);
    for (const CommentField& f : kCommentFields) {
        if (f.ifd != COMMENT_IN_PAGE)
            continue;
        CommentBytes item;
        if (queryCommentBytes(linkedFilter(), fileName, page, FMT_TIFF, f.slot, kMaxCommentBytes,
                              &item) != 1)
            continue;
        out->bytes[f.slot].assign(item.data, item.data + item.size);
        releaseCommentBytes(&item);
        if (out->bytes[f.slot].empty())
            continue;
        out->table.data[f.slot] = out->bytes[f.slot].data();
        out->table.length[f.slot] = (uint32_t)out->bytes[f.slot].size();
    }
}
