/*
 * Matches a format code against a fixed list; fltComment returns 0 for a code missing here before
 * it opens the file, so a new code must be added.
 */
#include "meta/filter_formats.h"

#include "vxtiff.h"

int32_t isFilterFormat(int32_t format)
{
    switch (format) {
    case FMT_TIFF:
    case FMT_TIFF_LZW:
    case FMT_TIFF_CCITT:
    case FMT_TIFF_G3_1D:
    case FMT_TIFF_G3_2D:
    case FMT_TIFF_G4:
    case FMT_TIFF_CMYK:
    case FMT_TIFF_LZW_CMYK:
    case FMT_TIFF_PACKBITS:
    case FMT_TIFF_PACKBITS_CMYK:
    case FMT_TIFF_YCC:
    case FMT_TIFF_LZW_YCC:
    case FMT_TIFF_PACKBITS_YCC:
    case FMT_EXIF:
    case FMT_EXIF_YCC:
        return 1;
    default:
        return 0;
    }
}
