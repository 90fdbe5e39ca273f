/* Byte-order conversion of arrays of TIFF values. */
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"

// Converts arrays of TIFF values between big and little endian in place: the field type picks an
// element width and each element's bytes are mirrored, so a second pass undoes the first.
static void reverseEach(uint8_t* bytes, int32_t count, int32_t width)
{
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* value = bytes + (int64_t)i * width;
        // Swaps pairs from both ends inward: width 4 exchanges bytes 0 and 3, then 1 and 2.
        for (int32_t low = 0, high = width - 1; low < high; ++low, --high) {
            uint8_t keep = value[low];
            value[low] = value[high];
            value[high] = keep;
        }
    }
}

// count is in values, not bytes: 3 rationals span 24 bytes.
void swapValuesByType(void* buffer, int32_t fieldType, int32_t count)
{
    if (buffer == nullptr || count <= 0)
        return;
    uint8_t* bytes = (uint8_t*)buffer;
    switch (fieldType) {
    case TIFF_SHORT:
    case TIFF_SSHORT:
        reverseEach(bytes, count, 2);
        break;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
        reverseEach(bytes, count, 4);
        break;
    case TIFF_RATIONAL: /* numerator and denominator each */
    case TIFF_SRATIONAL:
        // Doubling a larger count would overflow int32_t, so such an array stays unswapped.
        if (count <= INT32_MAX / 2)
            reverseEach(bytes, count * 2, 4);
        break;
    case TIFF_DOUBLE:
        reverseEach(bytes, count, 8);
        break;
    default: /* bytes, texts and types unknown to the format */
        break;
    }
}
