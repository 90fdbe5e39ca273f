/* Page decoding of the fax codec (to be filled in by the page decoder). */
#include "vxfax.h"

VXFAX_API int32_t VX_CALL faxDecodePage(LoadRequest*, int32_t, const FaxDecodeOptions*,
                                        const FaxStripTable*, void*, BitmapDesc*, RowCallback,
                                        int32_t, void*)
{
    return FLT_BAD_COMPRESSION;
}
