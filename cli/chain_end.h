/* How a file's chain of pages ends, as the filter and a raw walk of the IFD
 * chain see it together: how many pages the filter reaches, and when that
 * is before the chain's end-of-chain link, why. */
#ifndef VXTIFF_CLI_CHAIN_END_H
#define VXTIFF_CLI_CHAIN_END_H

#include <stdint.h>

#include <string>

#include "hostside/filter_entries.h"

struct ChainEnd {
    int32_t pages = 0;  /* pages the filter reaches */
    bool early = false; /* the chain stops before its end-of-chain link */
    std::string why;    /* for an early end */
};

/* The chain of the open `file`.  Should fltInfo fail to count the pages,
 * they are counted one query at a time up to `maxCounted`. */
ChainEnd findChainEnd(const FilterEntries* filter, int32_t file, int32_t maxCounted);

/* "complete", or "ends early after page 2: the next IFD link loops back to
 * an earlier IFD". */
std::string chainText(const ChainEnd& end);

/* "page 5 requested, the file has 2 pages", with the chain's early end
 * when it has one. */
std::string pagePastEndText(int32_t page, const ChainEnd& end);

#endif
