/* The comment query's slot table, built from the comment fields when the
 * filter is compiled. */
#include "meta/comment_slots.h"

#include <array>
#include <stddef.h>

namespace
{

constexpr uint8_t kNoSlot = 0xFF;

/* What the query accepts for a field written with `type`. */
constexpr uint8_t queryKind(uint16_t type)
{
    switch (type) {
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
        return COMMENT_RATIONAL;
    case TIFF_SHORT:
        return COMMENT_SHORT;
    default:
        return COMMENT_TEXT;
    }
}

constexpr std::array<CommentSlot, COMMENT_SLOT_COUNT> buildSlots()
{
    std::array<CommentSlot, COMMENT_SLOT_COUNT> slots{};
    for (CommentSlot& s : slots)
        s = CommentSlot{0, kNoSlot, kNoSlot};
    for (const CommentField& f : kCommentFields)
        slots[f.slot] = CommentSlot{f.tag, f.ifd, queryKind(f.type)};
    return slots;
}

constexpr std::array<CommentSlot, COMMENT_SLOT_COUNT> kCommentSlots = buildSlots();

static_assert(kCommentFields[kCommentFieldCount - 1].slot < COMMENT_SLOT_COUNT,
              "every field has a slot");

} // namespace

const CommentSlot* commentSlot(uint32_t index)
{
    if (index >= COMMENT_SLOT_COUNT)
        return NULL;
    const CommentSlot* slot = &kCommentSlots[index];
    return slot->ifd == kNoSlot ? NULL : slot;
}
