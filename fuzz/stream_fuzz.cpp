/* The streaming save with fuzzed requests and pieces, into a new file or
 * appended to a fuzzed existing file: it leaves nothing behind; a stream
 * whose calls all succeed ends in a file whose last page has one strip of
 * exactly the bytes handed over; a failed append leaves the existing
 * file's bytes as they were.
 *
 * Input: compression index, depth index, width (2 bytes, signed), height
 * (2 bytes, signed), flags (0x01 append, 0x02 FillOrder 2, 0x04 Group 3
 * two-dimensional, 0x08 no NewSubfileType, 0x10 append to the rest of the
 * input as an existing file instead of streaming it), colour count as a
 * power of two, piece size; then the bytes streamed (or the existing file). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_host_file.h"
#include "hostside/raw_ifd.h"
#include "reader/tiff_names.h"
#include "vxtiff.h"

namespace
{

const int32_t kCompressions[] = {2, 3, 4, 5, 32773, 1, 7, 0};
const int32_t kDepths[] = {1, 2, 4, 8, 16, 24, 32, 0, 12, -1};
const size_t kHeaderBytes = 9;

/* Pages of the file and its last page's strip byte count (or -1). */
void lastPage(const char* path, int32_t* pages, int64_t* byteCount)
{
    *pages = 0;
    *byteCount = -1;
    const int32_t file = hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0)
        return;
    RawIfdWalk walk;
    if (rawIfdStart(&walk, file) == FLT_OK) {
        do {
            ++*pages;
            RawIfdEntry e;
            uint32_t v = 0;
            *byteCount = rawIfdFindTag(&walk, TAG_STRIP_BYTE_COUNTS, &e) == FLT_OK &&
                                 e.count == 1 && rawIfdFirstValue(&walk, &e, &v) == FLT_OK
                             ? (int64_t)v
                             : -1;
        } while (rawIfdNext(&walk) == FLT_OK);
    }
    hostClose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes)
        return 0;
    const uint8_t flags = data[6];
    const bool ontoInput = (flags & 0x10) != 0;
    const uint8_t* body = data + kHeaderBytes;
    const size_t bodySize = size - kHeaderBytes;
    /* The existing file: the body itself, or nothing (a new file). */
    const char* path = writeFuzzInput(body, ontoInput ? bodySize : 0);
    if (!path)
        return 0;
    int32_t oldPages = 0;
    int64_t ignored = 0;
    if (ontoInput)
        lastPage(path, &oldPages, &ignored);

    static uint8_t colors[768];
    for (int i = 0; i < 768; i++)
        colors[i] = (uint8_t)(i * 37);
    static CommentTable comments;
    memset(&comments, 0, sizeof comments);
    static StreamSaveRequest r;
    memset(&r, 0, sizeof r);
    r.fileName = path;
    r.compression = kCompressions[data[0] % (sizeof kCompressions / sizeof kCompressions[0])];
    r.bitsPerPixel = kDepths[data[1] % (sizeof kDepths / sizeof kDepths[0])];
    r.width = (int16_t)(data[2] | data[3] << 8);
    r.height = (int16_t)(data[4] | data[5] << 8);
    r.append = (flags & 0x01) || ontoInput;
    r.options.optionFlags = ((flags & 0x02) ? SAVE_FILL_LSB_FIRST : 0u) |
                            ((flags & 0x04) ? STREAM_G3_2D : 0u) |
                            ((flags & 0x08) ? SAVE_NO_SUBFILE_TYPE : 0u);
    r.colorTable = colors;
    r.colorCount = 1u << (data[7] % 10);
    r.comments = &comments;
    r.xResolution = r.yResolution = 300;
    r.fileHandle = 12345;

    bool allOk = fltStartSaveData(&r) == FLT_OK;
    const bool started = allOk;
    const size_t piece = data[8] ? data[8] : bodySize + 1;
    size_t streamed = 0;
    if (!ontoInput) {
        for (size_t at = 0; at < bodySize; at += piece) {
            r.data = body + at;
            r.dataLength = (int32_t)(bodySize - at < piece ? bodySize - at : piece);
            const FilterResult piecesResult = fltSaveData(&r);
            if (piecesResult == FLT_OK)
                streamed += (size_t)r.dataLength;
            else if (started && piecesResult != FLT_OK)
                allOk = false;
        }
    }
    if (fltStopSaveData(&r) != FLT_OK)
        allOk = false;
    requireNothingLive("the stream");
    if (r.fileHandle != -1)
        abort();

    int32_t pages = 0;
    int64_t byteCount = -1;
    lastPage(path, &pages, &byteCount);
    /* The raw walk may count one old page fewer than the append's walk (an
     * IFD in the file's last bytes), never more. */
    if (allOk && (pages <= oldPages || byteCount != (int64_t)streamed)) {
        fprintf(stderr, "stream: %d pages after %d, last strip %lld bytes of %zu\n", pages,
                oldPages, (long long)byteCount, streamed);
        abort();
    }
    if (!allOk && ontoInput) {
        /* Nothing of the existing file changed. */
        FILE* f = fopen(path, "rb");
        std::vector<uint8_t> now(bodySize + 1);
        const size_t got = f ? fread(now.data(), 1, now.size(), f) : 0;
        if (f)
            fclose(f);
        if (got < bodySize || memcmp(now.data(), body, bodySize) != 0) {
            fprintf(stderr, "stream: a failed append changed the existing file\n");
            abort();
        }
    }
    return 0;
}
