/* The fields an EXIF page's comments give, in the order each sub-IFD
 * lists them.  Counting and writing both go through subIfdFields, so the entries
 * a sub-IFD announces are exactly those it holds. */
#include "save/exif_ifd.h"

#include "frame/limits.h"
#include "reader/tiff_names.h"

namespace
{

/* The fields a sub-IFD may hold, in ascending tag order (the order it
 * lists them); ExifVersion is not among them: the writer always gives it. */
struct FieldOrder {
    const CommentField* field[SUB_IFD_FIELDS_MAX];
    uint32_t count;
};

constexpr FieldOrder subIfdOrder(uint8_t ifd)
{
    FieldOrder order{};
    for (const CommentField& f : kCommentFields) {
        if (f.ifd != ifd || f.tag == TAG_EXIF_VERSION)
            continue;
        uint32_t at = order.count++;
        for (; at > 0 && order.field[at - 1]->tag > f.tag; at--)
            order.field[at] = order.field[at - 1];
        order.field[at] = &f;
    }
    return order;
}

constexpr FieldOrder kExifOrder = subIfdOrder(COMMENT_IN_EXIF);
constexpr FieldOrder kGpsOrder = subIfdOrder(COMMENT_IN_GPS);
static_assert(kGpsOrder.count == 27, "27 GPS fields");
static_assert(kExifOrder.count + 1 <= SUB_IFD_FIELDS_MAX, "EXIF fields fit the field list");

uint32_t valueUnit(uint16_t type)
{
    switch (type) {
    case TIFF_SHORT:
        return 2;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
        return 8;
    default:
        return 1;
    }
}

/* 1 when the comment gives the rule's field: present, and of the required
 * length (a free length: 1 byte up to what a saved value may take). */
int32_t fieldGiven(const CommentField* rule, const CommentTable* comments)
{
    if (!comments || !comments->data[rule->slot])
        return 0;
    const uint32_t length = comments->length[rule->slot];
    if (rule->length == COMMENT_FREE_LENGTH)
        return length > 0 && length <= SAVE_MAX_VALUE_BYTES;
    return length == rule->length;
}

void addField(SubIfdField* f, uint16_t tag, uint16_t type, uint32_t count, const void* data)
{
    f->tag = tag;
    f->type = type;
    f->count = count;
    f->data = data;
}

} // namespace

const CommentField* exifFieldRule(uint32_t slot)
{
    const CommentField* f = commentField(slot);
    if (f == nullptr || f->ifd == COMMENT_IN_PAGE || f->tag == TAG_EXIF_VERSION)
        return nullptr;
    return f;
}

uint32_t subIfdFields(int32_t which, const CommentTable* comments,
                      SubIfdField fields[SUB_IFD_FIELDS_MAX])
{
    const FieldOrder* order = which == SUB_IFD_GPS ? &kGpsOrder : &kExifOrder;
    uint32_t n = 0;
    for (uint32_t i = 0; i < order->count; i++) {
        const CommentField* r = order->field[i];
        /* ExifVersion sits between FNumber and DateTimeOriginal. */
        if (which == SUB_IFD_EXIF && r->tag > TAG_EXIF_VERSION &&
            (n == 0 || fields[n - 1].tag < TAG_EXIF_VERSION))
            addField(&fields[n++], TAG_EXIF_VERSION, TIFF_UNDEFINED, 4, EXIF_VERSION_BYTES);
        if (!fieldGiven(r, comments))
            continue;
        const uint32_t length = comments->length[r->slot];
        addField(&fields[n++], r->tag, r->type, length / valueUnit(r->type),
                 comments->data[r->slot]);
    }
    return n;
}
