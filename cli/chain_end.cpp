#include "cli/chain_end.h"

#include <string.h>

#include "hostside/page_load.h"
#include "hostside/raw_ifd.h"
#include "vxhost.h"

/* The pages fltInfo reaches: it answers a page past the chain's end with
 * the last page reached.  Should that query fail, the pages are counted up
 * one by one, bounded by what a raw walk of the chain finds. */
static int32_t countPages(const FilterEntries* filter, int32_t file, int32_t rawPages,
                          int32_t maxCounted)
{
    ImageInfo info;
    memset(&info, 0, sizeof info);
    if (describeOpenFile(filter, file, INT32_MAX, 0, &info) == FLT_OK)
        return info.pageNumber;
    int32_t reached = 1;
    for (int32_t page = 2; page <= rawPages + 1 && page <= maxCounted; ++page) {
        if (describeOpenFile(filter, file, page, 0, &info) != FLT_OK || info.pageNumber < page)
            break;
        reached = page;
    }
    return reached;
}

ChainEnd findChainEnd(const FilterEntries* filter, int32_t file, int32_t maxCounted)
{
    ChainEnd end;
    RawIfdWalk walk;
    int32_t rawPages = 1;
    bool raw = rawIfdStart(&walk, file) == 1;
    if (raw) {
        while (rawIfdNext(&walk) == 1) {
        }
        rawPages = walk.page;
    }
    end.pages = countPages(filter, file, rawPages, maxCounted);
    if (!raw)
        return end;
    if (end.pages < rawPages) {
        end.early = true;
        end.why = "page " + std::to_string(end.pages + 1) + " cannot be read by the filter";
    } else if (walk.stop != RAW_STOP_END) {
        end.early = true;
        end.why = rawIfdStopText(walk.stop);
    }
    return end;
}

std::string chainText(const ChainEnd& end)
{
    return end.early ? "ends early after page " + std::to_string(end.pages) + ": " + end.why
                     : "complete";
}

std::string pagePastEndText(int32_t page, const ChainEnd& end)
{
    std::string text = "page " + std::to_string(page) + " requested, the file has " +
                       std::to_string(end.pages) + (end.pages == 1 ? " page" : " pages");
    if (end.early)
        text += " (the chain " + chainText(end) + ")";
    return text;
}
