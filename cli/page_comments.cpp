#include "cli/page_comments.h"

#include <algorithm>
#include <cstring>

#include "hostside/comment_bytes.h"
#include "hostside/linked_filter.h"
#include "meta/comment_fields.h"

namespace
{

/* A text field longer than this is not a comment a page carries along. */
const uint64_t kMaxCommentBytes = 1u << 20;
/* Tag numbers of an IFD looked at; an IFD with more is asked field by field. */
const int32_t kMaxListedTags = 1024;

bool listed(const std::vector<uint16_t>& tags, uint16_t tag)
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

} // namespace

void readPageComments(const char* fileName, int32_t page, const RawIfdWalk* walk, PageComments* out)
{
    std::memset(&out->table, 0, sizeof out->table);
    std::vector<uint16_t> tags(kMaxListedTags);
    int32_t count = 0;
    const bool known = walk && rawIfdTagNumbers(walk, tags.data(), kMaxListedTags, &count) == 1 &&
                       count <= kMaxListedTags;
    tags.resize(known ? (size_t)count : 0);
    for (const CommentField& f : kCommentFields) {
        if (f.ifd != COMMENT_IN_PAGE || (known && !listed(tags, f.tag)))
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
