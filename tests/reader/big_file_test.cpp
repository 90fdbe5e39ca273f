// Files of 2 to 4 GiB: classic TIFF offsets are unsigned 32-bit, so pages
// whose IFD and strips lie past 2 GiB are read, chained and appended to.
// The files are sparse (ftruncate and pwrite at the offsets): they take no
// disk space, and the tests skip where the file system cannot hold them.
#define _FILE_OFFSET_BITS 64 /* ftruncate and pwrite past 2 GiB on 32-bit builds too */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <tiffio.h>

#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/oracle_page.h"
#include "tests/support/temp_file.h"
#include "vxhost.h"
#include "vxtiff.h"

namespace {

const uint64_t kGiB = 1ull << 30;

/* An 8-bit grey page: its IFD at `at`, its one strip right behind it;
 * a palette page has its ColorMap behind the strip. */
struct GreyPage {
    uint32_t at;
    int width, height;
    uint32_t next;  /* next-IFD offset */
    uint8_t seed;
    bool palette = false;
};

const int kEntries = 10;
const uint32_t kIfdBytes = 2 + 12 * kEntries + 4;
const uint32_t kColorMapBytes = 2 * 768;

/* Colour i of a palette page, 16 bits per value. */
uint16_t colorValue(int channel, int i)
{
    const int v = channel == 0 ? i : channel == 1 ? 255 - i : (i * 7) & 255;
    return (uint16_t)(v * 257);
}

void put16(char order, uint8_t* p, uint32_t v)
{
    p[order == 'M' ? 0 : 1] = (uint8_t)(v >> 8);
    p[order == 'M' ? 1 : 0] = (uint8_t)v;
}

void put32(char order, uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[order == 'M' ? 3 - i : i] = (uint8_t)(v >> (8 * i));
}

uint8_t pixelOf(const GreyPage& g, int x, int y)
{
    return (uint8_t)(g.seed + 13 * x + 29 * y);
}

std::vector<uint8_t> pageBytes(char order, const GreyPage& g)
{
    const uint32_t stripBytes = (uint32_t)(g.width * g.height);
    const uint32_t mapAt = g.at + kIfdBytes + stripBytes;
    std::vector<uint8_t> b(kIfdBytes + stripBytes + (g.palette ? kColorMapBytes : 0));
    const int entryCount = g.palette ? kEntries : kEntries - 1;
    put16(order, &b[0], (uint32_t)entryCount);
    struct { uint16_t tag, type; uint32_t count, value; } entries[kEntries] = {
        {256, 3, 1, (uint32_t)g.width},  {257, 3, 1, (uint32_t)g.height},
        {258, 3, 1, 8},                  {259, 3, 1, 1},
        {262, 3, 1, g.palette ? 3u : 1u}, {273, 4, 1, g.at + kIfdBytes},
        {277, 3, 1, 1},                  {278, 3, 1, (uint32_t)g.height},
        {279, 4, 1, stripBytes},         {320, 3, 768, mapAt},
    };
    for (int i = 0; i < entryCount; i++) {
        uint8_t* e = &b[2 + 12 * i];
        put16(order, e, entries[i].tag);
        put16(order, e + 2, entries[i].type);
        put32(order, e + 4, entries[i].count);
        if (entries[i].type == 3 && entries[i].count == 1)
            put16(order, e + 8, entries[i].value);
        else
            put32(order, e + 8, entries[i].value);
    }
    for (int channel = 0; g.palette && channel < 3; channel++)
        for (int i = 0; i < 256; i++)
            put16(order, &b[kIfdBytes + stripBytes + 2 * (256 * channel + i)], colorValue(channel, i));
    put32(order, &b[2 + 12 * entryCount], g.next);
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++)
            b[kIfdBytes + (size_t)y * g.width + x] = pixelOf(g, x, y);
    return b;
}

/* A sparse file of `length` bytes: the header naming `first`, then the
 * pages.  False when the file system cannot hold it. */
bool writeSparseFile(const std::string& path, char order, uint32_t first,
                     const std::vector<GreyPage>& pages, uint64_t length)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, (off_t)length) == 0;
    uint8_t header[8] = {(uint8_t)order, (uint8_t)order};
    put16(order, header + 2, 42);
    put32(order, header + 4, first);
    ok = ok && pwrite(fd, header, 8, 0) == 8;
    for (const GreyPage& g : pages) {
        const std::vector<uint8_t> b = pageBytes(order, g);
        ok = ok && pwrite(fd, b.data(), b.size(), (off_t)g.at) == (ssize_t)b.size();
    }
    struct stat info;
    ok = ok && fstat(fd, &info) == 0 && (uint64_t)info.st_size == length &&
         (uint64_t)info.st_blocks * 512 < 64 * 1024 * 1024; /* really sparse */
    close(fd);
    return ok;
}

/* The pixels fltLoad delivered, row by row, against the page's own. */
std::string comparePixels(const FilterImage& got, const GreyPage& g)
{
    if (got.result != FLT_OK)
        return "fltLoad returned " + std::to_string(got.result);
    if (got.target.width != g.width || got.target.height != g.height)
        return "size " + std::to_string(got.target.width) + "x" + std::to_string(got.target.height);
    if (g.palette) {
        if (got.paletteCount != 256)
            return "palette of " + std::to_string(got.paletteCount) + " colours";
        for (int i = 0; i < 256; i++) {
            const PaletteEntry& e = got.palette[(size_t)i];
            if (e.red != colorValue(0, i) >> 8 || e.green != colorValue(1, i) >> 8 ||
                e.blue != colorValue(2, i) >> 8)
                return "palette colour " + std::to_string(i);
        }
    }
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++)
            if (got.rows[(size_t)y * got.target.bytesPerLine + x] != pixelOf(g, x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    return "";
}

/* libtiff over 64-bit file calls of our own (TIFFClientOpen): the 32-bit
 * build's libtiff opens no file of 2 GiB or more by name. */
struct LibtiffFile {
    explicit LibtiffFile(const std::string& path)
    {
        fd = open(path.c_str(), O_RDONLY);
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        if (fd >= 0)
            tif = TIFFClientOpen(path.c_str(), "r", (thandle_t)this, readProc, writeProc, seekProc,
                                 closeProc, sizeProc, mapProc, unmapProc);
    }
    ~LibtiffFile()
    {
        if (tif)
            TIFFClose(tif);
        if (fd >= 0)
            close(fd);
    }
    static tmsize_t readProc(thandle_t h, void* buffer, tmsize_t size)
    {
        LibtiffFile* f = (LibtiffFile*)h;
        const ssize_t got = pread(f->fd, buffer, (size_t)size, (off_t)f->at);
        if (got > 0)
            f->at += (uint64_t)got;
        return got;
    }
    static tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t seekProc(thandle_t h, toff_t offset, int whence)
    {
        LibtiffFile* f = (LibtiffFile*)h;
        const uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? size(f) : 0;
        f->at = base + offset;
        return f->at;
    }
    static int closeProc(thandle_t) { return 0; }
    static toff_t sizeProc(thandle_t h) { return size((LibtiffFile*)h); }
    static int mapProc(thandle_t, void**, toff_t*) { return 0; }
    static void unmapProc(thandle_t, void*, toff_t) {}
    static uint64_t size(const LibtiffFile* f)
    {
        struct stat info;
        return fstat(f->fd, &info) == 0 ? (uint64_t)info.st_size : 0;
    }
    int fd = -1;
    uint64_t at = 0;
    TIFF* tif = nullptr;
};

/* libtiff's view of page `page` (1-based) against the page's own pixels:
 * empty when they match; the file's page count in *pages. */
std::string libtiffPixels(const std::string& path, int page, const GreyPage& g, int* pages)
{
    LibtiffFile file(path);
    TIFF* tif = file.tif;
    if (!tif)
        return "libtiff cannot open the file";
    *pages = TIFFNumberOfDirectories(tif);
    uint32_t w = 0, h = 0;
    if (!TIFFSetDirectory(tif, (tdir_t)(page - 1)))
        return "no page " + std::to_string(page);
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) ||
        (int)w != g.width || (int)h != g.height)
        return "size " + std::to_string(w) + "x" + std::to_string(h);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (g.palette) {
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
            return "no colour map";
        for (int i = 0; i < 256; i++)
            if (red[i] != colorValue(0, i) || green[i] != colorValue(1, i) ||
                blue[i] != colorValue(2, i))
                return "colour map entry " + std::to_string(i);
    }
    std::vector<uint8_t> line((size_t)TIFFScanlineSize(tif));
    for (int y = 0; y < g.height; y++) {
        if (TIFFReadScanline(tif, line.data(), (uint32_t)y, 0) != 1)
            return "row " + std::to_string(y) + " unreadable";
        for (int x = 0; x < g.width; x++)
            if (line[x] != pixelOf(g, x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
    return "";
}

/* fltGetTag's SHORT values of a page's tag, read where the entry points
 * (the ColorMaps of these pages lie past 2 GiB); empty on any refusal. */
std::vector<uint16_t> tagShorts(const std::string& path, int page, uint16_t tag, uint32_t count)
{
    std::vector<uint16_t> values(count);
    uint16_t type = 0;
    uint32_t got = 0;
    TagRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.tag = tag;
    request.typeOut = &type;
    request.countOut = &got;
    request.data = values.data();
    request.options.pageNumber = page;
    request.format = FMT_TIFF;
    if (fltGetTag(&request) != FLT_OK || type != 3 || got != count)
        return {};
    return values;
}

struct BigCase {
    const char* name;
    char order;
    uint64_t first;   /* page 1's IFD */
    uint64_t second;  /* page 2's IFD */
};

/* Page 1 past 2 GiB, page 2 (a palette page, its ColorMap behind its
 * strip) past 2 GiB, past 3 GiB or just below 4 GiB; both byte orders.
 * Odd page sizes keep the strips and maps off word boundaries. */
const BigCase kCases[] = {
    {"II_past_2GiB", 'I', 2 * kGiB + 8, 2 * kGiB + 4096},
    {"MM_past_2GiB", 'M', 2 * kGiB + 8, 2 * kGiB + 4096},
    {"II_past_3GiB", 'I', 2 * kGiB + 1000, 3 * kGiB + 10},
    {"MM_near_4GiB", 'M', 3 * kGiB + 1000, 4 * kGiB - 4096},
};

class BigFile : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(hostUnchangedSince(before_)); }
    HostSnapshot before_ = takeHostSnapshot();
};

TEST_F(BigFile, PagesPast2GiBReadAsLibtiffReadsThem)
{
    for (const BigCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const GreyPage one = {(uint32_t)c.first, 7, 5, (uint32_t)c.second, 3};
        const GreyPage two = {(uint32_t)c.second, 5, 3, 0, 101, true};
        const uint64_t length = c.second + kIfdBytes + 15 + kColorMapBytes + 100;
        TempFile file;
        if (!writeSparseFile(file.path, c.order, one.at, {one, two}, length))
            GTEST_SKIP() << "the file system holds no sparse file of " << length << " bytes";

        ImageInfo info;
        ASSERT_EQ(FLT_OK, filterInfo(file.path, 2, 0, &info));
        EXPECT_EQ(2, info.pageNumber);
        EXPECT_EQ(5, info.width);
        EXPECT_EQ(3, info.height);
        EXPECT_EQ(8, info.bitsPerPixel);
        const std::vector<uint16_t> map = tagShorts(file.path, 2, 320, 768);
        ASSERT_EQ(768u, map.size());
        EXPECT_EQ(colorValue(0, 5), map[5]);
        EXPECT_EQ(colorValue(2, 9), map[512 + 9]);

        for (int page : {1, 2}) {
            SCOPED_TRACE(page);
            const GreyPage& g = page == 1 ? one : two;
            int pages = 0;
            EXPECT_EQ("", libtiffPixels(file.path, page, g, &pages));
            EXPECT_EQ(2, pages);
            LoadOptions options;
            options.page = page;
            EXPECT_EQ("", comparePixels(filterLoadPage(file.path, options), g));
        }
    }
}

/* The chain's end checks compare unsigned offsets with the real length: a
 * next-IFD offset past the end, or in the last 64 bytes, of a 3 GiB file
 * ends the chain at page 1, as in a small file. */
TEST_F(BigFile, ChainLinksPastTheEndStillEndTheChain)
{
    const uint64_t length = 3 * kGiB + 4096;
    const uint32_t links[] = {(uint32_t)length, (uint32_t)length + 8, 0xFFFFFFF0u,
                              (uint32_t)length - 60};
    for (char order : {'I', 'M'}) {
        for (uint32_t link : links) {
            SCOPED_TRACE(std::string(1, order) + " link " + std::to_string(link));
            const GreyPage one = {(uint32_t)(3 * kGiB), 7, 5, link, 9};
            TempFile file;
            if (!writeSparseFile(file.path, order, one.at, {one}, length))
                GTEST_SKIP() << "the file system holds no sparse 3 GiB file";
            ImageInfo info;
            ASSERT_EQ(FLT_OK, filterInfo(file.path, 2, 0, &info));
            EXPECT_EQ(1, info.pageNumber);
            EXPECT_EQ(7, info.width);
            LoadOptions options;
            options.page = 2;
            EXPECT_EQ("", comparePixels(filterLoadPage(file.path, options), one));
        }
    }
}

/* An 8-bit grey host bitmap whose pixels follow `g`. */
struct GreyBitmap {
    explicit GreyBitmap(const GreyPage& g)
    {
        hostInitBitmap(&desc, g.width, g.height, 8);
        hostAllocBitmap(&desc, 1);
        PaletteEntry ramp[256];
        for (int i = 0; i < 256; i++)
            ramp[i] = PaletteEntry{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
        desc.palette = hostCreatePalette(ramp, 256);
        desc.colorCount = 256;
        desc.colorOrder = PIXEL_GRAY;
        std::vector<uint8_t> row((size_t)desc.bytesPerLine);
        for (int y = 0; y < g.height; y++) {
            for (int x = 0; x < g.width; x++)
                row[x] = pixelOf(g, x, y);
            hostPutBitmapRows(&desc, row.data(), y, desc.bytesPerLine);
        }
    }
    ~GreyBitmap()
    {
        hostFreePalette(desc.palette);
        hostFreeBitmap(&desc);
    }
    BitmapDesc desc{};
};

FilterResult appendBySave(const std::string& path, const GreyPage& g)
{
    static CommentTable noComments;
    GreyBitmap bitmap(g);
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.bitmap = &bitmap.desc;
    request.bitsPerPixel = 8;
    request.formatCode = FMT_TIFF;
    request.saveFlags = SAVE_APPEND;
    request.options.pageNumber = 1;
    request.beginRows = hostSaveBeginRows;
    request.getRow = hostSaveGetRow;
    request.endRows = hostSaveEndRows;
    request.comments = &noComments;
    return fltSave(&request);
}

/* The same page streamed as PackBits literal runs, a palette page of the
 * grey ramp. */
FilterResult appendByStream(const std::string& path, const GreyPage& g)
{
    static CommentTable noComments;
    uint8_t ramp[768];
    for (int i = 0; i < 256; i++)
        ramp[3 * i] = ramp[3 * i + 1] = ramp[3 * i + 2] = (uint8_t)i;
    StreamSaveRequest r;
    memset(&r, 0, sizeof r);
    r.fileName = path.c_str();
    r.compression = 32773;
    r.width = g.width;
    r.height = g.height;
    r.bitsPerPixel = 8;
    r.colorTable = ramp;
    r.colorCount = 256;
    r.append = 1;
    r.comments = &noComments;
    FilterResult result = fltStartSaveData(&r);
    if (result != FLT_OK)
        return result;
    for (int y = 0; y < g.height && result == FLT_OK; y++) {
        std::vector<uint8_t> run = {(uint8_t)(g.width - 1)};
        for (int x = 0; x < g.width; x++)
            run.push_back(pixelOf(g, x, y));
        r.data = run.data();
        r.dataLength = (int32_t)run.size();
        result = fltSaveData(&r);
    }
    const FilterResult stopped = fltStopSaveData(&r);
    return result == FLT_OK ? stopped : result;
}

/* A page appended to a 2.5 GiB file, by fltSave and by the streaming save,
 * lands past 2 GiB and is linked: libtiff reads both pages, and so does
 * fltLoad.  The stream's IFD position (past 2 GiB, so negative as int32)
 * is no failure. */
TEST_F(BigFile, AppendToA2Point5GiBFile)
{
    const uint64_t length = 5 * kGiB / 2 + 11; /* odd: the page starts one byte on */
    for (char order : {'I', 'M'}) {
        for (bool stream : {false, true}) {
            SCOPED_TRACE(std::string(1, order) + (stream ? " stream" : " fltSave"));
            const GreyPage one = {(uint32_t)(5 * kGiB / 2 - 400), 7, 5, 0, 40};
            const GreyPage added = {0, 9, 4, 0, 77};
            TempFile file;
            if (!writeSparseFile(file.path, order, one.at, {one}, length))
                GTEST_SKIP() << "the file system holds no sparse 2.5 GiB file";
            ASSERT_EQ(FLT_OK, stream ? appendByStream(file.path, added)
                                     : appendBySave(file.path, added));
            int pages = 0;
            EXPECT_EQ("", libtiffPixels(file.path, 1, one, &pages));
            EXPECT_EQ("", libtiffPixels(file.path, 2, added, &pages));
            EXPECT_EQ(2, pages);
            LoadOptions options;
            options.page = 2;
            EXPECT_EQ("", comparePixels(filterLoadPage(file.path, options), added));
            struct stat info;
            ASSERT_EQ(0, stat(file.path.c_str(), &info));
            EXPECT_GT((uint64_t)info.st_size, length);
        }
    }
}

/* A page that would carry the file past 4 GiB - 1 is refused before
 * anything is written: the old file keeps its length and its one page. */
TEST_F(BigFile, AppendPastWhatAnOffsetAddressesIsRefused)
{
    const uint64_t length = 4 * kGiB - 200;
    const GreyPage one = {(uint32_t)(4 * kGiB - 400), 7, 5, 0, 40};
    const GreyPage added = {0, 64, 64, 0, 77}; /* 4 KiB of strip does not fit */
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "fltSave");
        TempFile file;
        if (!writeSparseFile(file.path, 'I', one.at, {one}, length))
            GTEST_SKIP() << "the file system holds no sparse 4 GiB file";
        const FilterResult result =
            stream ? appendByStream(file.path, added) : appendBySave(file.path, added);
        EXPECT_LT(result, 0);
        struct stat info;
        ASSERT_EQ(0, stat(file.path.c_str(), &info));
        if (!stream) {
            EXPECT_EQ(length, (uint64_t)info.st_size);
        }
        int pages = 0;
        EXPECT_EQ("", libtiffPixels(file.path, 1, one, &pages));
        EXPECT_EQ(1, pages);
    }
}

} // namespace
