/* Sizes of TIFF field types, shared by the filter and the host-side
 * helpers that read what fltGetTag delivers. */
#ifndef VXTIFF_READER_FIELD_TYPES_H
#define VXTIFF_READER_FIELD_TYPES_H

#include <stdint.h>

#include "reader/tiff_names.h"

/* Bytes of one value of a TIFF field type (a RATIONAL is 8); 0 for types
 * the format does not define (IFD, the BigTIFF types, unknown ones). */
static inline uint32_t fieldTypeBytes(int32_t fieldType)
{
    switch (fieldType) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
        return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

#endif
