/* The comment slots: for each, the tag it names, the IFD that tag stands
 * in, the field type and length it is written with, and its name.  This
 * one table serves the comment query, the EXIF page writer and the host
 * side (names on the command line, how a value reads).  Slots 10 to 20
 * name nothing and are not listed. */
#ifndef VXTIFF_META_COMMENT_FIELDS_H
#define VXTIFF_META_COMMENT_FIELDS_H

#include <stdint.h>

#include "reader/tiff_names.h"

/* Where a slot's tag lives. */
#define COMMENT_IN_PAGE 0 /* the page's own IFD */
#define COMMENT_IN_EXIF 1 /* the sub-IFD the page's ExifIFD entry points to */
#define COMMENT_IN_GPS 2  /* the sub-IFD the page's GPSInfo entry points to */

/* A field's length when its value may have any length (texts, MakerNote). */
#define COMMENT_FREE_LENGTH 0u

#define TAG_EXIF_VERSION 36864
#define TAG_USER_COMMENT 37510

typedef struct CommentField {
    uint8_t slot;
    uint8_t ifd; /* COMMENT_IN_* */
    uint16_t tag;
    uint16_t type;    /* the TIFF field type it is written with */
    uint16_t length;  /* bytes the written value must have, or COMMENT_FREE_LENGTH */
    const char* name; /* the tag's name, as exiftool and the EXIF standard say it */
} CommentField;

/* In slot order.  The GPS fields are slot 41 + their GPS tag number. */
inline constexpr CommentField kCommentFields[] = {
    {0, COMMENT_IN_PAGE, TAG_ARTIST, TIFF_ASCII, COMMENT_FREE_LENGTH, "Artist"},
    {1, COMMENT_IN_PAGE, TAG_COPYRIGHT, TIFF_ASCII, COMMENT_FREE_LENGTH, "Copyright"},
    {2, COMMENT_IN_PAGE, TAG_DATE_TIME, TIFF_ASCII, COMMENT_FREE_LENGTH, "DateTime"},
    {3, COMMENT_IN_PAGE, TAG_IMAGE_DESCRIPTION, TIFF_ASCII, COMMENT_FREE_LENGTH,
     "ImageDescription"},
    {4, COMMENT_IN_PAGE, TAG_HOST_COMPUTER, TIFF_ASCII, COMMENT_FREE_LENGTH, "HostComputer"},
    {5, COMMENT_IN_PAGE, TAG_MAKE, TIFF_ASCII, COMMENT_FREE_LENGTH, "Make"},
    {6, COMMENT_IN_PAGE, TAG_MODEL, TIFF_ASCII, COMMENT_FREE_LENGTH, "Model"},
    {7, COMMENT_IN_PAGE, TAG_DOCUMENT_NAME, TIFF_ASCII, COMMENT_FREE_LENGTH, "DocumentName"},
    {8, COMMENT_IN_PAGE, TAG_PAGE_NAME, TIFF_ASCII, COMMENT_FREE_LENGTH, "PageName"},
    {9, COMMENT_IN_PAGE, TAG_SOFTWARE, TIFF_ASCII, COMMENT_FREE_LENGTH, "Software"},
    /* The EXIF page writer gives ExifVersion itself; a host's value is read only. */
    {21, COMMENT_IN_EXIF, TAG_EXIF_VERSION, TIFF_UNDEFINED, 4, "ExifVersion"},
    {22, COMMENT_IN_EXIF, 36867, TIFF_ASCII, 20, "DateTimeOriginal"},
    {23, COMMENT_IN_EXIF, 36868, TIFF_ASCII, 20, "DateTimeDigitized"},
    {24, COMMENT_IN_EXIF, 37377, TIFF_SRATIONAL, 8, "ShutterSpeedValue"},
    {25, COMMENT_IN_EXIF, 37378, TIFF_RATIONAL, 8, "ApertureValue"},
    {26, COMMENT_IN_EXIF, 37379, TIFF_SRATIONAL, 8, "BrightnessValue"},
    {27, COMMENT_IN_EXIF, 37380, TIFF_SRATIONAL, 8, "ExposureBiasValue"},
    {28, COMMENT_IN_EXIF, 37381, TIFF_RATIONAL, 8, "MaxApertureValue"},
    {29, COMMENT_IN_EXIF, 37382, TIFF_RATIONAL, 8, "SubjectDistance"},
    {30, COMMENT_IN_EXIF, 37383, TIFF_SHORT, 2, "MeteringMode"},
    {31, COMMENT_IN_EXIF, 37384, TIFF_SHORT, 2, "LightSource"},
    {32, COMMENT_IN_EXIF, 37385, TIFF_SHORT, 2, "Flash"},
    {33, COMMENT_IN_EXIF, 37386, TIFF_RATIONAL, 8, "FocalLength"},
    {34, COMMENT_IN_EXIF, 33434, TIFF_RATIONAL, 8, "ExposureTime"},
    {35, COMMENT_IN_EXIF, 33437, TIFF_RATIONAL, 8, "FNumber"},
    {36, COMMENT_IN_EXIF, 37500, TIFF_UNDEFINED, COMMENT_FREE_LENGTH, "MakerNote"},
    {37, COMMENT_IN_EXIF, TAG_USER_COMMENT, TIFF_UNDEFINED, COMMENT_FREE_LENGTH, "UserComment"},
    {38, COMMENT_IN_EXIF, 37520, TIFF_ASCII, COMMENT_FREE_LENGTH, "SubSecTime"},
    {39, COMMENT_IN_EXIF, 37521, TIFF_ASCII, COMMENT_FREE_LENGTH, "SubSecTimeOriginal"},
    {40, COMMENT_IN_EXIF, 37522, TIFF_ASCII, COMMENT_FREE_LENGTH, "SubSecTimeDigitized"},
    {41, COMMENT_IN_GPS, 0, TIFF_BYTE, 4, "GPSVersionID"},
    {42, COMMENT_IN_GPS, 1, TIFF_ASCII, 2, "GPSLatitudeRef"},
    {43, COMMENT_IN_GPS, 2, TIFF_RATIONAL, 24, "GPSLatitude"},
    {44, COMMENT_IN_GPS, 3, TIFF_ASCII, 2, "GPSLongitudeRef"},
    {45, COMMENT_IN_GPS, 4, TIFF_RATIONAL, 24, "GPSLongitude"},
    {46, COMMENT_IN_GPS, 5, TIFF_BYTE, 1, "GPSAltitudeRef"},
    {47, COMMENT_IN_GPS, 6, TIFF_RATIONAL, 8, "GPSAltitude"},
    {48, COMMENT_IN_GPS, 7, TIFF_RATIONAL, 24, "GPSTimeStamp"},
    {49, COMMENT_IN_GPS, 8, TIFF_ASCII, COMMENT_FREE_LENGTH, "GPSSatellites"},
    {50, COMMENT_IN_GPS, 9, TIFF_ASCII, 2, "GPSStatus"},
    {51, COMMENT_IN_GPS, 10, TIFF_ASCII, 2, "GPSMeasureMode"},
    {52, COMMENT_IN_GPS, 11, TIFF_RATIONAL, 8, "GPSDOP"},
    {53, COMMENT_IN_GPS, 12, TIFF_ASCII, 2, "GPSSpeedRef"},
    {54, COMMENT_IN_GPS, 13, TIFF_RATIONAL, 8, "GPSSpeed"},
    {55, COMMENT_IN_GPS, 14, TIFF_ASCII, 2, "GPSTrackRef"},
    {56, COMMENT_IN_GPS, 15, TIFF_RATIONAL, 8, "GPSTrack"},
    {57, COMMENT_IN_GPS, 16, TIFF_ASCII, 2, "GPSImgDirectionRef"},
    {58, COMMENT_IN_GPS, 17, TIFF_RATIONAL, 8, "GPSImgDirection"},
    {59, COMMENT_IN_GPS, 18, TIFF_ASCII, COMMENT_FREE_LENGTH, "GPSMapDatum"},
    {60, COMMENT_IN_GPS, 19, TIFF_ASCII, 2, "GPSDestLatitudeRef"},
    {61, COMMENT_IN_GPS, 20, TIFF_RATIONAL, 24, "GPSDestLatitude"},
    {62, COMMENT_IN_GPS, 21, TIFF_ASCII, 2, "GPSDestLongitudeRef"},
    {63, COMMENT_IN_GPS, 22, TIFF_RATIONAL, 24, "GPSDestLongitude"},
    {64, COMMENT_IN_GPS, 23, TIFF_ASCII, 2, "GPSDestBearingRef"},
    {65, COMMENT_IN_GPS, 24, TIFF_RATIONAL, 8, "GPSDestBearing"},
    {66, COMMENT_IN_GPS, 25, TIFF_ASCII, 2, "GPSDestDistanceRef"},
    {67, COMMENT_IN_GPS, 26, TIFF_RATIONAL, 8, "GPSDestDistance"},
};

inline constexpr uint32_t kCommentFieldCount = sizeof kCommentFields / sizeof kCommentFields[0];

/* The field of slot `slot`, or null when the slot names none. */
constexpr const CommentField* commentField(uint32_t slot)
{
    for (const CommentField& f : kCommentFields)
        if (f.slot == slot)
            return &f;
    return nullptr;
}

#endif
