/* The comment items a host can ask fltComment for: the slot of each, the
 * TIFF, EXIF or GPS tag it names and how its bytes read.  Slots 10 to 20
 * name nothing and are not listed. */
#ifndef VXTIFF_HOSTSIDE_COMMENT_ITEMS_H
#define VXTIFF_HOSTSIDE_COMMENT_ITEMS_H

#include <stdint.h>

#include "meta/comment_fields.h"

/* How an item's bytes read. */
#define ITEM_TEXT 0         /* text as stored (BYTE, ASCII or UNDEFINED) */
#define ITEM_BYTE_NUMBERS 1 /* bytes shown as numbers joined by dots: 2.2.0.0 */
#define ITEM_USER_COMMENT 2 /* an 8-byte character code, then the text */
#define ITEM_RATIONAL 3     /* RATIONALs in the file's byte order */
#define ITEM_SRATIONAL 4    /* SRATIONALs in the file's byte order */
#define ITEM_SHORT 5        /* one SHORT in host order */

typedef struct CommentItem {
    uint32_t slot; /* fltComment's comment index */
    uint16_t tag;
    uint8_t ifd;      /* COMMENT_IN_* */
    uint8_t form;     /* ITEM_* */
    const char* name; /* the tag's name, as exiftool and the EXIF standard say it */
} CommentItem;

/* Every item, in slot order; `count` gets how many. */
const CommentItem* commentItems(int32_t* count);

/* The item named `name` (exact case), or null. */
const CommentItem* findCommentItem(const char* name);

#endif
