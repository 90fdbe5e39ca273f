/* The EXIF and GPS sub-IFDs of an EXIF page, fed by the comment slots
 * (meta/comment_fields.h gives each field's type and the length in bytes
 * its value must have).  A slot is written only when its length is exactly
 * that (or, for the free-length fields, anything from 1 byte up); values
 * are copied as the host gives them, multi-byte numbers little-endian. */
#ifndef VXTIFF_SAVE_EXIF_IFD_H
#define VXTIFF_SAVE_EXIF_IFD_H

#include <stdint.h>

#include "meta/comment_fields.h"
#include "vxtiff.h"

#define SUB_IFD_EXIF 0
#define SUB_IFD_GPS 1

/* Entries a sub-IFD can have: the 27 GPS fields are the most. */
#define SUB_IFD_FIELDS_MAX 27u

/* The version an EXIF sub-IFD always carries, in its entry. */
#define EXIF_VERSION_BYTES "0110"

/* One field to write, in ascending tag order within its sub-IFD. */
typedef struct SubIfdField {
    uint16_t tag;
    uint16_t type;
    uint32_t count; /* values of the type */
    const void* data;
} SubIfdField;

/* The field of comment slot `slot` when an EXIF page writes it into a
 * sub-IFD, or null. */
const CommentField* exifFieldRule(uint32_t slot);

/* The fields of sub-IFD `which` (SUB_IFD_EXIF or SUB_IFD_GPS) that the
 * comments give with their required length, in the order they are
 * written; the EXIF sub-IFD always holds ExifVersion.  Returns how many
 * were put into `fields` (0: no GPS value at all). */
uint32_t subIfdFields(int32_t which, const CommentTable* comments,
                      SubIfdField fields[SUB_IFD_FIELDS_MAX]);

#endif
