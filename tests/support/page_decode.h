/* Running the header reader and the IFD decoder directly on bytes, the way
 * the load driver walks to a page, and keeping what the decode produced. */
#ifndef VXTIFF_TESTS_SUPPORT_PAGE_DECODE_H
#define VXTIFF_TESTS_SUPPORT_PAGE_DECODE_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "reader/tiff_page.h"

struct DecodedPage {
    int32_t result = 0;             /* of decodeIfd; 0 also when the header was refused */
    int32_t headerResult = 0;       /* of readTiffHeader */
    std::unique_ptr<TiffPage> page; /* the record after the decode, tables cleared */
    std::vector<int32_t> offsets;   /* stripOffsets up to and with its 0 entry */
    std::vector<int32_t> byteCounts;
    uint32_t nextField = 0;         /* the 4 bytes read at the handle after the decode */
    bool nextFieldRead = false;
};

/* Decodes page `pageIndex` (0-based) of `bytes` in `mode`, stepping along
 * the chain; the tables are copied out (stripCount + 1 entries) and
 * released. */
DecodedPage decodePage(const std::vector<uint8_t>& bytes, int32_t mode, uint32_t optionFlags = 0,
                       int pageIndex = 0);

#endif
