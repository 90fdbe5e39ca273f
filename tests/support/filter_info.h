/* Running fltInfo the way a host does (the host-side helper): open the file
 * with the host kernel (binary, read permission), call fltInfo, close the
 * handle. */
#ifndef VXTIFF_TESTS_SUPPORT_FILTER_INFO_H
#define VXTIFF_TESTS_SUPPORT_FILTER_INFO_H

#include <stdint.h>

#include <string>
#include <vector>

#include "vxtiff.h"

/* fltInfo's result for page `page` (1-based, as in FileOptions) with
 * `optionFlags`; FLT_OPEN_FAILED when hostOpen fails.  `info` is cleared
 * first unless `clearFirst` is false (to see what the query leaves). */
FilterResult filterInfo(const std::string& path, int page, uint32_t optionFlags, ImageInfo* info,
                        bool clearFirst = true);
/* The same over bytes written to a temporary file. */
FilterResult filterInfoOfBytes(const std::vector<uint8_t>& bytes, int page, uint32_t optionFlags,
                               ImageInfo* info, bool clearFirst = true);
/* Pages in the file as fltInfo counts them (asking for the last possible
 * page); a value < 1 is fltInfo's failure. */
int filterPageCount(const std::string& path);

/* The test corpus: VX_CORPUS_DIR + "/" + name, and every .tif file below
 * it (subfolders included), as paths relative to VX_CORPUS_DIR, sorted. */
std::string corpusPath(const std::string& name);
std::vector<std::string> corpusTiffFiles();

#endif
