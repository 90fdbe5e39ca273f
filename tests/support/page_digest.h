/* Pages to run the entry points over and one checksum of what they give,
 * for the thread and fault suites.
 *
 * makeStressPages writes small pages of every kind the loader handles
 * (orientations, planar, tiled, LZW with predictor, PackBits, Modified
 * Huffman, Group 3 / 4, YCbCr, palette, 16-bit) with libtiff's writer into
 * a folder, each stored turned or mirrored page also with
 * LOAD_KEEP_ORIENTATION; digestPage runs fltInfo and fltLoad on one page as a host does
 * and folds the outcome into a PageDigest.  digestPage keeps every piece of
 * state on the heap of the call, so any number of threads may run it at
 * once. */
#ifndef VXTIFF_TESTS_SUPPORT_PAGE_DIGEST_H
#define VXTIFF_TESTS_SUPPORT_PAGE_DIGEST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "vxtiff.h"

struct StressPage {
    std::string name;      /* for messages */
    std::string path;
    int page = 1;          /* 1-based, as in FileOptions */
    uint32_t optionFlags = 0;
};

/* What one page gave.  `pixels` is an FNV-1a hash over the target's rows in
 * row order, each row's significant bits only (run-length rows as their
 * bytes), rows never delivered hashed as absent; `delivery` hashes the
 * batches (first row, row count) in the order they came. */
struct PageDigest {
    FilterResult info = 0;
    FilterResult load = 0;
    ImageInfo described{};
    int32_t width = 0, height = 0, bitsPerPixel = 0, viewLayout = 0;
    int32_t xResolution = 0, yResolution = 0;
    uint32_t pixels = 0;
    uint32_t delivery = 0;
    uint32_t palette = 0;
    int32_t rowsDelivered = 0;
    bool contractBroken = false;   /* a batch outside the bitmap or a wrong context */
};

bool operator==(const PageDigest& a, const PageDigest& b);
inline bool operator!=(const PageDigest& a, const PageDigest& b) { return !(a == b); }
std::string describeDigest(const PageDigest& digest);

/* The small in-code pages; written into `folder` (which must exist).
 * Empty on a libtiff failure. */
std::vector<StressPage> makeStressPages(const std::string& folder);

/* Every page of every corpus file that fltInfo describes, and for a page
 * that is stored turned or mirrored the same page with
 * LOAD_KEEP_ORIENTATION too. */
std::vector<StressPage> corpusStressPages();

/* fltInfo (a handle of its own) then fltLoad into a target prepared from
 * what fltInfo said.  When fltInfo fails only `info` is set. */
PageDigest digestPage(const StressPage& page);
/* The two halves: describePage starts a fresh digest with fltInfo's
 * answer; loadDescribedPage adds the load into a target shaped by it. */
FilterResult describePage(const StressPage& page, PageDigest* digest);
FilterResult loadDescribedPage(const StressPage& page, PageDigest* digest);

/* fltInfo alone on an open handle (the handle is not closed). */
FilterResult infoOnHandle(int32_t handle, const StressPage& page, ImageInfo* info);

#endif
