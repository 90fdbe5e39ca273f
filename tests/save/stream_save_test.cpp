/* The streaming save: strips coded by libtiff, streamed into new files and
 * appended to "II" and "MM" files, decode in libtiff to the source's
 * samples; the request's checks; the stream's state between the calls;
 * every host write and seek failure of each call. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/save/save_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"
#include "vxtiff.h"

namespace
{

// Checks a save that takes already coded strip data in pieces and wraps it in a TIFF page.
// writeSource has libtiff code a page, rawStrip lifts the coded bytes out, and streamPage feeds
// them through fltStartSaveData, fltSaveData and fltStopSaveData; decodePage then reads the result
// for comparison with the source. The StreamSaveRequest carries the stream's state between those
// calls, so one request must serve the whole sequence. A failed start or a host failure sticks to
// the request and comes back from the later calls, while a refused piece does not.
struct Source {
    const char* name;
    int compression;
    int bits;        /* 1, 8 (palette) or 24 */
    int fillOrder;   /* 1 or 2 (fax) */
    int t4Options;   /* Group 3 */
    // writeSource sets this tag for palette and RGB pages as well, and takes PHOTOMETRIC_PALETTE
    // as the sign to write a colour map.
    int photometric; /* of bilevel pages */
};

// Tests pick rows by index: 2 is g3_2d, 5 is g4, 7 is bilevel_packbits_black_is_zero and 9 is
// palette_lzw. Add new rows at the end, or those tests silently switch to another source.
const Source kSources[] = {
    {"mh_white_is_zero", COMPRESSION_CCITTRLE, 1, 1, 0, PHOTOMETRIC_MINISWHITE},
    {"g3_1d", COMPRESSION_CCITTFAX3, 1, 1, 0, PHOTOMETRIC_MINISWHITE},
    {"g3_2d", COMPRESSION_CCITTFAX3, 1, 1, GROUP3OPT_2DENCODING, PHOTOMETRIC_MINISWHITE},
    {"g3_1d_lsb_first", COMPRESSION_CCITTFAX3, 1, 2, 0, PHOTOMETRIC_MINISWHITE},
    {"g3_2d_lsb_first", COMPRESSION_CCITTFAX3, 1, 2, GROUP3OPT_2DENCODING, PHOTOMETRIC_MINISWHITE},
    {"g4", COMPRESSION_CCITTFAX4, 1, 1, 0, PHOTOMETRIC_MINISWHITE},
    {"g4_lsb_first", COMPRESSION_CCITTFAX4, 1, 2, 0, PHOTOMETRIC_MINISWHITE},
    {"bilevel_packbits_black_is_zero", COMPRESSION_PACKBITS, 1, 1, 0, PHOTOMETRIC_MINISBLACK},
    {"bilevel_lzw", COMPRESSION_LZW, 1, 1, 0, PHOTOMETRIC_MINISWHITE},
    {"palette_lzw", COMPRESSION_LZW, 8, 1, 0, PHOTOMETRIC_PALETTE},
    {"palette_packbits", COMPRESSION_PACKBITS, 8, 1, 0, PHOTOMETRIC_PALETTE},
    {"rgb_lzw", COMPRESSION_LZW, 24, 1, 0, PHOTOMETRIC_RGB},
};

// Not a multiple of 8, so a bilevel row ends in a partly used byte: 61 bits take 8 bytes with 3
// pad bits.
const int kWidth = 61;
const int kHeight = 23;

/* Text-like rows: runs that differ from row to row. */
std::vector<uint8_t> sourceSamples(int bits)
{
    // Rounds up to whole bytes: 8 at 1 bit, 61 at 8 bits and 183 at 24 bits.
    const int rowBytes = (kWidth * bits + 7) / 8;
    std::vector<uint8_t> samples((size_t)rowBytes * kHeight);
    // At 1 bit every third byte is set, and the pattern moves as y grows: row 0 has 0xF0 in bytes
    // 0, 3 and 6, row 3 has 0x1E in bytes 2 and 5. At the other depths five equal bytes follow one
    // another and the start value rises by 7 a row, so row 1 begins with five 7s.
    for (int y = 0; y < kHeight; y++)
        for (int i = 0; i < rowBytes; i++)
            samples[(size_t)y * rowBytes + i] =
                bits == 1 ? (uint8_t)((i + y / 3) % 3 == 0 ? 0xF0 >> (y % 4) : 0)
                          : (uint8_t)((i / 5 + y * 7) % 251);
    // For 61 pixels the shift is 8 - 5 = 3 and the mask 0xF8. The formula needs a width that is
    // not a multiple of 8: at 64 the shift would be 8 and the mask 0, clearing real pixels.
    if (bits == 1) /* the last byte's pad bits stay clear */
        for (int y = 0; y < kHeight; y++)
            samples[(size_t)y * rowBytes + rowBytes - 1] &= (uint8_t)(0xFF << (8 - kWidth % 8));
    return samples;
}

/* 256 colours: red, green, blue each a 16-bit libtiff value. */
struct Palette {
    // libtiff takes the colour map as three separate arrays, one entry for each of the 256 values
    // of an 8-bit sample.
    uint16_t red[256], green[256], blue[256];
    uint8_t table[768]; /* as the stream takes it: red, green, blue per colour */
};

// Builds both forms from the same bytes, so the map libtiff writes and the one the stream writes
// can be compared. Red rises, green falls and blue wraps: colour 40 is 40, 215 and 280 - 256 = 24.
Palette makePalette()
{
    Palette p;
    for (int c = 0; c < 256; c++) {
        p.table[3 * c] = (uint8_t)c;
        p.table[3 * c + 1] = (uint8_t)(255 - c);
        p.table[3 * c + 2] = (uint8_t)(c * 7);
        // The byte goes into the high half and the low half stays 0, so 40 becomes 0x2800. The
        // streamed page must widen its table the same way, because expectSameAsSource compares the
        // red values exactly.
        p.red[c] = (uint16_t)(p.table[3 * c] << 8);
        p.green[c] = (uint16_t)(p.table[3 * c + 1] << 8);
        p.blue[c] = (uint16_t)(p.table[3 * c + 2] << 8);
    }
    return p;
}

/* A one-strip page coded by libtiff. */
bool writeSource(const Source& s, const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    // A 24-bit pixel is three samples of 8 bits, while bilevel and palette pixels are one sample.
    const int spp = s.bits == 24 ? 3 : 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits == 1 ? 1 : 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    // Must come before the Group 3 options below: libtiff knows that tag only once the codec is
    // chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    // All rows go into one strip, because the stream saves one strip and rawStrip reads strip 0
    // only.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    if (s.fillOrder == 2)
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    if (s.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, s.t4Options);
    Palette p = makePalette();
    // libtiff takes the length of the arrays from BitsPerSample, which therefore has to be set
    // already.
    if (s.photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(tif, TIFFTAG_COLORMAP, p.red, p.green, p.blue);
    std::vector<uint8_t> samples = sourceSamples(s.bits);
    const bool ok = TIFFWriteEncodedStrip(tif, 0, samples.data(), (tmsize_t)samples.size()) >= 0;
    // Closing also writes the directory, so the file is complete only after this call.
    TIFFClose(tif);
    return ok;
}

// Returns the first page's strip as it is stored, neither decoded nor bit-reversed. An empty
// vector stands for a failure: the file does not open, has no byte counts, or gives fewer bytes
// than they promise.
std::vector<uint8_t> rawStrip(const std::string& path)
{
    std::vector<uint8_t> raw;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return raw;
    // libtiff hands out a pointer into its own memory, usable only until TIFFClose.
    uint64_t* counts = nullptr;
    if (TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        raw.resize((size_t)counts[0]);
        if (TIFFReadRawStrip(tif, 0, raw.data(), (tmsize_t)raw.size()) != (tmsize_t)raw.size())
            raw.clear();
    }
    TIFFClose(tif);
    return raw;
}

/* What libtiff makes of one page: its strip decoded, the tags that decide
 * the meaning of the samples. */
struct DecodedPage {
    bool ok = false;
    std::vector<uint8_t> samples;
    // decodePage leaves this empty; callers that compare coded bytes fill it from rawStrip.
    std::vector<uint8_t> raw;
    // A photometric of -1 means the tag was not read. The 1s are the values TIFF assumes when a
    // tag is absent.
    int photometric = -1, fillOrder = 1, predictor = 1, orientation = 1;
    uint32_t t4Options = 0;
    // The red third of the colour map, empty for a page without one.
    std::vector<uint16_t> red;
    // Stays 0 when the file cannot be opened, which the fault test uses to show that a new file
    // holds no page.
    int directories = 0;
};

// Here page counts from 0. ok stays false if the file does not open, the page is missing, it has
// more or less than one strip, or the strip decodes short.
DecodedPage decodePage(const std::string& path, int page)
{
    DecodedPage d;
    // These handlers are global to the process and are not restored. They are silenced because the
    // fault test also decodes files that deliberately hold no page.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return d;
    // Counted before the page is selected, so the number is valid even if the page asked for does
    // not exist.
    d.directories = TIFFNumberOfDirectories(tif);
    if (TIFFSetDirectory(tif, (tdir_t)page) && TIFFNumberOfStrips(tif) == 1) {
        uint16_t v16 = 0;
        uint32_t v32 = 0;
        if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &v16))
            d.photometric = v16;
        if (TIFFGetField(tif, TIFFTAG_FILLORDER, &v16))
            d.fillOrder = v16;
        if (TIFFGetField(tif, TIFFTAG_PREDICTOR, &v16))
            d.predictor = v16;
        if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &v16))
            d.orientation = v16;
        if (TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &v32))
            d.t4Options = v32;
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        // Copied out because the arrays belong to the open TIFF. Reading 256 entries relies on a
        // map belonging to an 8-bit page.
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
            d.red.assign(r, r + 256);
        d.samples.resize((size_t)TIFFStripSize(tif));
        const tmsize_t n =
            TIFFReadEncodedStrip(tif, 0, d.samples.data(), (tmsize_t)d.samples.size());
        d.ok = n == (tmsize_t)d.samples.size();
    }
    TIFFClose(tif);
    return d;
}

// All pointers null and all lengths 0; a test that wants a comment fills in its entry afterwards.
CommentTable noComments()
{
    CommentTable c;
    memset(&c, 0, sizeof c);
    return c;
}

/* A request for the source's page; the table outlives the request. */
StreamSaveRequest requestFor(const Source& s, const std::string& path, CommentTable* comments,
                             const uint8_t* colors)
{
    // Zeroing the request also leaves append at 0, so a test has to ask for an append itself.
    StreamSaveRequest r;
    memset(&r, 0, sizeof r);
    // Only the pointer is stored, so the caller's string must live as long as the request and must
    // not be changed meanwhile.
    r.fileName = path.c_str();
    r.compression = s.compression;
    r.width = kWidth;
    r.height = kHeight;
    r.bitsPerPixel = s.bits;
    // 24-bit pages go without a table. colorCount stays 256 at every depth, so bilevel pages offer
    // more colours than the 2 they need.
    r.colorTable = s.bits <= 8 ? colors : nullptr;
    r.colorCount = 256;
    // The coded bytes reach the stream as stored, so the request has to say which bit comes first;
    // otherwise a reader would decode them in the wrong order.
    if (s.fillOrder == 2)
        r.options.optionFlags |= SAVE_FILL_LSB_FIRST;
    if (s.t4Options & GROUP3OPT_2DENCODING)
        r.options.optionFlags |= STREAM_G3_2D;
    r.comments = comments;
    r.xResolution = r.yResolution = 200;
    // Start must replace this value: tests expect a handle of 0 or more while the stream is open
    // and -1 after a refusal.
    r.fileHandle = 77; /* whatever the host left there */
    return r;
}

/* Start, the data in three pieces (the last ones short), stop. */
FilterResult streamPage(StreamSaveRequest* r, const std::vector<uint8_t>& data)
{
    // A failed start is returned at once, without a stop.
    FilterResult result = fltStartSaveData(r);
    if (result != FLT_OK)
        return result;
    // 800 bytes are cut at 400 and 700 into pieces of 400, 300 and 100. Two bytes give pieces of
    // 1, 1 and 0, so an empty piece must be accepted too.
    const size_t cuts[] = {0, data.size() / 2, data.size() - data.size() / 8, data.size()};
    for (int i = 0; i < 3; i++) {
        r->data = data.data() + cuts[i];
        r->dataLength = (int32_t)(cuts[i + 1] - cuts[i]);
        const FilterResult piece = fltSaveData(r);
        if (piece != FLT_OK) {
            // Ends the stream although a piece failed; the piece's code is returned, not the
            // stop's.
            fltStopSaveData(r);
            return piece;
        }
    }
    return fltStopSaveData(r);
}

/* The colours a bilevel source's polarity asks for: colour 0 white for
 * WhiteIsZero, black for BlackIsZero. */
void bilevelColors(const Source& s, uint8_t* colors)
{
    // Callers pass a full 768-byte table, although a bilevel page uses only the first 6 bytes.
    memset(colors, 0, 768);
    memset(s.photometric == PHOTOMETRIC_MINISWHITE ? colors : colors + 3, 255, 3);
}

void expectSameAsSource(const DecodedPage& source, const DecodedPage& copy)
{
    // In a helper, a failed ASSERT returns from the helper alone and the calling test carries on.
    ASSERT_TRUE(copy.ok);
    // The coded bytes must arrive unchanged: the stream stores them and does not recode.
    EXPECT_EQ(copy.raw, source.raw);
    EXPECT_EQ(copy.samples, source.samples);
    EXPECT_EQ(copy.photometric, source.photometric);
    EXPECT_EQ(copy.fillOrder, source.fillOrder);
    EXPECT_EQ(copy.t4Options & GROUP3OPT_2DENCODING, source.t4Options & GROUP3OPT_2DENCODING);
    EXPECT_EQ(copy.red, source.red);
    // The source strips are coded without a predictor, so a tag claiming one would make a reader
    // undo differences that are not there.
    EXPECT_EQ(copy.predictor, 1);
    EXPECT_EQ(copy.orientation, 1);
}

TEST(StreamSave, StripsCodedByLibtiffDecodeToTheSourceSamples)
{
    ScopedFaultReset faults;
    const Palette palette = makePalette();
    for (const Source& s : kSources) {
        SCOPED_TRACE(s.name);
        TempFile source, copy;
        ASSERT_TRUE(writeSource(s, source.path));
        DecodedPage expected = decodePage(source.path, 0);
        ASSERT_TRUE(expected.ok);
        expected.raw = rawStrip(source.path);
        // Without this check an empty strip would make the comparison below pass on nothing.
        ASSERT_FALSE(expected.raw.empty());

        uint8_t colors[768];
        // The 24-bit row gets the palette as well, but requestFor does not pass it on.
        if (s.bits == 1)
            bilevelColors(s, colors);
        else
            memcpy(colors, palette.table, sizeof colors);
        CommentTable comments = noComments();
        StreamSaveRequest r = requestFor(s, copy.path, &comments, colors);
        // Taken once the source, the table and the request exist, so only the stream's own use of
        // the host counts.
        const HostSnapshot snapshot = takeHostSnapshot();
        ASSERT_EQ(streamPage(&r, expected.raw), FLT_OK);
        EXPECT_TRUE(hostUnchangedSince(snapshot));
        EXPECT_EQ(r.fileHandle, -1);
        // Counts strip data only, not the header, the IFD or the values stored with it.
        EXPECT_EQ(r.bytesWritten, (int32_t)expected.raw.size());

        DecodedPage got = decodePage(copy.path, 0);
        got.raw = rawStrip(copy.path);
        expectSameAsSource(expected, got);
        EXPECT_EQ(got.directories, 1);
        EXPECT_EQ(tiffToolComplaints(copy.path), "");
    }
}

TEST(StreamSave, AppendedPageIsLastAndOldPagesStayByteIdentical)
{
    ScopedFaultReset faults;
    const Source& s = kSources[2]; /* Group 3 2D */
    TempFile source;
    ASSERT_TRUE(writeSource(s, source.path));
    DecodedPage expected = decodePage(source.path, 0);
    expected.raw = rawStrip(source.path);
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        TempFile file;
        ASSERT_TRUE(writeLibtiffPages(file.path, bigEndian, 2, COMPRESSION_LZW));
        const std::vector<uint8_t> before = readFileBytes(file.path);
        // Decoded before the append, since the file is modified in place and these are the
        // reference for its old pages.
        const DecodedPage oldFirst = decodePage(file.path, 0), oldSecond = decodePage(file.path, 1);

        uint8_t colors[768];
        bilevelColors(s, colors);
        CommentTable comments = noComments();
        const char description[] = "streamed";
        comments.data[COMMENT_DESCRIPTION] = description;
        // The length includes the terminating NUL: 9 for "streamed".
        comments.length[COMMENT_DESCRIPTION] = sizeof description;
        StreamSaveRequest r = requestFor(s, file.path, &comments, colors);
        r.append = 1;
        const HostSnapshot snapshot = takeHostSnapshot();
        ASSERT_EQ(streamPage(&r, expected.raw), FLT_OK);
        EXPECT_TRUE(hostUnchangedSince(snapshot));
        // The new IFD lies at or behind the old end, so it overwrites nothing.
        EXPECT_GE(r.ifdPosition, (int32_t)before.size());

        const std::vector<uint8_t> after = readFileBytes(file.path);
        // Guards the loop below, which reads after up to the old length.
        ASSERT_GT(after.size(), before.size());
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); i++)
            changed += before[i] != after[i];
        EXPECT_LE(changed, 4u); /* the old last IFD's link only */
        EXPECT_EQ(after[0], bigEndian ? 'M' : 'I');

        // Index 2 is the third page, behind the two that were there.
        DecodedPage got = decodePage(file.path, 2);
        got.raw = rawStrip(file.path); /* first page: unchanged */
        EXPECT_EQ(got.directories, 3);
        EXPECT_EQ(decodePage(file.path, 0).samples, oldFirst.samples);
        EXPECT_EQ(decodePage(file.path, 1).samples, oldSecond.samples);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.samples, expected.samples);
        EXPECT_EQ(got.t4Options, (uint32_t)GROUP3OPT_2DENCODING);
        EXPECT_EQ(tiffToolComplaints(file.path), "");
    }
}

/* The stream's state between the calls. */
TEST(StreamSave, PiecesCountsAndTheCallsAroundAStream)
{
    ScopedFaultReset faults;
    const Source& s = kSources[5]; /* Group 4 */
    uint8_t colors[768];
    bilevelColors(s, colors);
    CommentTable comments = noComments();
    // Not meaningful Group 4 data. This test looks at counts, offsets and return codes and never
    // decodes the strip.
    const std::vector<uint8_t> junk(157, 0x5A);

    /* 100, 50 and 7 bytes: one strip of 157 right behind the IFD. */
    TempFile file;
    StreamSaveRequest r = requestFor(s, file.path, &comments, colors);
    ASSERT_EQ(fltStartSaveData(&r), FLT_OK);
    EXPECT_EQ(r.ifdPosition, 0);
    EXPECT_GE(r.fileHandle, 0);
    for (int length : {100, 50, 7}) {
        r.data = junk.data();
        r.dataLength = length;
        ASSERT_EQ(fltSaveData(&r), FLT_OK);
    }
    // The running total over the pieces, 100 + 50 + 7, already up to date before the stop.
    EXPECT_EQ(r.bytesWritten, 157);
    ASSERT_EQ(fltStopSaveData(&r), FLT_OK);
    EXPECT_EQ(fltStopSaveData(&r), FLT_OK); /* a second stop does nothing */
    // The stream is over after a stop, so more data is an error even though both stops returned
    // FLT_OK.
    EXPECT_EQ(fltSaveData(&r), FLT_WRITE_FAILED);
    TIFF* tif = TIFFOpen(file.path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint64_t* counts = nullptr;
    uint64_t* offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    EXPECT_EQ(counts[0], 157u);
    // The strip ends exactly at the end of the file, so the IFD and its values must come before
    // it.
    EXPECT_EQ(offsets[0] + 157, readFileBytes(file.path).size());
    TIFFClose(tif);

    /* Start and stop without data: a page whose strip is empty. */
    TempFile empty;
    // Rebuilding the request wipes the ended stream's state; the same variable can then start a
    // new one.
    r = requestFor(s, empty.path, &comments, colors);
    ASSERT_EQ(fltStartSaveData(&r), FLT_OK);
    ASSERT_EQ(fltStopSaveData(&r), FLT_OK);
    tif = TIFFOpen(empty.path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
    EXPECT_EQ(counts[0], 0u);
    TIFFClose(tif);

    /* A piece that cannot be read is refused and the stream goes on. */
    TempFile refused;
    r = requestFor(s, refused.path, &comments, colors);
    ASSERT_EQ(fltStartSaveData(&r), FLT_OK);
    // A null pointer with a length above 0 is refused, and so is a negative length with a valid
    // pointer below.
    r.data = nullptr;
    r.dataLength = 5;
    EXPECT_EQ(fltSaveData(&r), FLT_BAD_REQUEST);
    r.data = junk.data();
    r.dataLength = -1;
    EXPECT_EQ(fltSaveData(&r), FLT_BAD_REQUEST);
    r.dataLength = 9;
    EXPECT_EQ(fltSaveData(&r), FLT_OK);
    EXPECT_EQ(fltStopSaveData(&r), FLT_OK);
    // Only the accepted piece counts; the two refused ones added nothing.
    EXPECT_EQ(r.bytesWritten, 9);

    /* A stop after a failed start returns that failure. */
    const std::string missingDir = "/nonexistent-dir/x.tif";
    r = requestFor(s, missingDir, &comments, colors);
    EXPECT_EQ(fltStartSaveData(&r), FLT_CREATE_FAILED);
    EXPECT_EQ(r.fileHandle, -1);
    // Start's code is kept in the request, so later calls report the original cause rather than an
    // error of their own.
    EXPECT_EQ(fltSaveData(&r), FLT_CREATE_FAILED);
    EXPECT_EQ(fltStopSaveData(&r), FLT_CREATE_FAILED);
}

/* Two IFDs laid over one another: the first (at 255, no entries) links to
 * the second at 256, whose next-IFD field (258, value 1: the chain's end)
 * shares three bytes with the first one's link.  Linking a page there
 * would cut the first IFD's link: the append is refused, the file kept. */
TEST(StreamSave, AppendToOverlappingIfdsIsRefusedAndTheFileKept)
{
    ScopedFaultReset faults;
    std::vector<uint8_t> bytes(343, 0);
    const uint8_t header[8] = {'I', 'I', 42, 0, 255, 0, 0, 0};
    memcpy(bytes.data(), header, sizeof header);
    // This one byte serves both IFDs. The first one's link is bytes 257 to 260, 00 01 00 00, which
    // is 256; the second one's is bytes 258 to 261, 01 00 00 00, which is 1.
    bytes[258] = 1;
    TempFile file;
    ASSERT_TRUE(file.write(bytes));
    const Source& s = kSources[5];
    uint8_t colors[768];
    bilevelColors(s, colors);
    CommentTable comments = noComments();
    StreamSaveRequest r = requestFor(s, file.path, &comments, colors);
    r.append = 1;
    const HostSnapshot snapshot = takeHostSnapshot();
    // The refusal has to come from start, before a byte is written.
    EXPECT_EQ(fltStartSaveData(&r), FLT_INVALID_FILE);
    EXPECT_EQ(fltStopSaveData(&r), FLT_INVALID_FILE);
    EXPECT_TRUE(hostUnchangedSince(snapshot));
    EXPECT_EQ(readFileBytes(file.path), bytes);
}

// One way to spoil a valid request, with the code that start and both later calls must return.
struct BadRequest {
    const char* name;
    void (*change)(StreamSaveRequest*);
    FilterResult expected;
};

// Each change is applied to a fresh palette_lzw request: 8 bits, 256 colours, LZW. A row therefore
// needs to set only what makes it bad, and mh_at_8_bits changes just the compression. The 1-bit
// row also sets bitsPerPixel, since one colour is too few even there. width_huge has a valid sign,
// but its row size in bits does not fit 32 bits.
const BadRequest kBadRequests[] = {
    {"compression_none", [](StreamSaveRequest* r) { r->compression = 1; },
     FLT_BAD_STREAM_COMPRESSION},
    {"compression_deflate", [](StreamSaveRequest* r) { r->compression = 8; },
     FLT_BAD_STREAM_COMPRESSION},
    {"bits_0", [](StreamSaveRequest* r) { r->bitsPerPixel = 0; }, FLT_BAD_REQUEST},
    {"bits_12", [](StreamSaveRequest* r) { r->bitsPerPixel = 12; }, FLT_BAD_REQUEST},
    {"bits_48", [](StreamSaveRequest* r) { r->bitsPerPixel = 48; }, FLT_BAD_REQUEST},
    {"bits_negative", [](StreamSaveRequest* r) { r->bitsPerPixel = -8; }, FLT_BAD_REQUEST},
    {"width_0", [](StreamSaveRequest* r) { r->width = 0; }, FLT_BAD_REQUEST},
    {"height_negative", [](StreamSaveRequest* r) { r->height = -3; }, FLT_BAD_REQUEST},
    {"width_huge", [](StreamSaveRequest* r) { r->width = 0x7FFFFFFF; }, FLT_BAD_REQUEST},
    {"no_color_table", [](StreamSaveRequest* r) { r->colorTable = nullptr; }, FLT_BAD_REQUEST},
    {"255_colors_at_8_bits", [](StreamSaveRequest* r) { r->colorCount = 255; }, FLT_BAD_REQUEST},
    {"1_color_at_1_bit",
     [](StreamSaveRequest* r) {
         r->bitsPerPixel = 1;
         r->colorCount = 1;
     },
     FLT_BAD_REQUEST},
    {"mh_at_8_bits", [](StreamSaveRequest* r) { r->compression = 2; }, FLT_BAD_REQUEST},
    {"g3_at_8_bits", [](StreamSaveRequest* r) { r->compression = 3; }, FLT_BAD_REQUEST},
    {"g4_at_24_bits",
     [](StreamSaveRequest* r) {
         r->compression = 4;
         r->bitsPerPixel = 24;
     },
     FLT_BAD_REQUEST},
    {"no_comments", [](StreamSaveRequest* r) { r->comments = nullptr; }, FLT_BAD_REQUEST},
    {"no_file_name", [](StreamSaveRequest* r) { r->fileName = nullptr; }, FLT_NO_FILE_NAME},
};

TEST(StreamSave, RequestsRefusedBeforeTheFileIsOpened)
{
    ScopedFaultReset faults;
    const Palette palette = makePalette();
    CommentTable comments = noComments();
    for (const BadRequest& bad : kBadRequests) {
        SCOPED_TRACE(bad.name);
        // Declared outside the block so that the name outlives the TempFile; the request points
        // into this string.
        std::string path;
        {
            TempFile unused;
            path = unused.path; /* removed again: the call must not create it */
        }
        StreamSaveRequest r = requestFor(kSources[9], path, &comments, palette.table);
        bad.change(&r);
        const HostSnapshot snapshot = takeHostSnapshot();
        EXPECT_EQ(fltStartSaveData(&r), bad.expected);
        // Even a request refused at once must lose the leftover handle value, or a later call
        // could take it for an open file.
        EXPECT_EQ(r.fileHandle, -1);
        EXPECT_EQ(fltSaveData(&r), bad.expected);
        EXPECT_EQ(fltStopSaveData(&r), bad.expected);
        EXPECT_TRUE(hostUnchangedSince(snapshot));
        EXPECT_TRUE(readFileBytes(path).empty());
        // Cleans up in case the call did create the file after all.
        remove(path.c_str());
    }
    /* 256 colours at 8 bits and 2 at 1 bit are enough. */
    TempFile file;
    StreamSaveRequest r = requestFor(kSources[9], file.path, &comments, palette.table);
    EXPECT_EQ(streamPage(&r, {0x80, 0}), FLT_OK);
    // append is 0 again, so this save starts the same file afresh instead of adding a second page.
    r = requestFor(kSources[7], file.path, &comments, palette.table);
    r.colorCount = 2;
    EXPECT_EQ(streamPage(&r, {0x80, 0}), FLT_OK);
}

/* Every host write, seek, read and allocation failure in each of the three
 * calls: the call that meets it fails (writes and seeks with their own
 * code), the calls after it return the same, nothing is left open or
 * allocated, and an appended-to file keeps its pages and chain as they
 * were (its bytes up to the old end unchanged). */
TEST(StreamSave, EveryHostFailureEndsTheStreamAndLosesNothing)
{
    ScopedFaultReset faults;
    const Source& s = kSources[9]; /* palette LZW */
    TempFile source;
    ASSERT_TRUE(writeSource(s, source.path));
    const std::vector<uint8_t> raw = rawStrip(source.path);
    const Palette palette = makePalette();
    CommentTable comments = noComments();
    // One kind of host failure, with the arguments for hostInjectFault and the code the failing
    // call should return.
    struct Kind {
        const char* name;
        int32_t fault;
        // 1 in the two short-transfer rows and 0 in the others.
        int32_t shortBy;
        FilterResult code;
        bool exact; /* else: the code of the walk or reader that met it, any negative */
    } kinds[] = {{"write", HOST_FAULT_WRITE, 0, FLT_WRITE_FAILED, true},
                 {"short_write", HOST_FAULT_WRITE, 1, FLT_WRITE_FAILED, true},
                 {"seek", HOST_FAULT_SEEK, 0, FLT_SEEK_FAILED, true},
                 {"read", HOST_FAULT_READ, 0, FLT_READ_FAILED, false},
                 {"short_read", HOST_FAULT_READ, 1, FLT_READ_FAILED, false},
                 {"alloc", HOST_FAULT_ALLOC, 0, FLT_NO_MEMORY, false}};
    int runs = 0;
    // For each kind of failure and each of the three calls, nth moves the fault one host operation
    // further until the call succeeds because it has fewer than nth of them. New operations in the
    // save are thus covered without changing the test.
    for (const bool append : {false, true})
        for (const Kind& kind : kinds)
            for (int call = 0; call < 3; call++)
                for (int nth = 1;; nth++) {
                    SCOPED_TRACE(std::string(append ? "append " : "new ") + kind.name +
                                 " in call " + std::to_string(call) + " #" + std::to_string(nth));
                    TempFile file;
                    if (append) {
                        // Faults in the data call run on an "MM" file, those in start and stop on
                        // an "II" file.
                        ASSERT_TRUE(writeLibtiffPages(file.path, call == 1, 2, COMPRESSION_NONE));
                    }
                    const std::vector<uint8_t> before = readFileBytes(file.path);
                    StreamSaveRequest r = requestFor(s, file.path, &comments, palette.table);
                    r.append = append;
                    const HostSnapshot snapshot = takeHostSnapshot();
                    FilterResult results[3];
                    const size_t half = raw.size() / 2;
                    for (int c = 0; c < 3; c++) {
                        // Armed just before the chosen call, so nth counts that call's operations
                        // only.
                        if (c == call) {
                            hostInjectFault(kind.fault, nth, kind.shortBy);
                            ++runs;
                        }
                        if (c == 0) {
                            results[c] = fltStartSaveData(&r);
                        } else if (c == 1) {
                            r.data = raw.data();
                            r.dataLength = (int32_t)half;
                            // Both halves are sent under the same fault, so nth runs on from the
                            // first piece into the second. The second is sent even if the first
                            // failed, and the first failure is the one recorded.
                            results[c] = fltSaveData(&r);
                            r.data = raw.data() + half;
                            r.dataLength = (int32_t)(raw.size() - half);
                            const FilterResult second = fltSaveData(&r);
                            if (results[c] == FLT_OK)
                                results[c] = second;
                        } else {
                            results[c] = fltStopSaveData(&r);
                        }
                        // Cleared after each call: errors from the calls that follow must come
                        // from the stream's remembered state, not from another injected fault.
                        hostClearFaults();
                    }
                    // Checked on every pass, so a failed stream too must have released its file
                    // and memory.
                    EXPECT_TRUE(hostUnchangedSince(snapshot));
                    EXPECT_EQ(r.fileHandle, -1);
                    const bool failed = results[call] != FLT_OK;
                    if (!failed) {
                        /* The fault was never reached: every call succeeded. */
                        EXPECT_EQ(results[0], FLT_OK);
                        EXPECT_EQ(results[1], FLT_OK);
                        EXPECT_EQ(results[2], FLT_OK);
                        EXPECT_EQ(decodePage(file.path, append ? 2 : 0).samples,
                                  decodePage(source.path, 0).samples);
                        // Ends the nth loop; a higher nth would not be reached either.
                        break;
                    }
                    // Seek failures are held to FLT_SEEK_FAILED in the data call only; in start
                    // and stop any negative code will do.
                    if (!kind.exact || (kind.fault == HOST_FAULT_SEEK && call != 1))
                        /* A seek of a walk over the file: the walk's code. */
                        EXPECT_LT(results[call], 0);
                    else
                        EXPECT_EQ(results[call], kind.code);
                    // The first failure wins: later calls repeat it and do not report success or a
                    // new code.
                    for (int c = call + 1; c < 3; c++)
                        EXPECT_EQ(results[c], results[call]);
                    const std::vector<uint8_t> after = readFileBytes(file.path);
                    if (append) {
                        ASSERT_GE(after.size(), before.size());
                        // Stricter than for a successful append, where the link may change: after
                        // a failure even those 4 bytes must be as before, or the chain would lead
                        // to an unfinished page.
                        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
                        EXPECT_EQ(decodePage(file.path, 0).directories, 2);
                    } else {
                        /* The new file names no page. */
                        EXPECT_EQ(decodePage(file.path, 0).directories, 0);
                    }
                    // Stops the otherwise unbounded loop if a call keeps failing whatever nth is.
                    ASSERT_LT(nth, 50);
                }
    // Counts every armed fault, including the last pass of each loop, where it is not reached.
    printf("stream fault table: %d runs\n", runs);
}

} // namespace
