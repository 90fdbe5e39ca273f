/* The EXIF and GPS field rules, and the fields an EXIF page's comments
 * give.  Counting and writing both go through subIfdFields, so the entries
 * a sub-IFD announces are exactly those it holds. */
#include "save/exif_ifd.h"

#include "frame/limits.h"
#include "reader/tiff_names.h"

namespace
{

/* EXIF fields in ascending tag order (the order a sub-IFD lists them). */
const ExifFieldRule kExifRules[] = {
    {34, 33434, TIFF_RATIONAL, 8},                 /* ExposureTime */
    {35, 33437, TIFF_RATIONAL, 8},                 /* FNumber */
    {22, 36867, TIFF_ASCII, 20},                   /* DateTimeOriginal */
    {23, 36868, TIFF_ASCII, 20},                   /* DateTimeDigitized */
    {24, 37377, TIFF_SRATIONAL, 8},                /* ShutterSpeedValue */
    {25, 37378, TIFF_RATIONAL, 8},                 /* ApertureValue */
    {26, 37379, TIFF_SRATIONAL, 8},                /* BrightnessValue */
    {27, 37380, TIFF_SRATIONAL, 8},                /* ExposureBiasValue */
    {28, 37381, TIFF_RATIONAL, 8},                 /* MaxApertureValue */
    {29, 37382, TIFF_RATIONAL, 8},                 /* SubjectDistance */
    {30, 37383, TIFF_SHORT, 2},                    /* MeteringMode */
    {31, 37384, TIFF_SHORT, 2},                    /* LightSource */
    {32, 37385, TIFF_SHORT, 2},                    /* Flash */
    {33, 37386, TIFF_RATIONAL, 8},                 /* FocalLength */
    {36, 37500, TIFF_UNDEFINED, EXIF_FREE_LENGTH}, /* MakerNote */
    {37, 37510, TIFF_UNDEFINED, EXIF_FREE_LENGTH}, /* UserComment */
    {38, 37520, TIFF_ASCII, EXIF_FREE_LENGTH},     /* SubSecTime */
    {39, 37521, TIFF_ASCII, EXIF_FREE_LENGTH},     /* SubSecTimeOriginal */
    {40, 37522, TIFF_ASCII, EXIF_FREE_LENGTH},     /* SubSecTimeDigitized */
};

/* GPS fields: slot 41 + the GPS tag number. */
const uint32_t kGpsFirstSlot = 41;
const ExifFieldRule kGpsRules[] = {
    {41, 0, TIFF_BYTE, 4},                  /* GPSVersionID */
    {42, 1, TIFF_ASCII, 2},                 /* GPSLatitudeRef */
    {43, 2, TIFF_RATIONAL, 24},             /* GPSLatitude */
    {44, 3, TIFF_ASCII, 2},                 /* GPSLongitudeRef */
    {45, 4, TIFF_RATIONAL, 24},             /* GPSLongitude */
    {46, 5, TIFF_BYTE, 1},                  /* GPSAltitudeRef */
    {47, 6, TIFF_RATIONAL, 8},              /* GPSAltitude */
    {48, 7, TIFF_RATIONAL, 24},             /* GPSTimeStamp */
    {49, 8, TIFF_ASCII, EXIF_FREE_LENGTH},  /* GPSSatellites */
    {50, 9, TIFF_ASCII, 2},                 /* GPSStatus */
    {51, 10, TIFF_ASCII, 2},                /* GPSMeasureMode */
    {52, 11, TIFF_RATIONAL, 8},             /* GPSDOP */
    {53, 12, TIFF_ASCII, 2},                /* GPSSpeedRef */
    {54, 13, TIFF_RATIONAL, 8},             /* GPSSpeed */
    {55, 14, TIFF_ASCII, 2},                /* GPSTrackRef */
    {56, 15, TIFF_RATIONAL, 8},             /* GPSTrack */
    {57, 16, TIFF_ASCII, 2},                /* GPSImgDirectionRef */
    {58, 17, TIFF_RATIONAL, 8},             /* GPSImgDirection */
    {59, 18, TIFF_ASCII, EXIF_FREE_LENGTH}, /* GPSMapDatum */
    {60, 19, TIFF_ASCII, 2},                /* GPSDestLatitudeRef */
    {61, 20, TIFF_RATIONAL, 24},            /* GPSDestLatitude */
    {62, 21, TIFF_ASCII, 2},                /* GPSDestLongitudeRef */
    {63, 22, TIFF_RATIONAL, 24},            /* GPSDestLongitude */
    {64, 23, TIFF_ASCII, 2},                /* GPSDestBearingRef */
    {65, 24, TIFF_RATIONAL, 8},             /* GPSDestBearing */
    {66, 25, TIFF_ASCII, 2},                /* GPSDestDistanceRef */
    {67, 26, TIFF_RATIONAL, 8},             /* GPSDestDistance */
};

const uint32_t kExifRuleCount = sizeof kExifRules / sizeof kExifRules[0];
const uint32_t kGpsRuleCount = sizeof kGpsRules / sizeof kGpsRules[0];
static_assert(kGpsRuleCount <= SUB_IFD_FIELDS_MAX, "GPS fields fit the field list");
static_assert(kExifRuleCount + 1 <= SUB_IFD_FIELDS_MAX, "EXIF fields fit the field list");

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
int32_t fieldGiven(const ExifFieldRule* rule, const CommentTable* comments)
{
    if (!comments || !comments->data[rule->slot])
        return 0;
    const uint32_t length = comments->length[rule->slot];
    if (rule->length == EXIF_FREE_LENGTH)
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

const ExifFieldRule* exifFieldRule(uint32_t slot)
{
    if (slot >= kGpsFirstSlot && slot < kGpsFirstSlot + kGpsRuleCount)
        return &kGpsRules[slot - kGpsFirstSlot];
    for (const ExifFieldRule& r : kExifRules)
        if (r.slot == slot)
            return &r;
    return nullptr;
}

uint32_t subIfdFields(int32_t which, const CommentTable* comments,
                      SubIfdField fields[SUB_IFD_FIELDS_MAX])
{
    const ExifFieldRule* rules = which == SUB_IFD_GPS ? kGpsRules : kExifRules;
    const uint32_t ruleCount = which == SUB_IFD_GPS ? kGpsRuleCount : kExifRuleCount;
    uint32_t n = 0;
    for (uint32_t i = 0; i < ruleCount; i++) {
        const ExifFieldRule* r = &rules[i];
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
