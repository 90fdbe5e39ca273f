/* Row preparation of the save side. */
#include "save/row_prep.h"

#include <string.h>

#include "convert/ycbcr.h"

void bgrToCmyk(const uint8_t* source, uint8_t* destination, int32_t width, int32_t bytesPerPixel)
{
    for (int32_t x = 0; x < width; x++) {
        const uint8_t* s = source + x * bytesPerPixel;
        uint8_t* d = destination + x * (bytesPerPixel + 1);
        // Inks are complements of the colours: blue 50, green 100, red 200 give C 55, M 155, Y
        // 205, so K is 55 and 0, 100, 150, 55 is stored.
        const uint8_t c = (uint8_t)(255 - s[2]);
        const uint8_t m = (uint8_t)(255 - s[1]);
        const uint8_t y = (uint8_t)(255 - s[0]);
        uint8_t k = c < m ? c : m;
        if (y < k)
            k = y;
        d[0] = (uint8_t)(c - k);
        d[1] = (uint8_t)(m - k);
        d[2] = (uint8_t)(y - k);
        d[3] = k;
        if (bytesPerPixel == 4)
            d[4] = s[3];
    }
}

void bgrToYcbcr21(const uint8_t* source, uint8_t* work, int32_t width)
{
    // The conversion is handed only the copy in work, so the delivered row stays as it was.
    memcpy(work, source, (size_t)width * 3);
    rgbToYcbcr21(work, width, (width + 1) * 3);
}

void pack555Row(const uint8_t* source, uint8_t* destination, int32_t width)
{
    uint32_t bits = 0;
    int32_t count = 0;
    uint8_t* d = destination;
    for (int32_t x = 0; x < width; x++) {
        const uint32_t word = (uint32_t)source[2 * x] | ((uint32_t)source[2 * x + 1] << 8);
        // At most 7 bits are left over from the previous pixel, so bits never holds more than 22;
        // the mask drops the word's unused top bit.
        bits = (bits << 15) | (word & 0x7FFFu);
        count += 15;
        while (count >= 8) {
            count -= 8;
            *d++ = (uint8_t)(bits >> count);
        }
        bits &= (1u << count) - 1;
    }
    // One pixel leaves 7 bits, shifted up by 1; eight pixels fill 15 bytes exactly and add none.
    if (count > 0)
        *d = (uint8_t)(bits << (8 - count));
}

void swap16Row(const uint8_t* source, uint8_t* destination, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        // Held first, so swapping a row in place also works.
        const uint8_t low = source[2 * i];
        destination[2 * i] = source[2 * i + 1];
        destination[2 * i + 1] = low;
    }
}
