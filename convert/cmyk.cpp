/* Simple subtractive CMYK to RGB, no ink model. */
#include "convert/cmyk.h"

// Both converters, one for chunky rows in place and one for separate planes, limit the pixel count
// to what the buffer holds, then pass each colour ink with its pixel's black through this helper.
static inline uint8_t inkToPrimary(uint32_t ink, uint32_t black)
{
    // The sum is 32-bit, so two full inks give 510 without wrapping; 200 with black 100 clamps to
    // 0, 100 with 50 leaves 105.
    const uint32_t used = ink + black;
    return (uint8_t)(used >= 255 ? 0 : 255 - used);
}

void cmykToRgb(uint8_t* row, int32_t pixelCount, int32_t withAlpha, int32_t skipCount,
               int32_t rowBytes)
{
    if (pixelCount <= 0 || rowBytes <= 0) return;
    // Never below 4, so the division is defined; 64-bit keeps a huge skipCount from overflowing.
    const int64_t inStride = 4 + (withAlpha ? 1 : 0) + (skipCount > 0 ? (int64_t)skipCount : 0);
    // A partial last pixel is left unconverted: 14 bytes at stride 5 give 2 pixels.
    int64_t pixels = rowBytes / inStride;
    if (pixels > pixelCount) pixels = pixelCount;

    /* Output pixels are never longer than input pixels, so writing runs
     * behind reading. */
    const uint8_t* in = row;
    uint8_t* out = row;
    for (int64_t i = 0; i < pixels; i++) {
        const uint8_t cyan = in[0], magenta = in[1], yellow = in[2], black = in[3];
        // Without alpha, in[4] may belong to the next pixel or lie past the row.
        const uint8_t alpha = withAlpha ? in[4] : 0;
        out[0] = inkToPrimary(cyan, black);
        out[1] = inkToPrimary(magenta, black);
        out[2] = inkToPrimary(yellow, black);
        if (withAlpha) {
            out[3] = alpha;
            out += 4;
        } else {
            out += 3;
        }
        in += inStride;
    }
}

void planarCmykToRgb(uint8_t* out, const uint8_t* const* inkPlanes, const uint8_t* alphaPlane,
                     int32_t pixelCount, int32_t bitsPerSample, int32_t outBytes)
{
    if (bitsPerSample != 8 || pixelCount <= 0 || outBytes <= 0) return;
    const int32_t outStride = alphaPlane ? 4 : 3;
    // Bounds the output only; the planes' lengths are the caller's duty.
    int32_t pixels = outBytes / outStride;
    if (pixels > pixelCount) pixels = pixelCount;
    const uint8_t* cyan = inkPlanes[0];
    const uint8_t* magenta = inkPlanes[1];
    const uint8_t* yellow = inkPlanes[2];
    const uint8_t* black = inkPlanes[3];
    for (int32_t i = 0; i < pixels; i++) {
        out[0] = inkToPrimary(cyan[i], black[i]);
        out[1] = inkToPrimary(magenta[i], black[i]);
        out[2] = inkToPrimary(yellow[i], black[i]);
        if (alphaPlane) out[3] = alphaPlane[i];
        out += outStride;
    }
}
