/* Deep samples to bytes: each output byte lies at or before the bytes it is
 * made from, so a forward pass works in place. */
#include "convert/sample_reduce.h"

void reduceSamplesToBytes(uint8_t* row, uint32_t rowBytes, int32_t pixelCount,
                          int32_t samplesPerPixel, int32_t keep, int32_t bits, int32_t bigEndian)
{
    if ((bits != 12 && bits != 16) || keep < 1 || keep > samplesPerPixel || pixelCount < 1)
        return;
    /* Whole pixels the row holds. */
    uint64_t pixelBits = (uint64_t)samplesPerPixel * (uint32_t)bits;
    uint64_t fit = (uint64_t)rowBytes * 8 / pixelBits;
    uint32_t pixels = fit < (uint64_t)(uint32_t)pixelCount ? (uint32_t)fit : (uint32_t)pixelCount;
    uint32_t out = 0;
    for (uint32_t p = 0; p < pixels; p++) {
        uint32_t first = p * (uint32_t)samplesPerPixel;
        for (uint32_t s = 0; s < (uint32_t)keep; s++) {
            uint32_t index = first + s;
            uint8_t value;
            if (bits == 16) {
                value = row[2 * index + (bigEndian ? 0 : 1)];
            } else {
                /* Two samples in three bytes: the first takes a byte and a
                 * half, the second starts in the middle of a byte. */
                uint32_t at = index / 2 * 3;
                value = (index & 1) ? (uint8_t)((row[at + 1] & 0x0F) << 4 | row[at + 2] >> 4)
                                    : row[at];
            }
            row[out++] = value;
        }
    }
}
