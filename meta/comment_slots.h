/* The comment query's view of the comment slots (meta/comment_fields.h):
 * which tag of which IFD each slot names, and the kind of value it holds,
 * which decides the field types accepted.  The same numbering indexes the
 * comment data a host hands to a save.  Slots 10 to 20 name nothing. */
#ifndef VXTIFF_META_COMMENT_SLOTS_H
#define VXTIFF_META_COMMENT_SLOTS_H

#include <stdint.h>

#include "meta/comment_fields.h"
#include "vxtiff.h"

#define COMMENT_SLOT_COUNT (COMMENT_LAST + 1u)

/* What a slot holds, which decides the field types accepted and the size. */
#define COMMENT_TEXT 0     /* BYTE, ASCII or UNDEFINED bytes, n of them */
#define COMMENT_RATIONAL 1 /* RATIONAL or SRATIONAL, 8 bytes each */
#define COMMENT_SHORT 2    /* one SHORT, 2 bytes */

/* A few slots by name, for code and tests that speak of them. */
#define COMMENT_SLOT_ARTIST 0
#define COMMENT_SLOT_SOFTWARE 9
#define COMMENT_SLOT_EXIF_VERSION 21
#define COMMENT_SLOT_DATE_ORIGINAL 22
#define COMMENT_SLOT_SHUTTER_SPEED 24
#define COMMENT_SLOT_METERING_MODE 30
#define COMMENT_SLOT_EXPOSURE_TIME 34
#define COMMENT_SLOT_GPS_VERSION 41
#define COMMENT_SLOT_GPS_LATITUDE_REF 42
#define COMMENT_SLOT_GPS_LATITUDE 43

typedef struct CommentSlot {
    uint16_t tag;
    uint8_t ifd;  /* COMMENT_IN_* */
    uint8_t kind; /* COMMENT_* */
} CommentSlot;

/* The slot `index` names, or null for an index that names none (10-20,
 * above 67). */
const CommentSlot* commentSlot(uint32_t index);

#endif
