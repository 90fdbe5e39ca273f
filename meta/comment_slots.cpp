/* The comment slot table: TIFF text tags of the page, then EXIF fields,
 * then the GPS fields (slot 41 + GPS tag number). */
#include "meta/comment_slots.h"

#include <stddef.h>

#include "reader/tiff_names.h"

#define PAGE_TEXT(tag)                                                                             \
    {                                                                                              \
        tag, COMMENT_IN_PAGE, COMMENT_TEXT                                                         \
    }
#define EXIF(tag, kind)                                                                            \
    {                                                                                              \
        tag, COMMENT_IN_EXIF, kind                                                                 \
    }
#define GPS(tag, kind)                                                                             \
    {                                                                                              \
        tag, COMMENT_IN_GPS, kind                                                                  \
    }
#define NO_SLOT                                                                                    \
    {                                                                                              \
        0, 0xFF, 0xFF                                                                              \
    }

static const CommentSlot kCommentSlots[COMMENT_SLOT_COUNT] = {
    PAGE_TEXT(TAG_ARTIST),            /*  0 */
    PAGE_TEXT(TAG_COPYRIGHT),         /*  1 */
    PAGE_TEXT(TAG_DATE_TIME),         /*  2 */
    PAGE_TEXT(TAG_IMAGE_DESCRIPTION), /*  3 */
    PAGE_TEXT(TAG_HOST_COMPUTER),     /*  4 */
    PAGE_TEXT(TAG_MAKE),              /*  5 */
    PAGE_TEXT(TAG_MODEL),             /*  6 */
    PAGE_TEXT(TAG_DOCUMENT_NAME),     /*  7 */
    PAGE_TEXT(TAG_PAGE_NAME),         /*  8 */
    PAGE_TEXT(TAG_SOFTWARE),          /*  9 */
    NO_SLOT,
    NO_SLOT,
    NO_SLOT,
    NO_SLOT,
    NO_SLOT,
    NO_SLOT, /* 10-15 */
    NO_SLOT,
    NO_SLOT,
    NO_SLOT,
    NO_SLOT,
    NO_SLOT,                       /* 16-20 */
    EXIF(36864, COMMENT_TEXT),     /* 21 ExifVersion */
    EXIF(36867, COMMENT_TEXT),     /* 22 DateTimeOriginal */
    EXIF(36868, COMMENT_TEXT),     /* 23 DateTimeDigitized */
    EXIF(37377, COMMENT_RATIONAL), /* 24 ShutterSpeedValue */
    EXIF(37378, COMMENT_RATIONAL), /* 25 ApertureValue */
    EXIF(37379, COMMENT_RATIONAL), /* 26 BrightnessValue */
    EXIF(37380, COMMENT_RATIONAL), /* 27 ExposureBiasValue */
    EXIF(37381, COMMENT_RATIONAL), /* 28 MaxApertureValue */
    EXIF(37382, COMMENT_RATIONAL), /* 29 SubjectDistance */
    EXIF(37383, COMMENT_SHORT),    /* 30 MeteringMode */
    EXIF(37384, COMMENT_SHORT),    /* 31 LightSource */
    EXIF(37385, COMMENT_SHORT),    /* 32 Flash */
    EXIF(37386, COMMENT_RATIONAL), /* 33 FocalLength */
    EXIF(33434, COMMENT_RATIONAL), /* 34 ExposureTime */
    EXIF(33437, COMMENT_RATIONAL), /* 35 FNumber */
    EXIF(37500, COMMENT_TEXT),     /* 36 MakerNote */
    EXIF(37510, COMMENT_TEXT),     /* 37 UserComment */
    EXIF(37520, COMMENT_TEXT),     /* 38 SubSecTime */
    EXIF(37521, COMMENT_TEXT),     /* 39 SubSecTimeOriginal */
    EXIF(37522, COMMENT_TEXT),     /* 40 SubSecTimeDigitized */
    GPS(0, COMMENT_TEXT),          /* 41 GPSVersionID */
    GPS(1, COMMENT_TEXT),          /* 42 GPSLatitudeRef */
    GPS(2, COMMENT_RATIONAL),      /* 43 GPSLatitude */
    GPS(3, COMMENT_TEXT),          /* 44 GPSLongitudeRef */
    GPS(4, COMMENT_RATIONAL),      /* 45 GPSLongitude */
    GPS(5, COMMENT_TEXT),          /* 46 GPSAltitudeRef */
    GPS(6, COMMENT_RATIONAL),      /* 47 GPSAltitude */
    GPS(7, COMMENT_RATIONAL),      /* 48 GPSTimeStamp */
    GPS(8, COMMENT_TEXT),          /* 49 GPSSatellites */
    GPS(9, COMMENT_TEXT),          /* 50 GPSStatus */
    GPS(10, COMMENT_TEXT),         /* 51 GPSMeasureMode */
    GPS(11, COMMENT_RATIONAL),     /* 52 GPSDOP */
    GPS(12, COMMENT_TEXT),         /* 53 GPSSpeedRef */
    GPS(13, COMMENT_RATIONAL),     /* 54 GPSSpeed */
    GPS(14, COMMENT_TEXT),         /* 55 GPSTrackRef */
    GPS(15, COMMENT_RATIONAL),     /* 56 GPSTrack */
    GPS(16, COMMENT_TEXT),         /* 57 GPSImgDirectionRef */
    GPS(17, COMMENT_RATIONAL),     /* 58 GPSImgDirection */
    GPS(18, COMMENT_TEXT),         /* 59 GPSMapDatum */
    GPS(19, COMMENT_TEXT),         /* 60 GPSDestLatitudeRef */
    GPS(20, COMMENT_RATIONAL),     /* 61 GPSDestLatitude */
    GPS(21, COMMENT_TEXT),         /* 62 GPSDestLongitudeRef */
    GPS(22, COMMENT_RATIONAL),     /* 63 GPSDestLongitude */
    GPS(23, COMMENT_TEXT),         /* 64 GPSDestBearingRef */
    GPS(24, COMMENT_RATIONAL),     /* 65 GPSDestBearing */
    GPS(25, COMMENT_TEXT),         /* 66 GPSDestDistanceRef */
    GPS(26, COMMENT_RATIONAL),     /* 67 GPSDestDistance */
};

const CommentSlot* commentSlot(uint32_t index)
{
    if (index >= COMMENT_SLOT_COUNT)
        return NULL;
    const CommentSlot* slot = &kCommentSlots[index];
    return slot->ifd == 0xFF ? NULL : slot;
}
