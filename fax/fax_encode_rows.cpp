/* Coding one row: its changing elements and its one-dimensional runs
 * (shared with the filter: fax_encode_1d.h), or Modified READ modes against
 * a reference row (T.4 two-dimensional, T.6). */
#include <string.h>

#include "fax/fax_encode_1d.h"
#include "fax/fax_rows.h"

namespace
{

/* Vertical mode codes by a1 - b1 + 3. */
inline constexpr CcittCode kVerticalCodes[7] = {
    kCcittModeCodes[CCITT_MODE_VL3], kCcittModeCodes[CCITT_MODE_VL2],
    kCcittModeCodes[CCITT_MODE_VL1], kCcittModeCodes[CCITT_MODE_V0],
    kCcittModeCodes[CCITT_MODE_VR1], kCcittModeCodes[CCITT_MODE_VR2],
    kCcittModeCodes[CCITT_MODE_VR3],
};

} // namespace

int32_t faxFindChanges(const uint8_t* row, int32_t width, int32_t invert, int32_t* changes)
{
    return faxRowChanges(row, width, invert, changes);
}

void faxEncodeRow1D(FaxBitWriter* writer, const int32_t* changes, int32_t count, int32_t width)
{
    faxPutRow1D(writer, changes, count, width);
}

/* Works on a copy of the writer, which the compiler can keep in registers
 * (stores into the output bytes cannot reach it). */
void faxEncodeRow2D(FaxBitWriter* writer, const int32_t* reference, const int32_t* changes,
                    int32_t count, int32_t width)
{
    FaxBitWriter local = *writer;
    FaxBitWriter* w = &local;
    (void)count; /* the sentinels end the row */
    const CcittCode pass = kCcittModeCodes[CCITT_MODE_PASS];
    const CcittCode horizontal = kCcittModeCodes[CCITT_MODE_HORIZONTAL];
    int32_t a0 = -1; /* the imaginary white element before the row */
    int32_t i = 0;   /* a1 = changes[i]; the colour of a0 is i & 1 */
    int32_t j = 0;   /* first reference element right of a0 */
    while (a0 < width) {
        const int32_t colour = i & 1;
        const int32_t a1 = changes[i];
        while (reference[j] <= a0)
            j++;
        /* b1 has the colour opposite to a0's: a white-to-black element (even
         * index) while a0 is white, black-to-white (odd) while it is black. */
        const int32_t k = j + ((j ^ colour) & 1);
        const int32_t b1 = reference[k];
        const int32_t b2 = reference[k + 1];
        if (b2 < a1) {
            faxPutCode(w, pass);
            a0 = b2;
            continue;
        }
        const int32_t d = a1 - b1;
        if (d >= -3 && d <= 3) {
            faxPutCode(w, kVerticalCodes[d + 3]);
            a0 = a1;
            i++;
            continue;
        }
        const int32_t a2 = changes[i + 1];
        faxPutCode(w, horizontal);
        faxPutRun(w, a1 - (a0 < 0 ? 0 : a0), colour);
        faxPutRun(w, a2 - a1, colour ^ 1);
        a0 = a2;
        i += 2;
    }
    *writer = local;
}

uint32_t faxRowBytesBound(int32_t width)
{
    /* No code costs more than 8 bits per pixel it covers, except the runs
     * of 0 at a row's ends and the mode codes around them; EOL, tag and the
     * end-of-block codes add a few bytes more, and the writer's word store
     * 8 bytes. */
    return (uint32_t)(width < 0 ? 0 : width) + 32u;
}
