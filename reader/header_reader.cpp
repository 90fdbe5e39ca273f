/* The 8-byte TIFF header: byte order mark, version 42, first IFD offset. */
#include "reader/file_reader.h"
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"

// Needs cursor->ifdOffset already set: the first IFD seeds both the visited list and the loop
// mark, so a chain linking back to it is recognised by stepToNextIfd.
static void startChainBookkeeping(IfdCursor* cursor, uint32_t fileLength, uint16_t count)
{
    cursor->fileLength = fileLength;
    cursor->pagesStepped = 0;
    for (int32_t i = 0; i < IFD_VISITED_EXACT; ++i)
        cursor->visited[i] = 0;
    cursor->visited[0] = cursor->ifdOffset;
    cursor->loopMark = cursor->ifdOffset;
    cursor->loopSpan = 1;
    cursor->loopSteps = 0;
    cursor->entryBytesSeen = IFD_ENTRY_BYTES * count;
}

int32_t readTiffHeader(int32_t file, IfdCursor* cursor)
{
    FileReader reader;
    // The 'I' is provisional: only raw bytes are read until the mark has been examined and the
    // reader's order replaced.
    FilterResult result = openFileReader(&reader, file, 'I');
    if (result != FLT_OK)
        return result;

    uint8_t header[TIFF_HEADER_BYTES];
    // A file shorter than the header gives 0, not TIFF, while a host failure keeps its negative
    // code.
    result = readBytesInFile(&reader, 0, header, sizeof header);
    if (result != FLT_OK)
        return result;
    if (header[0] == 'I' && header[1] == 'I') {
        cursor->byteOrder = 'I';
    } else if (header[0] == 'M' && header[1] == 'M') {
        cursor->byteOrder = 'M';
    } else {
        return 0;
    }
    reader.byteOrder = cursor->byteOrder;
    cursor->version = (int16_t)decodeU16(reader.byteOrder, header + 2);
    if (cursor->version != TIFF_VERSION)
        return 0;

    /* The first IFD must lie behind the header and its entry count inside
     * the file. */
    uint32_t first = decodeU32(reader.byteOrder, header + 4);
    if (first < TIFF_HEADER_BYTES)
        return 0;
    cursor->ifdOffset = first;

    uint16_t count;
    result = readU16InFile(&reader, first, &count);
    if (result != FLT_OK)
        return result;
    // Stored signed, so 40000 entries become -25536; decodeIfd and stepToNextIfd refuse negative
    // counts. The bookkeeping takes the unsigned count instead.
    cursor->entryCount = (int16_t)count;
    startChainBookkeeping(cursor, reader.fileLength, count);
    return 1;
}
