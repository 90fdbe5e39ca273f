/* The Modified Huffman code list of one colour by code index k:
 * 0..63 terminating codes (run k), 64..90 make-up codes (run (k - 63) * 64,
 * 64..1728), 91..103 the extended make-up codes shared by both colours
 * (1792..2560).  Built on the T.4 tables of fax/ccitt_codes.h. */
#ifndef VXTIFF_CODECS_MH_CODES_H
#define VXTIFF_CODECS_MH_CODES_H

#include <stdint.h>

#include "fax/ccitt_codes.h"

#define MH_CODE_COUNT 104
#define MH_FIRST_MAKEUP 64

static inline CcittCode mhCode(int32_t black, int32_t k)
{
    if (k < MH_FIRST_MAKEUP)
        return black ? kCcittBlackTerminating[k] : kCcittWhiteTerminating[k];
    return ccittMakeUpCode((k - 63) * CCITT_MAKEUP_STEP, black);
}

/* Run length of code index k. */
static inline int32_t mhCodeRun(int32_t k)
{
    return k < MH_FIRST_MAKEUP ? k : (k - 63) * CCITT_MAKEUP_STEP;
}

#endif
