/* fltInfo: what a page of an open TIFF file holds, from a summary decode of
 * the IFDs on the way to it. */
#include "reader/page_walk.h"
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"

#include <string.h>

#include "vxhost.h"

typedef struct StoredForm {
    int32_t format;
    const char* compressionName; /* null for uncompressed pages */
} StoredForm;

/* The format code and compression name of a page; 0 for compressions this
 * filter does not read. */
static int32_t chooseStoredForm(const TiffPage* page, StoredForm* form)
{
    int32_t photometric = page->photometric;
    int32_t exif = (page->pageFlags & PAGE_EXIF) != 0;
    form->compressionName = nullptr;
    switch (page->compression) {
    case COMPRESSION_NONE:
        if (photometric == PHOTOMETRIC_SEPARATED)
            form->format = FMT_TIFF_CMYK;
        else if (photometric == PHOTOMETRIC_YCBCR)
            form->format = exif ? FMT_EXIF_YCC : FMT_TIFF_YCC;
        else
            form->format = exif ? FMT_EXIF : FMT_TIFF;
        return 1;
    case COMPRESSION_CCITT_MH:
        form->format = FMT_TIFF_CCITT;
        form->compressionName = "CCITT";
        return 1;
    case COMPRESSION_CCITT_G3:
        form->format = (page->t4Options & T4_OPTION_2D) ? FMT_TIFF_G3_2D : FMT_TIFF_G3_1D;
        form->compressionName = "CCITT Group 3 Fax";
        return 1;
    case COMPRESSION_CCITT_G4:
        form->format = FMT_TIFF_G4;
        form->compressionName = "CCITT Group 4 Fax";
        return 1;
    case COMPRESSION_LZW:
        form->format = photometric == PHOTOMETRIC_SEPARATED ? FMT_TIFF_LZW_CMYK
                       : photometric == PHOTOMETRIC_YCBCR   ? FMT_TIFF_LZW_YCC
                                                            : FMT_TIFF_LZW;
        form->compressionName = "LZW";
        return 1;
    case COMPRESSION_PACKBITS:
        form->format = photometric == PHOTOMETRIC_SEPARATED ? FMT_TIFF_PACKBITS_CMYK
                       : photometric == PHOTOMETRIC_YCBCR   ? FMT_TIFF_PACKBITS_YCC
                                                            : FMT_TIFF_PACKBITS;
        form->compressionName = "Run Length";
        return 1;
    default:
        return 0;
    }
}

static int32_t chooseColorOrder(const TiffPage* page)
{
    if (page->bitsPerPixel > 8 && page->samplesPerPixel == 1 &&
        page->photometric <= PHOTOMETRIC_BLACK_IS_ZERO)
        return PIXEL_GRAY;
    return page->bitsPerPixel > 16 ? PIXEL_RGB : PIXEL_BGR;
}

static void writeInfo(const TiffPage* page, const StoredForm* form, int32_t reached,
                      ImageInfo* info)
{
    info->format = form->format;
    if (form->compressionName != nullptr) {
        memset(info->compressionName, 0, sizeof info->compressionName);
        strncpy(info->compressionName, form->compressionName, sizeof info->compressionName - 1);
    }
    if (page->compression == COMPRESSION_CCITT_G3 || page->compression == COMPRESSION_CCITT_G4)
        info->infoFlags |= INFO_FAX;
    if (page->pageFlags & PAGE_REORIENT)
        info->infoFlags |= INFO_REORIENT;
    info->width = page->width;
    info->height = page->height;
    info->bitsPerPixel = page->bitsPerPixel;
    info->viewLayout = page->viewLayout;
    info->colorOrder = chooseColorOrder(page);
    info->sizeInBytes = 0; /* set by the caller, which has checked it */
    info->xResolution = page->xResolution;
    info->yResolution = page->yResolution;
    info->pageNumber = reached;
    if ((page->pageFlags & PAGE_NO_COLORMAP) && page->bitsPerPixel == 8)
        info->infoFlags |= INFO_GRAY_NO_PALETTE;
}

/* Rows padded to 4 bytes; beyond 31 bits the image cannot be held by the
 * host at all. */
static int64_t paddedImageBytes(const TiffPage* page)
{
    int64_t rowBytes = (((int64_t)page->width * page->bitsPerPixel + 31) / 32) * 4;
    return rowBytes * page->height;
}

/* The query's results are 1, 0, FLT_NO_MEMORY and the decoder's refusals
 * of a layout.  The host failing to read or seek the file it handed over
 * makes the file unreadable to the query: 0, as for a header that cannot be
 * read, and never a description of an earlier page than the one asked for.
 * Memory that runs out is FLT_NO_MEMORY wherever it happens. */
static int32_t describePage(InfoRequest* request, int32_t file, TiffPage* page)
{
    PageWalk walk;
    int32_t keep = (request->options.optionFlags & LOAD_KEEP_ORIENTATION) != 0;
    if (pageWalkStart(&walk, file, keep) != 1)
        return 0;
    int32_t result = pageWalkTo(&walk, request->options.pageNumber, IFD_MODE_SUMMARY, page);
    if (result == FLT_READ_FAILED || result == FLT_SEEK_FAILED)
        return 0;
    if (result != 1)
        return result;

    StoredForm form;
    if (!chooseStoredForm(page, &form))
        return 0;
    int64_t bytes = paddedImageBytes(page);
    if (bytes > INT32_MAX)
        return FLT_NO_MEMORY;
    writeInfo(page, &form, walk.pagesReached, request->info);
    request->info->sizeInBytes = (int32_t)bytes;
    return 1;
}

VXTIFF_API FilterResult VX_CALL fltInfo(InfoRequest* request)
{
    if (request == nullptr || request->info == nullptr)
        return FLT_BAD_REQUEST;
    TiffPage* page = (TiffPage*)hostAllocZeroed(1, sizeof(TiffPage));
    if (page == nullptr)
        return FLT_NO_MEMORY;
    int32_t result = describePage(request, request->fileHandle, page);
    releaseStripTables(page);
    hostFree(page);
    return result;
}
