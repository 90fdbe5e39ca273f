/* Lines of the comparison table.  Plain C-style code over the host kernel's
 * file services, so that the Windows and Linux builds run the same steps. */
#include "win/info_table.h"

#include <stdio.h>
#include <string.h>

#include "hostside/page_load.h"
#include "vxhost.h"

/* More pages than any file of the table has; bounds the page loop. */
static const int32_t kMaxPages = 4096;

static void printLine(const char* name, int32_t page, FilterResult result, const ImageInfo* out)
{
    // The name may fill its field with no terminator, so the copy has one byte more for it.
    char compression[sizeof out->compressionName + 1];
    memcpy(compression, out->compressionName, sizeof out->compressionName);
    compression[sizeof out->compressionName] = '\0';
    // Spaces and bytes outside printable ASCII become '_', which keeps the name a single word in a
    // line whose fields are split by spaces.
    for (char* c = compression; *c; ++c)
        if (*c == ' ' || *c < 32 || *c > 126)
            *c = '_';
    if (result != FLT_OK) {
        printf("info %s page=%d result=%d\n", name, (int)page, (int)result);
        return;
    }
    printf("info %s page=%d result=%d width=%d height=%d bpp=%d format=%d compression=%s "
           "reached=%d\n",
           name, (int)page, (int)result, (int)out->width, (int)out->height, (int)out->bitsPerPixel,
           (int)out->format, compression[0] ? compression : "-", (int)out->pageNumber);
}

/* Page 1, the page count, every further page, and the first page past the
 * end (which reports how many pages were reached). */
static void printFilePages(const FilterEntries* filter, const char* name, int32_t file)
{
    ImageInfo out;
    memset(&out, 0, sizeof out);
    FilterResult result = describeOpenFile(filter, file, 1, 0, &out);
    printLine(name, 1, result, &out);
    if (result != FLT_OK)
        return;
    ImageInfo last;
    memset(&last, 0, sizeof last);
    // Asking for page kMaxPages makes the filter report the last page it reached, which serves as
    // the count. If that query fails or reports no more than 1, the count stays 1 and page 2 is
    // still tried below.
    int32_t pages = 1;
    if (describeOpenFile(filter, file, kMaxPages, 0, &last) == FLT_OK && last.pageNumber > 1)
        pages = last.pageNumber < kMaxPages ? last.pageNumber : kMaxPages;
    // A count of 3 queries pages 2, 3 and 4, the last being the one past the end. At the cap of
    // 4096 that extra query is dropped.
    for (int32_t page = 2; page <= pages + 1 && page <= kMaxPages; ++page) {
        memset(&out, 0, sizeof out);
        result = describeOpenFile(filter, file, page, 0, &out);
        printLine(name, page, result, &out);
    }
}

/* A file's queries must leave no host block and no handle behind. */
static void checkNothingLeft(const char* name, const HostStats* before)
{
    // Prints nothing when the counts match. `before` must be taken ahead of the file's hostOpen
    // and this called after its hostClose, or the file's own handle would show as a difference.
    HostStats after;
    hostGetStats(&after);
    if (after.liveBlocks != before->liveBlocks || after.openHandles != before->openHandles)
        printf("info %s leaked blocks=%lld handles=%lld\n", name,
               (long long)(after.liveBlocks - before->liveBlocks),
               (long long)(after.openHandles - before->openHandles));
}

// Returns how many files could not be opened; a file that opens but fails its queries shows in its
// lines, not in this count.
int printInfoTable(const FilterEntries* filter, const char* root, int count, char** names)
{
    int missing = 0;
    for (int i = 0; i < count; ++i) {
        char path[1024];
        // snprintf returns the length it wanted to write, so a path of 1024 characters or more is
        // caught here and reported like a failed open.
        if (snprintf(path, sizeof path, "%s/%s", root, names[i]) >= (int)sizeof path) {
            printf("info %s open=failed\n", names[i]);
            ++missing;
            continue;
        }
        HostStats before;
        hostGetStats(&before);
        int32_t file = hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ);
        if (file < 0) {
            printf("info %s open=failed\n", names[i]);
            ++missing;
            continue;
        }
        printFilePages(filter, names[i], file);
        hostClose(file);
        checkNothingLeft(names[i], &before);
    }
    return missing;
}

/* ---- malformed files, made here so that both platforms see the same bytes ---- */

struct Blob {
    // Room for the fixed layout: header at 0, IFD at 8, which with nine entries ends at 122, and
    // pixels at 300 to 427.
    uint8_t bytes[512];
    // How many of the bytes go into the file. put16 only raises it; a case sets it lower to cut
    // the file short.
    uint32_t length;
};

// Stores the low byte first, whatever the host's byte order, and drops a write that would run past
// the array.
static void put16(Blob* blob, uint32_t at, uint32_t value)
{
    if (at + 2 > sizeof blob->bytes)
        return;
    blob->bytes[at] = (uint8_t)value;
    blob->bytes[at + 1] = (uint8_t)(value >> 8);
    if (blob->length < at + 2)
        blob->length = at + 2;
}

// Low half first, so 0x12345678 becomes 78 56 34 12.
static void put32(Blob* blob, uint32_t at, uint32_t value)
{
    put16(blob, at, value & 0xFFFF);
    put16(blob, at + 2, value >> 16);
}

// TIFF's field type codes for 16-bit and 32-bit unsigned integers.
enum { kTypeShort = 3, kTypeLong = 4 };

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

/* "II", 42, the first IFD at `ifdAt` with `entries`, its next-IFD link, and
 * 16x8 bytes of grey pixels at 300 that StripOffsets points to. */
static void makePage(Blob* blob, uint32_t ifdAt, const Entry* entries, int entryCount,
                     uint32_t next)
{
    memset(blob, 0, sizeof *blob);
    put16(blob, 0, 'I' | ('I' << 8));
    put16(blob, 2, 42);
    put32(blob, 4, ifdAt);
    put16(blob, ifdAt, (uint32_t)entryCount);
    for (int i = 0; i < entryCount; ++i) {
        // The IFD opens with a two-byte entry count and each entry takes 12 bytes, so with the IFD
        // at 8 entry 2 starts at 34.
        uint32_t at = ifdAt + 2 + 12 * (uint32_t)i;
        put16(blob, at, entries[i].tag);
        put16(blob, at + 2, entries[i].type);
        put32(blob, at + 4, entries[i].count);
        // A single SHORT sits in the first two bytes of the four-byte value field, and the other
        // two stay zero from the memset. Anything else fills all four, as a value or as an offset.
        if (entries[i].type == kTypeShort && entries[i].count == 1)
            put16(blob, at + 8, entries[i].value);
        else
            put32(blob, at + 8, entries[i].value);
    }
    put32(blob, ifdAt + 2 + 12 * (uint32_t)entryCount, next);
    // The values 0, 2 .. 254 make every pixel distinct. The IFD must end before 300, or these
    // bytes would overwrite it.
    for (uint32_t i = 0; i < 128; ++i)
        blob->bytes[300 + i] = (uint8_t)(i * 2);
    // The pixel loop bypasses put16, so the length is raised to 300 + 128 here.
    if (blob->length < 428)
        blob->length = 428;
}

// Sorted by tag, as TIFF asks. makeCase also relies on ImageLength being the second entry.
static const Entry kGreyPage[] = {
    {256, kTypeShort, 1, 16}, /* ImageWidth */
    {257, kTypeShort, 1, 8},  /* ImageLength */
    {258, kTypeShort, 1, 8},  /* BitsPerSample */
    {259, kTypeShort, 1, 1},  /* Compression: none */
    {262, kTypeShort, 1, 1},  /* PhotometricInterpretation: min-is-black */
    {273, kTypeLong, 1, 300}, /* StripOffsets */
    {277, kTypeShort, 1, 1},  /* SamplesPerPixel */
    {278, kTypeShort, 1, 8},  /* RowsPerStrip */
    {279, kTypeLong, 1, 128}, /* StripByteCounts */
};
static const int kGreyCount = (int)(sizeof kGreyPage / sizeof kGreyPage[0]);

static void greyPageWith(Blob* blob, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    // Changes a copy, so kGreyPage stays valid for the next case; a tag that is not in the list
    // changes nothing.
    Entry entries[kGreyCount];
    memcpy(entries, kGreyPage, sizeof entries);
    for (int i = 0; i < kGreyCount; ++i)
        if (entries[i].tag == tag) {
            entries[i].type = type;
            entries[i].count = count;
            entries[i].value = value;
        }
    makePage(blob, 8, entries, kGreyCount, 0);
}

enum MalformedCase {
    kValidGrey,
    kEmptyFile,
    kBadMagic,
    kWrongVersion,
    kIfdPastEnd,
    kIfdInsideHeader,
    kChainCycle,
    kEntryCountBeyondFile,
    kTruncatedEntries,
    kAbsurdDimensions,
    kZeroWidth,
    kStripTableBeyondFile,
    kCaseCount
};

// Matched to MalformedCase by position, so both lists must change together. The names serve as
// file names and in the printed lines.
static const char* const kCaseNames[kCaseCount] = {
    "valid_grey",        "empty_file",        "bad_magic",   "wrong_version",
    "ifd_past_end",      "ifd_inside_header", "chain_cycle", "entry_count_beyond_file",
    "truncated_entries", "absurd_dimensions", "zero_width",  "strip_table_beyond_file",
};

static void makeCase(int which, Blob* blob)
{
    // Every case starts from the valid page. makePage and greyPageWith rebuild the whole blob, so
    // patches to single bytes have to follow them.
    makePage(blob, 8, kGreyPage, kGreyCount, 0);
    switch (which) {
    case kValidGrey:
        break;
    case kEmptyFile:
        blob->length = 0;
        break;
    case kBadMagic:
        put16(blob, 0, 'X' | ('X' << 8));
        break;
    case kWrongVersion:
        // 43 is the version number of BigTIFF, here on a classic header.
        put16(blob, 2, 43);
        break;
    case kIfdPastEnd:
        put32(blob, 4, 100000);
        break;
    case kIfdInsideHeader:
        // The IFD then overlaps the offset field that names it: its entry count is read from the
        // bytes 04 00, giving 4.
        put32(blob, 4, 4);
        break;
    case kChainCycle:
        makePage(blob, 8, kGreyPage, kGreyCount, 8); /* next IFD is itself */
        break;
    case kEntryCountBeyondFile:
        // 60000 entries would take 720000 bytes in a file of 428.
        put16(blob, 8, 60000);
        break;
    case kTruncatedEntries:
        blob->length = 8 + 2 + 12 * 4 + 5; /* ends inside the fifth entry */
        break;
    case kAbsurdDimensions:
        greyPageWith(blob, 256, kTypeLong, 1, 0x7FFFFFFF);
        // Patches entry 1 in place, since greyPageWith changes one tag only. Its type becomes LONG
        // as well, because a SHORT would use just the low two bytes of the value.
        put32(blob, 8 + 2 + 12 * 1 + 8, 0x7FFFFFFF); /* ImageLength too */
        put16(blob, 8 + 2 + 12 * 1 + 2, kTypeLong);
        break;
    case kZeroWidth:
        greyPageWith(blob, 256, kTypeShort, 1, 0);
        break;
    case kStripTableBeyondFile:
        // 0x10000000 offsets of four bytes make a 1 GiB table, said to start at byte 200.
        greyPageWith(blob, 273, kTypeLong, 0x10000000, 200);
        break;
    }
}

/* The valid grey page at 3 GiB of a sparse file (the header names it),
 * written through the host's 32-bit unsigned seeks: on Windows they go
 * through SetFilePointerEx.  false when it cannot be written. */
static bool writeLargeFile(const char* path)
{
    // Above 0x7FFFFFFF, so the offset is negative if it is ever held in a signed 32-bit integer.
    const uint32_t base = 0xC0000000u;
    Blob page;
    // StripOffsets counts from the start of the file, hence base + 300. The blob's own header
    // lands at base, where nothing points to it; the header written at 0 leads straight to the
    // IFD.
    greyPageWith(&page, 273, kTypeLong, 1, base + 300); /* IFD at base + 8 */
    Blob header;
    memset(&header, 0, sizeof header);
    put16(&header, 0, 'I' | ('I' << 8));
    put16(&header, 2, 42);
    put32(&header, 4, base + 8);
    int32_t out = hostOpen(
        path, HOST_OPEN_READWRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE | HOST_OPEN_BINARY,
        HOST_PERM_READ | HOST_PERM_WRITE);
    uint32_t at = 0;
    // The chain stops at the first failure. Seeking from the 8 header bytes to base leaves the gap
    // unwritten, and `at` confirms where the seek landed.
    bool written = out >= 0 && hostWrite(out, header.bytes, 8) == 8 &&
                   hostSeekTo(out, base, HOST_SEEK_START, &at) && at == base &&
                   hostWrite(out, page.bytes, (int32_t)page.length) == (int32_t)page.length;
    if (out >= 0)
        hostClose(out);
    return written;
}

static int printLargeFile(const FilterEntries* filter, const char* workDir)
{
    const char* name = "large/page_past_3GiB";
    char path[1024];
    bool written = snprintf(path, sizeof path, "%s/page_past_3GiB.tif", workDir) <
                       (int)sizeof path &&
                   writeLargeFile(path);
    HostStats before;
    hostGetStats(&before);
    // A failed write and a failed reopening both end up as -1 and share one message.
    int32_t file = written ? hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ) : -1;
    if (file < 0) {
        printf("info %s write=failed\n", name);
        return 1;
    }
    printFilePages(filter, name, file);
    hostClose(file);
    checkNothingLeft(name, &before);
    return 0;
}

// Returns how many files could not be written or reopened. The filter's refusals of malformed
// files are table output and do not count.
int printMalformedTable(const FilterEntries* filter, const char* workDir)
{
    int failed = printLargeFile(filter, workDir);
    for (int which = 0; which < kCaseCount; ++which) {
        Blob blob;
        makeCase(which, &blob);
        char path[1024], name[128];
        snprintf(name, sizeof name, "malformed/%s", kCaseNames[which]);
        if (snprintf(path, sizeof path, "%s/%s.tif", workDir, kCaseNames[which]) >=
            (int)sizeof path) {
            printf("info %s write=failed\n", name);
            ++failed;
            continue;
        }
        int32_t out = hostOpen(
            path, HOST_OPEN_READWRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE | HOST_OPEN_BINARY,
            HOST_PERM_READ | HOST_PERM_WRITE);
        // An empty blob counts as written once the file is created, with no call to hostWrite.
        bool written =
            out >= 0 && (blob.length == 0 ||
                         hostWrite(out, blob.bytes, (int32_t)blob.length) == (int32_t)blob.length);
        if (out >= 0)
            hostClose(out);
        // Taken after the writing handle is closed, so the check covers only the reopening and the
        // queries.
        HostStats before;
        hostGetStats(&before);
        int32_t file = written ? hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ) : -1;
        if (file < 0) {
            printf("info %s write=failed\n", name);
            ++failed;
            continue;
        }
        printFilePages(filter, name, file);
        hostClose(file);
        checkNothingLeft(name, &before);
    }
    return failed;
}
