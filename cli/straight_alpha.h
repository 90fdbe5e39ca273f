/* Colour stored multiplied by its alpha (TIFF's associated alpha, ExtraSamples
 * 1) made straight, as PNG holds it and as fltSave stores a 32-bit page. */
#ifndef VXTIFF_CLI_STRAIGHT_ALPHA_H
#define VXTIFF_CLI_STRAIGHT_ALPHA_H

#include <stdint.h>

inline uint8_t straightColour(uint8_t colour, uint8_t alpha)
{
    if (alpha == 0)
        return 0;
    uint32_t v = ((uint32_t)colour * 255 + alpha / 2) / alpha;
    return (uint8_t)(v > 255 ? 255 : v);
}

#endif
