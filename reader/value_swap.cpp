/* Byte-order conversion of arrays of TIFF values. */
#include "reader/tiff_page.h"

static void reverseEach(uint8_t* bytes, int32_t count, int32_t width) {
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* value = bytes + (int64_t)i * width;
        for (int32_t low = 0, high = width - 1; low < high; ++low, --high) {
            uint8_t keep = value[low];
            value[low] = value[high];
            value[high] = keep;
        }
    }
}

void swapValuesByType(void* buffer, int32_t fieldType, int32_t count) {
    if (buffer == nullptr || count <= 0) return;
    uint8_t* bytes = (uint8_t*)buffer;
    switch (fieldType) {
    case 3:  /* SHORT */
    case 8:  /* SSHORT */
        reverseEach(bytes, count, 2);
        break;
    case 4:  /* LONG */
    case 9:  /* SLONG */
    case 11: /* FLOAT */
        reverseEach(bytes, count, 4);
        break;
    case 5:  /* RATIONAL: numerator and denominator */
    case 10: /* SRATIONAL */
        if (count <= INT32_MAX / 2) reverseEach(bytes, count * 2, 4);
        break;
    case 12: /* DOUBLE */
        reverseEach(bytes, count, 8);
        break;
    default: /* BYTE, ASCII, SBYTE, UNDEFINED and unknown types */
        break;
    }
}
