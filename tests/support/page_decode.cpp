/*
 * Puts the bytes into a temporary file, reads the TIFF header, steps pageIndex links along the IFD
 * chain and decodes the directory the cursor then stands on. The strip tables are copied into
 * vectors before the page's own are released, so the result owns all it holds. A failure before
 * decodeIfd leaves result at 0.
 */
#include "tests/support/page_decode.h"

#include <string.h>

#include "tests/support/temp_file.h"
#include "vxhost.h"

// Takes stripCount + 1 values, so 3 strips give 4 entries with the terminator. A null table or a
// negative count gives an empty vector.
static std::vector<int32_t> copyTable(const int32_t* table, int32_t stripCount) {
    if (table == nullptr || stripCount < 0) return {};
    return std::vector<int32_t>(table, table + stripCount + 1);
}

DecodedPage decodePage(const std::vector<uint8_t>& bytes, int32_t mode, uint32_t optionFlags,
                       int pageIndex) {
    DecodedPage decoded;
    decoded.page.reset(new TiffPage);
    memset(decoded.page.get(), 0, sizeof(TiffPage));
    TempFile temp;
    if (!temp.write(bytes)) return decoded;
    int32_t file = hostOpen(temp.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0) return decoded;

    TiffPage* page = decoded.page.get();
    IfdCursor cursor;
    memset(&cursor, 0, sizeof cursor);
    decoded.headerResult = readTiffHeader(file, &cursor);
    if (decoded.headerResult == 1) {
        page->fileLength = cursor.fileLength;
        // A chain that ends early returns result 0 with headerResult still 1, which tells it from
        // a refused header.
        for (int i = 0; i < pageIndex; ++i) {
            if (stepToNextIfd(file, &cursor, page->fileLength, nullptr) != 1) {
                decoded.result = 0;
                hostClose(file);
                return decoded;
            }
        }
        decoded.result = decodeIfd(file, &cursor, page, mode,
                                   (optionFlags & LOAD_KEEP_ORIENTATION) != 0);
        if (decoded.result == 1) {
            // Relies on the file position decodeIfd leaves, so no other read or seek may come
            // between. Bytes 00 00 01 00 give 256 for 'M' and 65536 otherwise.
            uint8_t next[4];
            decoded.nextFieldRead = hostRead(file, next, 4) == 4;
            if (decoded.nextFieldRead) {
                decoded.nextField = cursor.byteOrder == 'M'
                    ? (uint32_t)next[0] << 24 | (uint32_t)next[1] << 16 | (uint32_t)next[2] << 8 | next[3]
                    : (uint32_t)next[3] << 24 | (uint32_t)next[2] << 16 | (uint32_t)next[1] << 8 | next[0];
            }
            decoded.offsets = copyTable(page->stripOffsets, page->stripCount);
            decoded.byteCounts = copyTable(page->stripByteCounts, page->stripCount);
        }
        releaseStripTables(page);
    }
    hostClose(file);
    return decoded;
}
