/*
 * Builds the list of comment items at compile time from kCommentFields, adding to each field the
 * form in which its bytes read. Both lookups serve that one constant table, so the returned
 * pointers stay valid for the whole run and must not be freed.
 */
#include "hostside/comment_items.h"

#include <string.h>

namespace
{

/* How the bytes of a field written with `type` read. */
constexpr uint8_t itemForm(const CommentField& f)
{
    switch (f.type) {
    case TIFF_BYTE:
        return ITEM_BYTE_NUMBERS;
    case TIFF_RATIONAL:
        return ITEM_RATIONAL;
    case TIFF_SRATIONAL:
        return ITEM_SRATIONAL;
    case TIFF_SHORT:
        return ITEM_SHORT;
    default:
        // The remaining types read as text; only the user comment tag is told apart, for its
        // leading character code.
        return f.tag == TAG_USER_COMMENT ? ITEM_USER_COMMENT : ITEM_TEXT;
    }
}

struct ItemTable {
    CommentItem item[kCommentFieldCount];
};

constexpr ItemTable buildItems()
{
    ItemTable t{};
    for (uint32_t i = 0; i < kCommentFieldCount; i++) {
        const CommentField& f = kCommentFields[i];
        t.item[i] = CommentItem{f.slot, f.tag, f.ifd, itemForm(f), f.name};
    }
    return t;
}

constexpr ItemTable kItemTable = buildItems();
const CommentItem* const kItems = kItemTable.item;
const size_t kItemCount = kCommentFieldCount;

} // namespace

const CommentItem* commentItems(int32_t* count)
{
    *count = (int32_t)kItemCount;
    return kItems;
}

// A linear search; name must not be null, as strcmp reads it.
const CommentItem* findCommentItem(const char* name)
{
    for (size_t i = 0; i < kItemCount; ++i)
        if (strcmp(kItems[i].name, name) == 0)
            return &kItems[i];
    return 0;
}
