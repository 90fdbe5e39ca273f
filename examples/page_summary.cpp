/* A small host of the vxtiff filter: loads every page of a TIFF file into a
 * bitmap the host keeps, the way the host-side helper does it, and prints
 * each page's size, depth and a checksum of its pixels.
 *
 *   page_summary scan.tif */
#include <stdio.h>
#include <stdlib.h>

#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "vxhost.h"
#include "vxtiff.h"

/* FNV-1a over the rows of the page (bytes past the width's pixels left out). */
static uint32_t pixelChecksum(const BitmapDesc* bitmap)
{
    const uint64_t rowBytes = ((uint64_t)bitmap->width * (uint64_t)bitmap->bitsPerPixel + 7) / 8;
    const uint8_t* bits = hostBitmapBits(bitmap);
    uint32_t hash = 2166136261u;
    for (int32_t y = 0; bits && y < bitmap->height; y++) {
        const uint8_t* row = bits + (size_t)y * (size_t)bitmap->bytesPerLine;
        for (uint64_t x = 0; x < rowBytes; x++)
            hash = (hash ^ row[x]) * 16777619u;
    }
    return hash;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: page_summary FILE.tif\n");
        return 2;
    }
    /* The load record is about 2.4 KB: keep it off the stack. */
    static PageLoad load;
    const FilterEntries* filter = linkedFilter();
    for (int32_t page = 1;; page++) {
        FilterResult r = describePage(&load, filter, argv[1], page, 0);
        if (r == FLT_OK && load.info.pageNumber < page) {
            releasePageLoad(&load);
            return page > 1 ? 0 : 1; /* past the last page */
        }
        if (r == FLT_OK)
            r = prepareTarget(&load, TARGET_WITH_STORAGE);
        if (r == FLT_OK) {
            setRowReceiver(&load, storeRowsInTarget, &load);
            r = runLoad(&load);
        }
        if (r != FLT_OK) {
            fprintf(stderr, "page_summary: %s: page %d: result %d\n", argv[1], page, r);
            releasePageLoad(&load);
            return 1;
        }
        printf("page %d: %dx%d, %d bits per pixel, checksum %08x\n", page, load.target.width,
               load.target.height, load.target.bitsPerPixel, pixelChecksum(&load.target));
        releasePageLoad(&load);
    }
}
