/* Coded strips and tiles of a page, read whole into one buffer.  Every unit
 * is clipped to the file, and what hostRead actually delivered is all the
 * decoder sees. */
#include "fax/fax_decode_page.h"

#include <string.h>

#include "codecs/bit_order.h"

/* Coded bytes one row can take, with room to spare: the densest coding of
 * a row (a change at every pixel) stays under two bytes a pixel, and an EOL
 * with its fill bits under a few bytes.  Bounding each unit by it keeps a
 * table of many units that all name one large area from reading that area
 * once per unit. */
/* Bytes read at once when a unit is not in the buffer already. */
static const uint32_t kReadBlock = 32u * 1024u;

static uint64_t rowByteBound(int32_t width)
{
    return 2u * (uint64_t)(width > 0 ? width : 0) + 64u;
}

/* Offset and clipped length of unit `index` (0 length when it lies past the
 * end of the file). */
static void unitExtent(const FaxInput* input, int32_t index, uint32_t* offset, uint32_t* length)
{
    *offset = (uint32_t)input->offsets[index];
    const uint32_t count = (uint32_t)input->byteCounts[index];
    if (*offset >= input->fileLength) {
        *length = 0;
        return;
    }
    const uint32_t room = input->fileLength - *offset;
    *length = count < room ? count : room;
    if (*length > input->unitLimit)
        *length = input->unitLimit;
}

int32_t faxInputOpen(FaxInput* input, int32_t file, const FaxStripTable* strips, int32_t needed,
                     int32_t unitRows, int32_t codedWidth, int32_t lsbFirst)
{
    memset(input, 0, sizeof *input);
    input->file = file;
    input->offsets = strips->stripOffsets;
    input->byteCounts = strips->stripByteCounts;
    input->lsbFirst = lsbFirst;
    uint32_t length = 0;
    if (!hostSeekTo(file, 0, HOST_SEEK_END, &length))
        return FLT_SEEK_FAILED;
    input->fileLength = length;
    const uint64_t limit = (uint64_t)(unitRows > 0 ? unitRows : 0) * rowByteBound(codedWidth);
    input->unitLimit = limit < 0xFFFFFFFFu ? (uint32_t)limit : 0xFFFFFFFFu;

    /* The tables end at the first offset of 0 (the file's header is never
     * strip data).  A count of 0 is a strip that holds nothing: its rows are
     * damaged, the strips after it are still read. */
    int32_t units = 0;
    if (input->offsets && input->byteCounts)
        while (units < needed && input->offsets[units] != 0)
            units++;
    input->units = units;

    uint32_t largest = 0;
    for (int32_t i = 0; i < units; i++) {
        uint32_t offset, bytes;
        unitExtent(input, i, &offset, &bytes);
        if (bytes > largest)
            largest = bytes;
    }
    if (largest > 0x7FFFFFF0u)
        return FLT_NO_MEMORY;
    /* Room for a read block too, so that small units (strips of one row)
     * do not cost a seek and a read each; no more than the file holds. */
    if (largest < kReadBlock)
        largest = kReadBlock < input->fileLength ? kReadBlock : input->fileLength;
    input->capacity = largest;
    input->buffer = (uint8_t*)hostAlloc(largest > 0 ? largest : 1);
    return input->buffer ? FLT_OK : FLT_NO_MEMORY;
}

void faxInputClose(FaxInput* input)
{
    hostFree(input->buffer);
    input->buffer = nullptr;
}

uint32_t faxInputRead(FaxInput* input, int32_t index, const uint8_t** data)
{
    if (index < 0 || index >= input->units)
        return 0;
    uint32_t offset, length;
    unitExtent(input, index, &offset, &length);
    if (length == 0 || length > input->capacity)
        return 0;
    /* A unit inside the block read last is served from it. */
    if (offset >= input->blockOffset && offset - input->blockOffset <= input->blockBytes &&
        length <= input->blockBytes - (offset - input->blockOffset)) {
        *data = input->buffer + (offset - input->blockOffset);
        return length;
    }
    /* Otherwise a block from the unit's start: the buffer's size, clipped to
     * the file (unitExtent clipped the unit to it too). */
    const uint32_t room = input->fileLength - offset;
    const uint32_t want = input->capacity < room ? input->capacity : room;
    input->blockBytes = 0;
    uint32_t at = 0;
    if (!hostSeekTo(input->file, offset, HOST_SEEK_START, &at) || at != offset)
        return 0;
    const int32_t got = hostRead(input->file, input->buffer, (int32_t)want);
    if (got <= 0)
        return 0;
    const uint32_t bytes = (uint32_t)got < want ? (uint32_t)got : want;
    if (input->lsbFirst)
        reverseBitOrder(input->buffer, bytes);
    input->blockOffset = offset;
    input->blockBytes = bytes;
    *data = input->buffer;
    return bytes < length ? bytes : length;
}
