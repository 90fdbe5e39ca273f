/* Page encoding of the fax codec (to be filled in by the page encoder). */
#include "vxfax.h"

VXFAX_API int32_t VX_CALL faxEncodePage(SaveRequest*, int32_t, BitmapDesc*, int32_t, int32_t,
                                        uint32_t, void*, int32_t, int32_t*, int32_t, int32_t,
                                        int32_t)
{
    return FLT_NOT_HANDLED;
}
