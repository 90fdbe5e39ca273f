/* Compressions 3 and 4: the page is handed whole to the fax codec, which
 * reads the strips itself and delivers the rows through the callback.  Its
 * result is the path's: unlike the other paths, a damaged fax page still
 * has every row delivered (the lost ones white) before FLT_INVALID_FILE or
 * FLT_READ_FAILED comes back (see fax/fax_decode_page.cpp). */
#include "load/load_paths.h"
#include "reader/tiff_names.h"
#include "vxfax.h"

static uint32_t faxViewFlags(int32_t viewLayout)
{
    switch (viewLayout) {
    case VIEW_TOP_LEFT:
        return FAX_VIEW_TOP_LEFT;
    case VIEW_RIGHT_TOP:
        return FAX_VIEW_RIGHT_TOP;
    case VIEW_LEFT_BOTTOM:
        return FAX_VIEW_LEFT_BOTTOM;
    default:
        return 0;
    }
}

FilterResult decodeFax(const LoadContext* load)
{
    const TiffPage* page = load->page;
    const LoadRequest* request = load->request;
    BitmapDesc* output = load->pathOutput;
    /* Uncompressed mode (T4Options / T6Options bit 1) is not decoded: such a
     * page is refused before the codec sees it. */
    const uint32_t codingOptions =
        page->compression == COMPRESSION_CCITT_G4 ? page->t6Options : page->t4Options;
    if (codingOptions & T4_OPTION_UNCOMPRESSED)  /* the same bit in T6Options */
        return FLT_BAD_COMPRESSION;

    FaxDecodeOptions options;
    if (page->compression == COMPRESSION_CCITT_G4)
        options.scheme = FAX_G4;
    else
        options.scheme = (page->t4Options & T4_OPTION_2D) ? FAX_G3_2D : FAX_G3_1D;
    options.width = output->width;
    options.height = output->height;
    options.one = 1;
    options.xResolution =
        page->xResolution != 0 ? page->xResolution : request->options.defaultXResolution;
    options.yResolution =
        page->yResolution != 0 ? page->yResolution : request->options.defaultYResolution;
    options.zero = 0;
    options.flags = faxViewFlags(load->viewLayout);
    if (load->photometric != PHOTOMETRIC_WHITE_IS_ZERO)
        options.flags |= FAX_INVERT;
    if (page->fillOrder != FILL_ORDER_MSB_FIRST)
        options.flags |= FAX_LSB_FIRST;

    FaxStripTable strips;
    strips.tileWidth = page->tileWidth;
    strips.rowsPerStrip = page->rowsPerStrip;
    if (page->tileWidth == output->width && page->rowsPerStrip <= 0)
        strips.rowsPerStrip = output->height;
    strips.stripOffsets = page->stripOffsets;
    strips.stripByteCounts = page->stripByteCounts;

    /* The request is not changed by the codec; its record is not const in
     * the codec's interface only because the host owns it. */
    return faxDecodePage(const_cast<LoadRequest*>(request), load->file, &options, &strips,
                         request->callbackContext, output, load->pathCallback, 1,
                         load->pathUserData);
}
