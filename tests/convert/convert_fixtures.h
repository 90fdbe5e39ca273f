/* Small helpers of the conversion tests. */
#ifndef VXTIFF_TESTS_CONVERT_FIXTURES_H
#define VXTIFF_TESTS_CONVERT_FIXTURES_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "reader/tiff_page.h"

/* A page descriptor with every field zero. */
inline std::unique_ptr<TiffPage> zeroedPage()
{
    std::unique_ptr<TiffPage> page(new TiffPage);
    memset(page.get(), 0, sizeof(TiffPage));
    return page;
}

/* The count and value field of `tag` in the first IFD of a TIFF file, read
 * here directly from the bytes so that the conversion tests do not depend
 * on the filter's own directory reader. */
inline bool findFirstIfdTag(const std::vector<uint8_t>& file, uint16_t tag, uint32_t* count,
                            uint32_t* field)
{
    if (file.size() < 8) return false;
    const bool big = file[0] == 'M';
    auto u16 = [&](size_t at) -> uint32_t {
        return big ? (uint32_t)file[at] << 8 | file[at + 1] : (uint32_t)file[at + 1] << 8 | file[at];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
    };
    const size_t ifd = u32(4);
    if (ifd + 2 > file.size()) return false;
    const uint32_t entries = u16(ifd);
    for (uint32_t i = 0; i < entries; i++) {
        const size_t at = ifd + 2 + 12 * i;
        if (at + 12 > file.size()) return false;
        if (u16(at) != tag) continue;
        *count = u32(at + 4);
        *field = u32(at + 8);
        return true;
    }
    return false;
}

#endif
