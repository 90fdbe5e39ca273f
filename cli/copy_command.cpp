/* vxtiff copy, split and join: pages moved between TIFF files.
 *
 * A page whose image the streaming save's tags reproduce (one strip of
 * CCITT, LZW or PackBits data, Orientation 1, no predictor, FillOrder 2
 * only on Group 3 and 4 pages, T4Options 0 or 1, bilevel, grey, palette
 * or 8-bit RGB samples) is streamed: its coded strip is moved through
 * fltStartSaveData, fltSaveData and fltStopSaveData byte for byte.  Any
 * other page that fltLoad reads is decoded and saved again with fltSave in
 * the closest format code; a page it cannot read is skipped with a message.
 * Each page's route is printed.  Output files go through cli/output_file:
 * never over an input, never into a directory, and a failure leaves the
 * inputs and an existing output as they were. */
#include <getopt.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "cli/page_comments.h"
#include "cli/saved_form.h"
#include "frame/limits.h"
#include "hostside/raw_ifd.h"
#include "reader/tiff_names.h"
#include "vxhost.h"
#include "vxtiff.h"

namespace
{

const char kCopyUsage[] =
    "usage: vxtiff copy IN OUT.tif [--pages LIST] [--append]\n"
    "\n"
    "Copies pages of IN (all, or LIST such as 1,3-5) into OUT.tif, a new file\n"
    "or with --append behind the pages OUT.tif has.  One-strip CCITT, LZW and\n"
    "PackBits pages are copied without decoding (their coded data unchanged);\n"
    "other pages are decoded and saved again, and pages that cannot be\n"
    "decoded are skipped.  The route of each page is printed.  A page's text\n"
    "fields (Artist, Copyright, DateTime, ImageDescription, Make, Model, ...)\n"
    "go with it.\n" MAX_MEMORY_HELP;
const char kSplitUsage[] = "usage: vxtiff split IN DIR\n"
                           "\n"
                           "Copies each page of IN into a file of its own, DIR/page-N.tif\n"
                           "(none for a page that is skipped).\n" MAX_MEMORY_HELP;
const char kJoinUsage[] =
    "usage: vxtiff join OUT.tif IN...\n"
    "\n"
    "Copies every page of each IN, in order, into the new file OUT.tif.\n" MAX_MEMORY_HELP;

/* A page list names at most this many pages (and no page above it). */
const int32_t kMaxListedPage = 65535;
/* Coded data is moved in pieces of this size. */
const uint32_t kPieceBytes = 64 * 1024;

/* "1,3-5": pages in the order given.  Empty text when good, else why not. */
std::string parsePageList(const char* text, std::vector<int32_t>* pages)
{
    std::string list(text);
    size_t start = 0;
    // The test is `<=` so that an empty item still gets its turn: for "1," start becomes 2, the
    // length of the list, and the empty text after the comma goes to parseInt32 instead of being
    // dropped unseen.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string item = list.substr(start, comma - start);
        // "3-5" has its dash at 1 and gives first 3, last 5. A single number is treated as a range
        // of one page, so the checks and the loop below serve both forms.
        const size_t dash = item.find('-');
        int32_t first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!parseInt32(item.c_str(), &first))
                return "--pages needs page numbers such as 1,3-5";
            last = first;
        } else if (!parseInt32(item.substr(0, dash).c_str(), &first) ||
                   !parseInt32(item.substr(dash + 1).c_str(), &last)) {
            return "--pages needs page numbers such as 1,3-5";
        }
        // These bounds also keep last - first + 1 between 1 and 65535, so the sum below cannot
        // overflow.
        if (first < 1 || last < first || last > kMaxListedPage)
            return "--pages needs ranges from 1 to 65535 with the first page first";
        // Tested before the range is added, so the list never grows past the limit. Repeated pages
        // count again and are kept: "2,2" copies page 2 twice.
        if (pages->size() + (size_t)(last - first + 1) > (size_t)kMaxListedPage)
            return "--pages names more than 65535 pages";
        for (int32_t p = first; p <= last; p++)
            pages->push_back(p);
        // For "1,3-5" the first comma is at 1 and start moves to 2; the second item runs to the
        // end, 5, and start becomes 6, past the list, which ends the loop.
        start = comma + 1;
    }
    return "";
}

/* Pages in the file's chain; -1 with an error printed when it is not TIFF. */
int32_t countPages(const char* path)
{
    const int32_t file = hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0) {
        reportFileError(path, "cannot open the file", FLT_OPEN_FAILED);
        return -1;
    }
    RawIfdWalk walk;
    FilterResult r = rawIfdStart(&walk, file);
    int32_t pages = 0;
    // The first directory counts as page 1, and the walk then adds one for each further directory
    // it reaches. Whatever stops the walk, its end or an error, leaves the pages reached so far as
    // the count.
    if (r == FLT_OK) {
        pages = 1;
        while ((r = rawIfdNext(&walk)) == FLT_OK)
            pages++;
    }
    hostClose(file);
    // Zero is possible only when rawIfdStart failed. A result that is not negative is no error
    // code to report, so FLT_READ_FAILED stands in for it.
    if (pages == 0) {
        reportFileError(path, "not a TIFF file", r < 0 ? r : FLT_READ_FAILED);
        return -1;
    }
    return pages;
}

/* What the page's IFD says, as far as the stream's question needs it. */
struct PageEntries {
    // Kept with the values because later steps still need its file handle, byte order and file
    // length, and because the colour map is read through it only when the page is streamed.
    RawIfdWalk walk;
    uint32_t width = 0, height = 0, compression = 1, photometric = 0, samples = 1, bits = 1;
    uint32_t planar = 1, orientation = 1, predictor = 1, fillOrder = 1, sampleFormat = 1;
    uint32_t t4Options = 0, t6Options = 0;
    uint32_t extraSample = 0xFFFF; /* the first ExtraSamples value */
    // oneStrip needs both strip tags, each holding a single readable value; stripOffset and
    // stripBytes are to be relied on only when it is true.
    bool tiled = false, extraSamples = false, oneStrip = false;
    uint32_t stripOffset = 0, stripBytes = 0;
    RawIfdEntry colorMap{};
    bool hasColorMap = false;
};

// Gives the tag's first value, or `absent` when the tag is missing or its value cannot be read.
// The second assignment matters: it discards whatever a failed read may have left in v.
uint32_t entryValue(const RawIfdWalk* walk, uint16_t tag, uint32_t absent)
{
    RawIfdEntry e;
    uint32_t v = absent;
    if (rawIfdFindTag(walk, tag, &e) == FLT_OK && rawIfdFirstValue(walk, &e, &v) != FLT_OK)
        v = absent;
    return v;
}

// Fills the fields from the directory the walk stands on, so rawIfdStart and rawIfdWalkTo must
// have succeeded first. A missing tag gets a default that keeps the later tests simple: a missing
// width or height becomes 0 and fails the size test, and a missing photometric becomes 0xFFFF,
// which matches none of the kinds that can be streamed.
void readEntries(PageEntries* p)
{
    const RawIfdWalk* w = &p->walk;
    p->width = entryValue(w, TAG_IMAGE_WIDTH, 0);
    p->height = entryValue(w, TAG_IMAGE_LENGTH, 0);
    p->compression = entryValue(w, TAG_COMPRESSION, COMPRESSION_NONE);
    p->photometric = entryValue(w, TAG_PHOTOMETRIC, 0xFFFF);
    p->samples = entryValue(w, TAG_SAMPLES_PER_PIXEL, 1);
    p->bits = entryValue(w, TAG_BITS_PER_SAMPLE, 1);
    p->planar = entryValue(w, TAG_PLANAR_CONFIG, PLANAR_CHUNKY);
    p->orientation = entryValue(w, TAG_ORIENTATION, ORIENTATION_TOP_LEFT);
    p->predictor = entryValue(w, TAG_PREDICTOR, 1);
    p->fillOrder = entryValue(w, TAG_FILL_ORDER, FILL_ORDER_MSB_FIRST);
    p->sampleFormat = entryValue(w, TAG_SAMPLE_FORMAT, 1);
    p->t4Options = entryValue(w, TAG_T4_OPTIONS, 0);
    p->t6Options = entryValue(w, TAG_T6_OPTIONS, 0);
    p->extraSample = entryValue(w, TAG_EXTRA_SAMPLES, 0xFFFF);
    RawIfdEntry e;
    p->tiled = rawIfdFindTag(w, TAG_TILE_WIDTH, &e) == FLT_OK;
    p->extraSamples = rawIfdFindTag(w, TAG_EXTRA_SAMPLES, &e) == FLT_OK;
    RawIfdEntry offsets, counts;
    // The order of the && chain matters: the counts are looked at only after both tags are found,
    // and the values are read only when each tag holds exactly one.
    p->oneStrip = rawIfdFindTag(w, TAG_STRIP_OFFSETS, &offsets) == FLT_OK &&
                  rawIfdFindTag(w, TAG_STRIP_BYTE_COUNTS, &counts) == FLT_OK &&
                  offsets.count == 1 && counts.count == 1 &&
                  rawIfdFirstValue(w, &offsets, &p->stripOffset) == FLT_OK &&
                  rawIfdFirstValue(w, &counts, &p->stripBytes) == FLT_OK;
    // Only the directory entry is kept here; streamColors checks its type and count and reads the
    // colours themselves.
    p->hasColorMap = rawIfdFindTag(w, TAG_COLOR_MAP, &p->colorMap) == FLT_OK;
}

// Reads exactly `count` bytes at `offset`, or fails. A short read is a failure, so callers never
// use a partly filled buffer. The count is limited to INT32_MAX because hostRead takes a signed
// length, and the position reached is compared with the one asked for.
bool readAt(int32_t file, uint32_t offset, void* buffer, uint32_t count)
{
    uint32_t at = 0;
    return count <= (uint32_t)INT32_MAX && hostSeekTo(file, offset, HOST_SEEK_START, &at) &&
           at == offset && hostRead(file, buffer, (int32_t)count) == (int32_t)count;
}

/* The colour table the stream writes: 2^bits colours of red, green, blue. */
bool streamColors(const PageEntries* p, uint8_t* colors)
{
    // streamPage calls this for 2 to 8 bits only. So n is 4 to 256, the 3 * n bytes written fit
    // the caller's 768, and n - 1 below is never zero.
    const uint32_t n = 1u << p->bits;
    if (p->photometric == PHOTOMETRIC_PALETTE) {
        // Type 3 is TIFF's 16-bit SHORT, and the map must hold one value per colour and channel:
        // 48 of them for a 4-bit page.
        if (!p->hasColorMap || p->colorMap.count != 3 * n || p->colorMap.type != 3)
            return false;
        // Two bytes per value. Even the smallest map, 24 bytes for 2-bit pages, is too long for
        // the entry's four-byte value field, so that field holds the file offset of the map.
        std::vector<uint8_t> raw(6 * n);
        if (!readAt(p->walk.file, p->colorMap.valueField, raw.data(), 6 * n))
            return false;
        // Only the high byte of each 16-bit value is kept: the first byte in a big-endian ('M')
        // file, the second otherwise. TIFF stores all reds, then all greens, then all blues, while
        // the table wants them interleaved. With 16 colours, green of colour 2 is read from raw[2
        // * (16 + 2) + high] and goes to colors[7].
        const int high = p->walk.byteOrder == 'M' ? 0 : 1;
        for (uint32_t k = 0; k < 3; k++)
            for (uint32_t c = 0; c < n; c++)
                colors[3 * c + k] = raw[2 * (k * n + c) + high];
        return true;
    }
    /* Grey: a ramp, dark to light (light to dark for WhiteIsZero). */
    for (uint32_t c = 0; c < n; c++) {
        // The ramp reaches both ends: 2-bit pages get 0, 85, 170 and 255. Colour 5 of a 4-bit page
        // is 255 * 5 / 15 = 85, or 170 when white is zero.
        const uint32_t level = (255 * c) / (n - 1);
        const uint8_t v =
            (uint8_t)(p->photometric == PHOTOMETRIC_WHITE_IS_ZERO ? 255 - level : level);
        colors[3 * c] = colors[3 * c + 1] = colors[3 * c + 2] = v;
    }
    return true;
}

/* Empty when the stream reproduces the page, else why not. */
std::string whyNotStreamed(const PageEntries* p)
{
    // The first obstacle found is the answer, so the order of the tests decides which reason
    // copyPagesInto prints beside a page it decodes and saves again. Whatever is let through here
    // must be something streamPage can describe in its request, since the coded bytes themselves
    // are not changed.
    const uint32_t c = p->compression;
    const bool ccitt =
        c == COMPRESSION_CCITT_MH || c == COMPRESSION_CCITT_G3 || c == COMPRESSION_CCITT_G4;
    if (c == COMPRESSION_NONE)
        return "uncompressed";
    if (!ccitt && c != COMPRESSION_LZW && c != COMPRESSION_PACKBITS)
        return "compression " + std::to_string(c);
    if (p->tiled)
        return "tiled";
    if (!p->oneStrip)
        return "more than one strip";
    // With a single sample per pixel the chunky and planar layouts are the same, so the tag is
    // ignored there.
    if (p->samples > 1 && p->planar != PLANAR_CHUNKY)
        return "planar";
    if (p->orientation != ORIENTATION_TOP_LEFT)
        return "orientation " + std::to_string(p->orientation);
    if (p->predictor != 1)
        return "predictor";
    if (p->sampleFormat != 1)
        return "signed or floating-point samples";
    // Reversed bit order is accepted just where streamPage can pass it on, as SAVE_FILL_LSB_FIRST.
    if (p->fillOrder != FILL_ORDER_MSB_FIRST &&
        !(p->fillOrder == FILL_ORDER_LSB_FIRST &&
          (c == COMPRESSION_CCITT_G3 || c == COMPRESSION_CCITT_G4)))
        return "FillOrder " + std::to_string(p->fillOrder);
    // Any option bit other than two-dimensional coding has no counterpart in the stream request.
    // With T4Options 5, masking off the 2-D bit leaves 4, and the page is refused; with 1 nothing
    // is left and it passes.
    if (c == COMPRESSION_CCITT_G3 && (p->t4Options & ~T4_OPTION_2D) != 0)
        return "T4Options " + std::to_string(p->t4Options);
    if (c == COMPRESSION_CCITT_G4 && p->t6Options != 0)
        return "T6Options " + std::to_string(p->t6Options);
    // This also catches a missing width or height, which readEntries turned into 0.
    if (p->width < 1 || p->width > TIFF_MAX_DIMENSION || p->height < 1 ||
        p->height > TIFF_MAX_DIMENSION)
        return "its size";
    const bool single = p->samples == 1 && !p->extraSamples;
    const bool grey =
        p->photometric == PHOTOMETRIC_WHITE_IS_ZERO || p->photometric == PHOTOMETRIC_BLACK_IS_ZERO;
    // The CCITT codings describe black and white runs, so they are accepted for 1-bit pages only.
    if (single && grey && p->bits >= 1 && p->bits <= 8 && (!ccitt || p->bits == 1))
        return "";
    // Palette pages start at 2 bits: streamPage gives every 1-bit page a plain black and white
    // table, which would lose the page's own two colours. Such a page falls through to the last
    // reason and is decoded.
    if (single && p->photometric == PHOTOMETRIC_PALETTE && p->bits >= 2 && p->bits <= 8 && !ccitt)
        return "";
    if (p->samples == 3 && !p->extraSamples && p->photometric == PHOTOMETRIC_RGB && p->bits == 8 &&
        !ccitt)
        return "";
    // What is left is named by its numbers: an RGB page with a fourth sample reads "its samples
    // (photometric 2, 4 x 8 bits)".
    return "its samples (photometric " + std::to_string(p->photometric) + ", " +
           std::to_string(p->samples) + " x " + std::to_string(p->bits) + " bits)";
}

// Names the coding in the line printed for a streamed page. whyNotStreamed lets through just the
// codings listed here, so the default is not reached from there.
const char* compressionText(uint32_t c)
{
    switch (c) {
    case COMPRESSION_CCITT_MH:
        return "Modified Huffman";
    case COMPRESSION_CCITT_G3:
        return "Group 3";
    case COMPRESSION_CCITT_G4:
        return "Group 4";
    case COMPRESSION_LZW:
        return "LZW";
    case COMPRESSION_PACKBITS:
        return "PackBits";
    default:
        return "uncompressed";
    }
}

/* The page's resolution as fltInfo reports it (0 when it does not). */
void pageResolution(int32_t file, int32_t page, int32_t* x, int32_t* y)
{
    // Static storage keeps what the previous page left in it, so it is cleared on every call. It
    // also means that two threads cannot run this at once.
    static ImageInfo info; /* 1,124 bytes of host fields: keep it off the stack */
    std::memset(&info, 0, sizeof info);
    InfoRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileHandle = file;
    request.info = &info;
    request.options.pageNumber = page;
    *x = *y = 0;
    // The directory walk and earlier reads have moved the shared file handle, so it goes back to
    // the start before fltInfo uses it. A failure here does not stop the copy; the resolution
    // simply stays 0.
    if (hostSeekTo(file, 0, HOST_SEEK_START, nullptr) && fltInfo(&request) == FLT_OK) {
        *x = info.xResolution;
        *y = info.yResolution;
    }
}

/* The coded strip moved through the streaming save. */
FilterResult streamPage(const char* input, const PageEntries* p, int32_t page, const char* target,
                        bool append)
{
    // Room for 256 colours of three bytes, because colorCount below is 256 at each depth up to 8.
    // Entries the page does not use stay black.
    uint8_t colors[768];
    std::memset(colors, 0, sizeof colors);
    // 1 to 8 for grey and palette pages, 24 for RGB. The RGB page gets no colour table.
    const int32_t depth = (int32_t)(p->samples * p->bits);
    if (p->bits <= 8 && p->samples == 1) {
        if (p->bits == 1) {
            /* Colour 0 white for WhiteIsZero, black for BlackIsZero. */
            std::memset(p->photometric == PHOTOMETRIC_WHITE_IS_ZERO ? colors : colors + 3, 255, 3);
        } else if (!streamColors(p, colors)) {
            return FLT_INVALID_FILE;
        }
    }
    // The request keeps a pointer to this table, so it has to stay valid and unchanged until
    // fltStopSaveData has returned.
    static PageComments comments;
    readPageComments(input, page, &p->walk, &comments);
    // One request serves the whole sequence of start, data and stop calls, so it must not be
    // cleared or rebuilt between them. Only data and dataLength change on the way.
    static StreamSaveRequest r; /* 1,152 bytes of host fields */
    std::memset(&r, 0, sizeof r);
    r.fileName = target;
    r.compression = (int32_t)p->compression;
    r.width = (int32_t)p->width;
    r.height = (int32_t)p->height;
    r.bitsPerPixel = depth;
    r.colorTable = depth <= 8 ? colors : nullptr;
    r.colorCount = 256;
    r.append = append;
    // The strip's bytes are moved as they are, so the new page has to be told the bit order and,
    // for Group 3, the 2-D coding they were made with. Without these flags its tags would not
    // match its data.
    if (p->fillOrder == FILL_ORDER_LSB_FIRST)
        r.options.optionFlags |= SAVE_FILL_LSB_FIRST;
    if (p->compression == COMPRESSION_CCITT_G3 && (p->t4Options & T4_OPTION_2D))
        r.options.optionFlags |= STREAM_G3_2D;
    r.comments = &comments.table;
    pageResolution(p->walk.file, page, &r.xResolution, &r.yResolution);
    // Added in 64 bits: in 32 bits an offset of 0xFFFFFFF0 with 0x20 bytes would wrap round to
    // 0x10 and pass. The check comes before the save starts, so a strip that runs past the end of
    // the file writes nothing to the target.
    if ((uint64_t)p->stripOffset + p->stripBytes > p->walk.fileLength)
        return FLT_READ_FAILED;

    FilterResult result = fltStartSaveData(&r);
    if (result != FLT_OK)
        return result;
    std::vector<uint8_t> piece(kPieceBytes);
    // A strip of 150,000 bytes goes out as 65,536, 65,536 and 18,928. An empty strip makes no data
    // call at all, just the start and the stop.
    for (uint32_t done = 0; done < p->stripBytes && result == FLT_OK;) {
        const uint32_t n = p->stripBytes - done < kPieceBytes ? p->stripBytes - done : kPieceBytes;
        if (!readAt(p->walk.file, p->stripOffset + done, piece.data(), n)) {
            result = FLT_READ_FAILED;
            break;
        }
        r.data = piece.data();
        r.dataLength = (int32_t)n;
        result = fltSaveData(&r);
        done += n;
    }
    /* The stop also follows a failed read, to close the file: the page
     * then lands in the temporary file only, which is removed. */
    const FilterResult stopped = fltStopSaveData(&r);
    // The first failure is the one reported; the result of the stop counts only when all the data
    // went through.
    return result == FLT_OK ? stopped : result;
}

/* A decoded page kept in a host bitmap. */
struct HostPage {
    // resavePage clears this before its first return, since the destructor reads bitsPerPixel and
    // palette even when no rows were ever allocated.
    BitmapDesc bitmap;
    bool allocated = false;
    std::vector<uint8_t> workRow;
    ~HostPage()
    {
        // The palette is released on its own, whether or not the rows were allocated; the rows
        // only once `allocated` says that hostAllocBitmap succeeded. This lets resavePage return
        // early at any step without freeing anything itself.
        if (bitmap.bitsPerPixel <= 8 && bitmap.palette)
            hostFreePalette(bitmap.palette);
        if (allocated)
            hostFreeBitmap(&bitmap);
    }
};

// The callback through which fltLoad delivers decoded rows; userData is the HostPage they are
// stored in. Rows flagged ROWS_RUNS are unpacked with the help of workRow and passed with a row
// count, while plain rows are passed with a byte count. A call that stores nothing answers
// FLT_NO_MEMORY.
int32_t VX_CALL keepRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                         int32_t firstRow, int32_t rowCount, void* userData)
{
    HostPage* page = (HostPage*)userData;
    int32_t stored;
    if (flags & ROWS_RUNS)
        stored = hostPutRunRows(&page->bitmap, page->workRow.data(), rows, firstRow, rowCount);
    else
        stored =
            hostPutBitmapRows(&page->bitmap, rows, firstRow, rowCount * page->bitmap.bytesPerLine);
    return stored >= 1 ? 1 : FLT_NO_MEMORY;
}

/* The format code closest to the page's own compression for a bitmap of
 * `depth` bits. */
int32_t closestFormat(const PageEntries* p, int32_t depth)
{
    // The CCITT formats hold 1-bit images only, so a deeper bitmap from such a page is saved as
    // LZW. The depth is the bitmap's after the widening steps in resavePage and need not be that
    // of the page. Codings with no case of their own also end as LZW.
    switch (p->compression) {
    case COMPRESSION_NONE:
        return FMT_TIFF;
    case COMPRESSION_PACKBITS:
        return FMT_TIFF_PACKBITS;
    case COMPRESSION_CCITT_MH:
        return depth == 1 ? FMT_TIFF_CCITT : FMT_TIFF_LZW;
    case COMPRESSION_CCITT_G3:
        return depth != 1                      ? FMT_TIFF_LZW
               : (p->t4Options & T4_OPTION_2D) ? FMT_TIFF_G3_2D
                                               : FMT_TIFF_G3_1D;
    case COMPRESSION_CCITT_G4:
        return depth == 1 ? FMT_TIFF_G4 : FMT_TIFF_LZW;
    default:
        return FMT_TIFF_LZW;
    }
}

/* Decodes the page with fltLoad and saves it with fltSave.  1 saved, 0
 * when the filter cannot decode or save it (`why` says why), or a save's
 * failure. */
FilterResult resavePage(const char* input, const PageEntries* p, int32_t page, const char* target,
                        bool append, int32_t* formatUsed, std::string* why)
{
    static ImageInfo info;
    std::memset(&info, 0, sizeof info);
    InfoRequest infoRequest;
    std::memset(&infoRequest, 0, sizeof infoRequest);
    infoRequest.fileHandle = p->walk.file;
    infoRequest.info = &info;
    infoRequest.options.pageNumber = page;
    FilterResult r = hostSeekTo(p->walk.file, 0, HOST_SEEK_START, nullptr) ? fltInfo(&infoRequest)
                                                                           : FLT_SEEK_FAILED;
    // A successful answer about a different page is refused too; otherwise the wrong image would
    // be copied under this page's number.
    if (r != FLT_OK || info.pageNumber != page) {
        *why = "not a page the filter reads (" + resultCodeName(r == FLT_OK ? 0 : r) + ")";
        return 0;
    }
    const int32_t d = info.bitsPerPixel;
    if (!((d >= 1 && d <= 8) || d == 16 || d == 24 || d == 32)) {
        *why = "a page of " + std::to_string(d) + " bits per pixel cannot be saved";
        return 0;
    }
    HostPage image;
    BitmapDesc* b = &image.bitmap;
    std::memset(b, 0, sizeof *b);
    hostInitBitmap(b, info.width, info.height, d);
    // The line size is tested first, so hostAllocBitmap is not called for a bitmap whose size
    // hostInitBitmap could not express.
    if (b->bytesPerLine <= 0 || hostAllocBitmap(b, 1) != 1) {
        *why = "the page is too large for a host bitmap";
        return 0;
    }
    // Set directly after the allocation, so that each return from here on frees the rows.
    image.allocated = true;
    b->colorCount = d <= 8 ? 256 : 0;
    // Has to be sized before fltLoad, which calls keepRows, and after hostInitBitmap, which sets
    // bytesPerLine.
    image.workRow.resize((size_t)b->bytesPerLine);
    static LoadRequest load;
    std::memset(&load, 0, sizeof load);
    load.fileName = input;
    load.target = b;
    load.callback = keepRows;
    load.userData = &image;
    load.callbackContext = &image;
    load.options.pageNumber = page;
    load.viewWidth = info.width;
    load.viewHeight = info.height;
    r = fltLoad(&load);
    if (r != FLT_OK) {
        *why = "the filter cannot decode it (" + resultCodeName(r) + ")";
        return 0;
    }
    // These two work on the bitmap at the depth it was decoded in, so they come before the
    // widening. They need the page's own photometric and ExtraSamples values, which the bitmap
    // does not carry.
    turnWhiteIsZeroSamples(b, (int32_t)p->photometric);
    straightenAssociatedAlpha(b, (int32_t)p->extraSample);
    if (!widenPackedRgb(b) || !widenColouredBilevel(b)) {
        *why = "the page is too large for a host bitmap";
        return 0;
    }
    static PageComments comments;
    readPageComments(input, page, &p->walk, &comments);
    static SaveRequest save;
    std::memset(&save, 0, sizeof save);
    save.fileName = target;
    save.bitmap = b;
    // Read from the bitmap and not from `d`, because the widening above may have changed the
    // depth; the format code is chosen from the same value.
    save.bitsPerPixel = b->bitsPerPixel;
    save.formatCode = closestFormat(p, b->bitsPerPixel);
    *formatUsed = save.formatCode;
    save.saveFlags = append ? SAVE_APPEND : 0;
    save.options.pageNumber = 1;
    save.options.optionFlags =
        (p->fillOrder == FILL_ORDER_LSB_FIRST ? SAVE_FILL_LSB_FIRST : 0u) | SAVE_GRAY_NO_COLORMAP;
    save.beginRows = hostSaveBeginRows;
    save.getRow = hostSaveGetRow;
    save.endRows = hostSaveEndRows;
    save.comments = &comments.table;
    // The result is computed before `image` is destroyed, so the row callbacks still find the
    // bitmap while fltSave runs.
    return fltSave(&save);
}

// Copies the whole file and replaces what `to` held. It reports success only when both sides went
// through to the end.
bool copyFileBytes(const std::string& from, const std::string& to)
{
    FILE* in = std::fopen(from.c_str(), "rb");
    if (!in)
        return false;
    FILE* out = std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    char buffer[65536];
    size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        ok = std::fwrite(buffer, 1, n, out) == n;
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    // Buffered bytes may be written only at the close, so a full disk can show up here first.
    if (out && std::fclose(out) != 0)
        ok = false;
    return ok;
}

/* Pages of `input` written into `target` (a file the pages are appended to
 * once it has one).  *written counts the pages written.  EXIT_OK, or
 * EXIT_BAD_INPUT with the error printed. */
int copyPagesInto(const char* input, const std::vector<int32_t>& pages, const std::string& target,
                  const std::string& shownOutput, int32_t* written)
{
    // This call opens and closes the file itself and has already printed the error when it returns
    // -1. The handle opened below stays open for all the pages.
    const int32_t count = countPages(input);
    if (count < 0)
        return EXIT_BAD_INPUT;
    const int32_t file = hostOpen(input, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0)
        return reportFileError(input, "cannot open the file", FLT_OPEN_FAILED);
    int status = EXIT_OK;
    for (size_t i = 0; i < pages.size() && status == EXIT_OK; i++) {
        const int32_t page = pages[i];
        if (page > count) {
            status = reportFileError(input,
                                     "page " + std::to_string(page) + " asked for, the file has " +
                                         std::to_string(count),
                                     FLT_BAD_REQUEST);
            break;
        }
        PageEntries p;
        // The walk starts again from the first page each time: a list may go backwards ("5,2"),
        // and copying a page moves the file position.
        if (!hostSeekTo(file, 0, HOST_SEEK_START, nullptr) ||
            rawIfdStart(&p.walk, file) != FLT_OK || rawIfdWalkTo(&p.walk, page) != FLT_OK) {
            status = reportFileError(input, "page " + std::to_string(page) + " cannot be read",
                                     FLT_READ_FAILED);
            break;
        }
        readEntries(&p);
        // The first page written creates the target and later ones are added behind it. `written`
        // carries over from one input to the next, and a skipped page leaves it alone, so the page
        // after a skipped first one still creates the file.
        const bool append = *written > 0;
        const std::string whyNot = whyNotStreamed(&p);
        FilterResult r;
        if (whyNot.empty()) {
            r = streamPage(input, &p, page, target.c_str(), append);
            if (r == FLT_OK) {
                std::printf("%s: page %d: streamed (%s, coded data unchanged)\n", input, page,
                            compressionText(p.compression));
                ++*written;
                continue;
            }
            // Unlike a page that cannot be decoded, a failed stream ends the copy: the target may
            // now hold part of a page, and writeOutput discards it on any status but EXIT_OK.
            status = reportFileError(
                shownOutput, "page " + std::to_string(page) + " of " + input + " cannot be written",
                r);
            break;
        }
        int32_t format = 0;
        std::string why;
        r = resavePage(input, &p, page, target.c_str(), append, &format, &why);
        if (r == FLT_OK) {
            std::printf("%s: page %d: decoded and saved as %s (%s)\n", input, page,
                        formatCodeName(format), whyNot.c_str());
            ++*written;
        } else if (r == 0) {
            // A skipped page changes neither status nor `written`, and the loop goes on with the
            // next one.
            std::printf("%s: page %d: skipped: %s\n", input, page, why.c_str());
        } else {
            status = reportFileError(
                shownOutput, "page " + std::to_string(page) + " of " + input + " cannot be saved",
                r);
        }
    }
    // The breaks above leave the loop and not the function, so the handle is closed on those paths
    // too.
    hostClose(file);
    return status;
}

/* Every page of the file, 1 to its count (empty when it has none). */
std::vector<int32_t> allPages(const char* input)
{
    std::vector<int32_t> pages;
    // A count of -1 leaves the list empty with the error already printed, which is why the callers
    // return EXIT_BAD_INPUT without a message of their own.
    const int32_t count = countPages(input);
    for (int32_t p = 1; p <= count; p++)
        pages.push_back(p);
    return pages;
}

/* What writeOutput does when every page was skipped. */
#define NOTHING_COPIED_FAILS 1
#define NOTHING_COPIED_NO_FILE 0

/* Refuses an `output` that is a directory or one of `inputs`, before any
 * input is read.  EXIT_OK, or EXIT_BAD_INPUT with the one line printed. */
int refuseUnsafeOutput(const std::string& output, const std::vector<const char*>& inputs)
{
    std::string refused;
    for (const char* input : inputs)
        if (!checkOutputPath(input, output, &refused))
            return reportOsError(output, refused, "");
    return EXIT_OK;
}

/* Writes the pages of each (input, pages) into `output` through a
 * temporary file; with `append` behind the pages `output` has (copied into
 * the temporary file first, so a failure leaves `output` unchanged). */
int writeOutput(const std::string& output, const std::vector<const char*>& inputs,
                const std::vector<std::vector<int32_t>>& pages, bool append,
                int nothingCopied = NOTHING_COPIED_FAILS)
{
    // The commands make this check themselves before they read their inputs; repeating it here
    // holds the rule for every call, before the output is opened.
    const int refused = refuseUnsafeOutput(output, inputs);
    if (refused != EXIT_OK)
        return refused;
    OutputFile place;
    if (!openOutputFile(&place, output))
        return reportOsError(output, place.what, place.reason);
    close(place.fd); /* the filter opens the file by name */
    place.fd = -1;
    const std::string target = outputWritePath(&place);
    int32_t written = 0;
    struct stat st;
    /* A special file written in place has no pages to keep. */
    if (append && !place.direct && stat(output.c_str(), &st) == 0) {
        if (!copyFileBytes(output, target)) {
            // Saved first, because abandonOutputFile may change errno before the message is built.
            const int error = errno;
            abandonOutputFile(&place);
            return reportOsError(output, "cannot be read", std::strerror(error));
        }
        // Marks the target as having pages, so that the first page copied is appended; it is not a
        // page count. An empty output file leaves `written` at 0, and the first page then starts
        // the file afresh.
        if (st.st_size > 0)
            written = 1; /* the pages go behind the file's own */
    }
    int status = EXIT_OK;
    // pages[i] belongs to inputs[i], so the two lists must be of equal length. The loop stops at
    // the first input that fails.
    for (size_t i = 0; i < inputs.size() && status == EXIT_OK; i++)
        status = copyPagesInto(inputs[i], pages[i], target, output, &written);
    if (status == EXIT_OK && written == 0) {
        abandonOutputFile(&place);
        if (nothingCopied == NOTHING_COPIED_NO_FILE) {
            std::printf("%s: not written: no page to copy\n", output.c_str());
            return EXIT_OK;
        }
        std::fprintf(stderr, "vxtiff: %s: no page could be copied\n", output.c_str());
        return EXIT_BAD_INPUT;
    }
    if (status != EXIT_OK) {
        abandonOutputFile(&place);
        return status;
    }
    // Reached only when every input went through; until this call the pages are in the temporary
    // file, unless the output is a special file written in place.
    if (!commitOutputFile(&place))
        return reportOsError(output, place.what, place.reason);
    return EXIT_OK;
}

/* DIR/page-N.tif, the file split writes page N to. */
std::string pageFileName(const std::string& dir, int32_t page)
{
    return dir + "/page-" + std::to_string(page) + ".tif";
}

// Looks at every argument, so a help request wins wherever it stands and before the argument count
// is checked. It serves the commands that take no other options.
bool wantsHelp(int argc, char** argv, const char* usage)
{
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return true;
        }
    return false;
}

} // namespace

int runCopyCommand(int argc, char** argv)
{
    // Numbered from 1 so that the values stay clear of the characters getopt_long returns, 'h' and
    // '?'.
    enum { OPT_PAGES = 1, OPT_APPEND, OPT_HELP };
    static const struct option kOptions[] = {
        {"pages", required_argument, nullptr, OPT_PAGES},
        {"append", no_argument, nullptr, OPT_APPEND},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<int32_t> pages;
    bool append = false;
    // Zero makes GNU getopt start a fresh scan, whatever was parsed before in this process. opterr
    // is cleared because the error line is printed by reportUsageError instead.
    optind = 0;
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
        switch (option) {
        case OPT_PAGES: {
            // A second --pages adds to the same list: "--pages 1 --pages 3" copies pages 1 and 3,
            // and the limit applies to the total.
            const std::string why = parsePageList(optarg, &pages);
            if (!why.empty())
                return reportUsageError("copy", why);
            break;
        }
        case OPT_APPEND:
            append = true;
            break;
        case OPT_HELP:
        case 'h':
            std::fputs(kCopyUsage, stdout);
            return EXIT_OK;
        default:
            return reportUsageError("copy", std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // GNU getopt has moved the options in front of the file names by now, so they may also be
    // given after IN and OUT.tif, as the usage shows.
    if (argc - optind != 2)
        return reportUsageError("copy", "IN and OUT.tif are needed");
    const char* input = argv[optind];
    const char* output = argv[optind + 1];
    if (refuseUnsafeOutput(output, {input}) != EXIT_OK)
        return EXIT_BAD_INPUT;
    // A list that parsed well names at least one page, so empty means that --pages was not given
    // and all pages are wanted.
    if (pages.empty()) {
        pages = allPages(input);
        if (pages.empty())
            return EXIT_BAD_INPUT;
    }
    return writeOutput(output, {input}, {pages}, append);
}

int runSplitCommand(int argc, char** argv)
{
    if (wantsHelp(argc, argv, kSplitUsage))
        return EXIT_OK;
    if (argc != 3)
        return reportUsageError("split", "IN and DIR are needed");
    const char* input = argv[1];
    const std::string dir = argv[2];
    struct stat st;
    // The folder has to exist already; split does not make it.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return reportOsError(dir, "not a folder", std::strerror(ENOTDIR));
    const int32_t count = countPages(input);
    if (count <= 0)
        return EXIT_BAD_INPUT;
    /* No page file may be the input itself: refused before any is written. */
    for (int32_t page = 1; page <= count; page++)
        if (refuseUnsafeOutput(pageFileName(dir, page), {input}) != EXIT_OK)
            return EXIT_BAD_INPUT;
    // Each page has its own temporary file and is put in place by itself, so a failure at page 3
    // leaves the files of pages 1 and 2 where they are.
    for (int32_t page = 1; page <= count; page++) {
        const std::string output = pageFileName(dir, page);
        /* A page the filter cannot decode is skipped: it gets no file. */
        const int status = writeOutput(output, {input}, {{page}}, false, NOTHING_COPIED_NO_FILE);
        if (status != EXIT_OK)
            return status;
    }
    return EXIT_OK;
}

int runJoinCommand(int argc, char** argv)
{
    if (wantsHelp(argc, argv, kJoinUsage))
        return EXIT_OK;
    if (argc < 3)
        return reportUsageError("join", "OUT.tif and at least one IN are needed");
    // argv[1] is the output and everything behind it an input, in the order the pages are to
    // follow.
    std::vector<const char*> inputs(argv + 2, argv + argc);
    if (refuseUnsafeOutput(argv[1], inputs) != EXIT_OK)
        return EXIT_BAD_INPUT;
    // Every input is counted before the output is opened, so one that is not TIFF ends the command
    // before any page is copied, even when it is named last.
    std::vector<std::vector<int32_t>> pages;
    for (const char* input : inputs) {
        pages.push_back(allPages(input));
        if (pages.back().empty())
            return EXIT_BAD_INPUT;
    }
    return writeOutput(argv[1], inputs, pages, false);
}
