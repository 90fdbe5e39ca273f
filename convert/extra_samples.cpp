/* Dropping the trailing extra samples of chunky pixels. */
#include "convert/extra_samples.h"

void dropExtraSamples(uint8_t* row, int32_t rowBytes, int32_t storedBits, int32_t dropBits)
{
    if (storedBits <= 0 || dropBits <= 0 || rowBytes <= 0) return;
    if (storedBits % 8 != 0 || dropBits % 8 != 0) return;
    const int32_t stored = storedBits / 8;
    const int32_t kept = stored - dropBits / 8;
    if (kept < 1 || kept > 4) return;

    /* Forward in place: pixel i moves down to kept * i <= stored * i. */
    const int32_t pixels = rowBytes / stored;
    for (int32_t i = 0; i < pixels; i++) {
        const uint8_t* from = row + (int64_t)i * stored;
        uint8_t* to = row + (int64_t)i * kept;
        for (int32_t j = 0; j < kept; j++) to[j] = from[j];
    }
}
