#include "hostside/comment_items.h"

#include <string.h>

static const CommentItem kItems[] = {
    {0, 315, ITEM_IN_PAGE, ITEM_TEXT, "Artist"},
    {1, 33432, ITEM_IN_PAGE, ITEM_TEXT, "Copyright"},
    {2, 306, ITEM_IN_PAGE, ITEM_TEXT, "DateTime"},
    {3, 270, ITEM_IN_PAGE, ITEM_TEXT, "ImageDescription"},
    {4, 316, ITEM_IN_PAGE, ITEM_TEXT, "HostComputer"},
    {5, 271, ITEM_IN_PAGE, ITEM_TEXT, "Make"},
    {6, 272, ITEM_IN_PAGE, ITEM_TEXT, "Model"},
    {7, 269, ITEM_IN_PAGE, ITEM_TEXT, "DocumentName"},
    {8, 285, ITEM_IN_PAGE, ITEM_TEXT, "PageName"},
    {9, 305, ITEM_IN_PAGE, ITEM_TEXT, "Software"},
    {21, 36864, ITEM_IN_EXIF, ITEM_TEXT, "ExifVersion"},
    {22, 36867, ITEM_IN_EXIF, ITEM_TEXT, "DateTimeOriginal"},
    {23, 36868, ITEM_IN_EXIF, ITEM_TEXT, "DateTimeDigitized"},
    {24, 37377, ITEM_IN_EXIF, ITEM_SRATIONAL, "ShutterSpeedValue"},
    {25, 37378, ITEM_IN_EXIF, ITEM_RATIONAL, "ApertureValue"},
    {26, 37379, ITEM_IN_EXIF, ITEM_SRATIONAL, "BrightnessValue"},
    {27, 37380, ITEM_IN_EXIF, ITEM_SRATIONAL, "ExposureBiasValue"},
    {28, 37381, ITEM_IN_EXIF, ITEM_RATIONAL, "MaxApertureValue"},
    {29, 37382, ITEM_IN_EXIF, ITEM_RATIONAL, "SubjectDistance"},
    {30, 37383, ITEM_IN_EXIF, ITEM_SHORT, "MeteringMode"},
    {31, 37384, ITEM_IN_EXIF, ITEM_SHORT, "LightSource"},
    {32, 37385, ITEM_IN_EXIF, ITEM_SHORT, "Flash"},
    {33, 37386, ITEM_IN_EXIF, ITEM_RATIONAL, "FocalLength"},
    {34, 33434, ITEM_IN_EXIF, ITEM_RATIONAL, "ExposureTime"},
    {35, 33437, ITEM_IN_EXIF, ITEM_RATIONAL, "FNumber"},
    {36, 37500, ITEM_IN_EXIF, ITEM_TEXT, "MakerNote"},
    {37, 37510, ITEM_IN_EXIF, ITEM_USER_COMMENT, "UserComment"},
    {38, 37520, ITEM_IN_EXIF, ITEM_TEXT, "SubSecTime"},
    {39, 37521, ITEM_IN_EXIF, ITEM_TEXT, "SubSecTimeOriginal"},
    {40, 37522, ITEM_IN_EXIF, ITEM_TEXT, "SubSecTimeDigitized"},
    {41, 0, ITEM_IN_GPS, ITEM_BYTE_NUMBERS, "GPSVersionID"},
    {42, 1, ITEM_IN_GPS, ITEM_TEXT, "GPSLatitudeRef"},
    {43, 2, ITEM_IN_GPS, ITEM_RATIONAL, "GPSLatitude"},
    {44, 3, ITEM_IN_GPS, ITEM_TEXT, "GPSLongitudeRef"},
    {45, 4, ITEM_IN_GPS, ITEM_RATIONAL, "GPSLongitude"},
    {46, 5, ITEM_IN_GPS, ITEM_BYTE_NUMBERS, "GPSAltitudeRef"},
    {47, 6, ITEM_IN_GPS, ITEM_RATIONAL, "GPSAltitude"},
    {48, 7, ITEM_IN_GPS, ITEM_RATIONAL, "GPSTimeStamp"},
    {49, 8, ITEM_IN_GPS, ITEM_TEXT, "GPSSatellites"},
    {50, 9, ITEM_IN_GPS, ITEM_TEXT, "GPSStatus"},
    {51, 10, ITEM_IN_GPS, ITEM_TEXT, "GPSMeasureMode"},
    {52, 11, ITEM_IN_GPS, ITEM_RATIONAL, "GPSDOP"},
    {53, 12, ITEM_IN_GPS, ITEM_TEXT, "GPSSpeedRef"},
    {54, 13, ITEM_IN_GPS, ITEM_RATIONAL, "GPSSpeed"},
    {55, 14, ITEM_IN_GPS, ITEM_TEXT, "GPSTrackRef"},
    {56, 15, ITEM_IN_GPS, ITEM_RATIONAL, "GPSTrack"},
    {57, 16, ITEM_IN_GPS, ITEM_TEXT, "GPSImgDirectionRef"},
    {58, 17, ITEM_IN_GPS, ITEM_RATIONAL, "GPSImgDirection"},
    {59, 18, ITEM_IN_GPS, ITEM_TEXT, "GPSMapDatum"},
    {60, 19, ITEM_IN_GPS, ITEM_TEXT, "GPSDestLatitudeRef"},
    {61, 20, ITEM_IN_GPS, ITEM_RATIONAL, "GPSDestLatitude"},
    {62, 21, ITEM_IN_GPS, ITEM_TEXT, "GPSDestLongitudeRef"},
    {63, 22, ITEM_IN_GPS, ITEM_RATIONAL, "GPSDestLongitude"},
    {64, 23, ITEM_IN_GPS, ITEM_TEXT, "GPSDestBearingRef"},
    {65, 24, ITEM_IN_GPS, ITEM_RATIONAL, "GPSDestBearing"},
    {66, 25, ITEM_IN_GPS, ITEM_TEXT, "GPSDestDistanceRef"},
    {67, 26, ITEM_IN_GPS, ITEM_RATIONAL, "GPSDestDistance"},
};

const CommentItem* commentItems(int32_t* count)
{
    *count = (int32_t)(sizeof kItems / sizeof kItems[0]);
    return kItems;
}

const CommentItem* findCommentItem(const char* name)
{
    for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i)
        if (strcmp(kItems[i].name, name) == 0)
            return &kItems[i];
    return 0;
}
