/*
 * Builds the writing jobs: whole-bitmap saves at each row of a table of format codes and depths,
 * and streams of strips that libtiff has coded beforehand. A run copies a base file if it appends,
 * makes its calls, then reads the file back, so that its Outcome holds both the results and the
 * written bytes. The jobs share tables, bases, strips and one set of page metadata by pointer;
 * these must be complete before the threads start and stay in place until the last job ends. What
 * a run changes, such as its bitmaps or its stream request, belongs to that run.
 */
#include "tests/threads/save_jobs.h"

#include <string.h>
#include <tiffio.h>

#include <algorithm>
#include <memory>

#include "tests/save/save_fixtures.h"
#include "tests/support/temp_file.h"

namespace
{

/* Odd sizes: row padding, a short last strip, a lone last YCbCr pixel. */
const int kWidth = 37, kHeight = 23;
/* Pages of up to 150 KB, whose coded strips pass the encoders' output
 * buffers several times over; a fax page's width. */
const int kLargeWidth = 1728, kLargeHeight = 29;
const int kStampWidth = 12, kStampHeight = 8;

// The colour order is part of the depth because bits alone do not settle the layout: 16 bits is
// either grey or 555 colour, and 24 bits comes in both byte orders. The name ends up in the job's
// name.
struct Depth {
    const char* name;
    int bits;
    int colorOrder;
};

const Depth kEveryDepth[] = {
    {"1", 1, PIXEL_BGR},         {"2", 2, PIXEL_BGR},      {"3", 3, PIXEL_BGR},
    {"4", 4, PIXEL_BGR},         {"5", 5, PIXEL_BGR},      {"6", 6, PIXEL_BGR},
    {"7", 7, PIXEL_BGR},         {"8", 8, PIXEL_BGR},      {"16grey", 16, PIXEL_GRAY},
    {"16rgb555", 16, PIXEL_BGR}, {"24bgr", 24, PIXEL_BGR}, {"24rgb", 24, PIXEL_RGB},
    {"32", 32, PIXEL_RGB},
};
const Depth kBilevel[] = {{"1", 1, PIXEL_BGR}};
const Depth kColour[] = {{"24bgr", 24, PIXEL_BGR}, {"24rgb", 24, PIXEL_RGB}, {"32", 32, PIXEL_RGB}};
const Depth kTrueColour[] = {{"24bgr", 24, PIXEL_BGR}, {"24rgb", 24, PIXEL_RGB}};
const Depth kLargeDepths[] = {{"1", 1, PIXEL_BGR}, {"8", 8, PIXEL_BGR}, {"24bgr", 24, PIXEL_BGR}};

// One row gives two jobs per depth, one into a new file and one appending: "none" with its 13
// depths makes 26. Rows that leave out the size get the small odd one.
struct CodeDepths {
    const char* name;
    int code;
    uint32_t optionFlags;
    const Depth* depths;
    size_t depthCount;
    bool stamp; /* EXIF codes: a second bitmap for page 2 */
    int width = kWidth, height = kHeight;
};

// Expands to two initialisers, the pointer and the element count. It needs a real array: given a
// pointer, sizeof would yield a wrong count.
#define DEPTHS(list) list, sizeof list / sizeof list[0]
/* Every format code at the depths it takes. */
const CodeDepths kCodes[] = {
    {"none", FMT_TIFF, 0, DEPTHS(kEveryDepth), false},
    {"lzw", FMT_TIFF_LZW, 0, DEPTHS(kEveryDepth), false},
    {"packbits", FMT_TIFF_PACKBITS, 0, DEPTHS(kEveryDepth), false},
    {"mh", FMT_TIFF_CCITT, 0, DEPTHS(kBilevel), false},
    {"g3", FMT_TIFF_G3_1D, 0, DEPTHS(kBilevel), false},
    {"g3-lsb", FMT_TIFF_G3_1D, SAVE_FILL_LSB_FIRST, DEPTHS(kBilevel), false},
    {"g3-2d", FMT_TIFF_G3_2D, 0, DEPTHS(kBilevel), false},
    {"g3-2d-lsb", FMT_TIFF_G3_2D, SAVE_FILL_LSB_FIRST, DEPTHS(kBilevel), false},
    {"g4", FMT_TIFF_G4, 0, DEPTHS(kBilevel), false},
    {"g4-lsb", FMT_TIFF_G4, SAVE_FILL_LSB_FIRST, DEPTHS(kBilevel), false},
    {"cmyk", FMT_TIFF_CMYK, 0, DEPTHS(kColour), false},
    {"cmyk-lzw", FMT_TIFF_LZW_CMYK, 0, DEPTHS(kColour), false},
    {"cmyk-packbits", FMT_TIFF_PACKBITS_CMYK, 0, DEPTHS(kColour), false},
    {"ycc", FMT_TIFF_YCC, 0, DEPTHS(kTrueColour), false},
    {"ycc-lzw", FMT_TIFF_LZW_YCC, 0, DEPTHS(kTrueColour), false},
    {"ycc-packbits", FMT_TIFF_PACKBITS_YCC, 0, DEPTHS(kTrueColour), false},
    {"exif", FMT_EXIF, 0, DEPTHS(kEveryDepth), true},
    {"exif-no-stamp", FMT_EXIF, 0, DEPTHS(kBilevel), false},
    {"exif-ycc", FMT_EXIF_YCC, 0, DEPTHS(kTrueColour), true},
    {"exif-ycc-stamp-ycc", FMT_EXIF_YCC, SAVE_STAMP_YCBCR, DEPTHS(kTrueColour), true},
    {"large-none", FMT_TIFF, 0, DEPTHS(kLargeDepths), false, kLargeWidth, kLargeHeight},
    {"large-lzw", FMT_TIFF_LZW, 0, DEPTHS(kLargeDepths), false, kLargeWidth, kLargeHeight},
    {"large-packbits", FMT_TIFF_PACKBITS, 0, DEPTHS(kLargeDepths), false, kLargeWidth,
     kLargeHeight},
    {"large-mh", FMT_TIFF_CCITT, 0, DEPTHS(kBilevel), false, kLargeWidth, kLargeHeight},
    {"large-g3-2d", FMT_TIFF_G3_2D, 0, DEPTHS(kBilevel), false, kLargeWidth, kLargeHeight},
    {"large-g4", FMT_TIFF_G4, 0, DEPTHS(kBilevel), false, kLargeWidth, kLargeHeight},
    {"large-ycc-lzw", FMT_TIFF_LZW_YCC, 0, DEPTHS(kTrueColour), false, kLargeWidth, kLargeHeight},
};
#undef DEPTHS

// The append targets differ in more than the base's byte order: runSave also asks for the append
// in a different way for each.
enum Target { NEW_FILE, APPEND_LITTLE, APPEND_BIG };

/* ---- what every page carries: comments, EXIF and GPS fields, private tags ---- */

void put(CommentTable* table, std::vector<std::vector<uint8_t>>* store, uint32_t slot,
         std::vector<uint8_t> bytes)
{
    // The table keeps a bare pointer into the stored vector, so the store must live as long as the
    // table and a stored value must not be resized afterwards.
    store->push_back(std::move(bytes));
    table->data[slot] = store->back().data();
    table->length[slot] = (uint32_t)store->back().size();
}

// The terminating zero counts as part of the value: "A. Thread" has 9 characters and is stored as
// 10 bytes, the size the query test looks for.
std::vector<uint8_t> text(const char* s)
{
    return std::vector<uint8_t>(s, s + strlen(s) + 1);
}

// Each value becomes four bytes, low byte first, whatever the machine's own order. A numerator and
// denominator pair takes 8 bytes: {1, 250} gives 01 00 00 00 FA 00 00 00, and the three pairs of
// the latitude give 24.
std::vector<uint8_t> rationals(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; i++)
            out.push_back((uint8_t)(v >> (8 * i)));
    return out;
}

// The comment table and the tag chain point into this same object. A copy would still point at the
// original's members, so it is handed round by reference only.
struct PageMetadata {
    CommentTable comments{};
    std::vector<std::vector<uint8_t>> store;
    uint32_t longs[3] = {7, 70000, 0xFFFFFFFFu};
    double real = 2.5;
    TagRecord tags[3]{};

    PageMetadata()
    {
        store.reserve(32); /* the table points into the stored values */
        put(&comments, &store, COMMENT_ARTIST, text("A. Thread"));
        put(&comments, &store, COMMENT_DATE_TIME, text("2026:12:24 23:30:00"));
        put(&comments, &store, COMMENT_DESCRIPTION, text("sixteen at once"));
        put(&comments, &store, COMMENT_SOFTWARE, text("vxtiff thread suite"));
        put(&comments, &store, 22, text("2026:12:24 10:11:12")); /* DateTimeOriginal */
        put(&comments, &store, 30, {5, 0});                      /* MeteringMode */
        put(&comments, &store, 34, rationals({1, 250}));         /* ExposureTime */
        put(&comments, &store, 37, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'}); /* UserComment */
        put(&comments, &store, 41, {2, 2, 0, 0});                                 /* GPSVersionID */
        put(&comments, &store, 42, text("N"));                            /* GPSLatitudeRef */
        put(&comments, &store, 43, rationals({59, 1, 56, 1, 1234, 100})); /* GPSLatitude */
        put(&comments, &store, 47, rationals({1200, 10}));                /* GPSAltitude */
        // Static, since the tag record keeps the pointer after the constructor has returned. Its
        // sizeof counts the closing zero, 8 in all.
        static const char kName[] = "private";
        // The records form a linked list that ends at the null in the last one. Types 4, 2 and 12
        // are TIFF's LONG, ASCII and DOUBLE, so the tag job reads the first back as "4x3" and the
        // last as "12x1".
        tags[0] = TagRecord{65000, 4, 3, longs, &tags[1]};
        tags[1] = TagRecord{65001, 2, sizeof kName, kName, &tags[2]};
        tags[2] = TagRecord{65002, 12, 1, &real, nullptr};
    }
};

/* Made once, then only read: every save shares it. */
PageMetadata& pageMetadata()
{
    static PageMetadata metadata;
    return metadata;
}

// An empty start matches anything, which makes the check hold for a new file. A file shorter than
// its start fails it.
bool startsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& start)
{
    return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

/* A copy of the base to append to; false (noted) when it cannot be made. */
bool copyBase(const std::string& base, const std::string& path, std::vector<uint8_t>* old,
              Outcome* outcome)
{
    *old = readFileBytes(base);
    // An empty base counts as a failure too: a save onto it would not be an append to existing
    // pages.
    if (!old->empty() && writeFileBytes(path, *old))
        return true;
    noteResult(outcome, "copy", FLT_WRITE_FAILED);
    return false;
}

// Makes one save from start to finish. The copy of the base comes first, because the save appends
// to whatever is at the path, and its bytes are kept to compare with afterwards. The source pixels
// depend only on the size, depth and seed passed in, so repeated runs of a job start from the same
// picture.
Outcome runSave(const CodeDepths& code, const Depth& depth, Target target, const AppendBases& bases,
                uint32_t seed, const std::string& path)
{
    Outcome outcome;
    std::vector<uint8_t> old;
    if (target != NEW_FILE && !copyBase(target == APPEND_BIG ? bases.bigEndian : bases.littleEndian,
                                        path, &old, &outcome))
        return outcome;
    SourceBitmap source(code.width, code.height, depth.bits, depth.colorOrder, seed);
    std::unique_ptr<SourceBitmap> stamp;
    if (code.stamp)
        stamp.reset(
            new SourceBitmap(kStampWidth, kStampHeight, depth.bits, depth.colorOrder, seed + 1));
    // Under the shared memory limit a bitmap may get no storage. No save has been tried by then,
    // so the run reports FLT_NO_MEMORY and counts as clean by hand: the path still holds the
    // untouched copy, or nothing new.
    if (!hostBitmapBits(&source.desc) || (stamp && !hostBitmapBits(&stamp->desc))) {
        noteResult(&outcome, "bitmap", FLT_NO_MEMORY);
        outcome.leftClean = true;
        return outcome;
    }
    SaveCall call;
    call.formatCode = code.code;
    call.optionFlags = code.optionFlags;
    /* Either asks for an append; the page always goes last. */
    call.saveFlags = target == APPEND_BIG ? SAVE_APPEND : 0;
    // The little-endian case sets no append flag and instead names a page four past the base's
    // last. The big-endian case names page 1, but its flag decides.
    call.pageNumber = target == APPEND_LITTLE ? kAppendBasePages + 4 : 1;
    call.comments = &pageMetadata().comments;
    call.tags = pageMetadata().tags;
    call.stamp = stamp ? &stamp->desc : nullptr;
    int stored = 0;
    noteResult(&outcome, "save", saveBitmap(path, source, call, &stored));
    // The range of bits is read from the source's descriptor after the save and becomes part of
    // the text that runs are compared by.
    outcome.text += "stored=" + std::to_string(stored) +
                    " bitRange=" + std::to_string(source.desc.lowBit) + ".." +
                    std::to_string(source.desc.highBit) + " ";
    outcome.bytes = readFileBytes(path);
    // Tells whether the base's bytes are all still in front. This matters when a save is refused
    // or runs out of memory; a page that is appended has to be linked in, which alters an offset
    // among the old bytes.
    outcome.leftClean = startsWith(outcome.bytes, old);
    return outcome;
}

/* ---- coded strips ---- */

const int kStripWidth = 61, kStripHeight = 23;

// Here bits means bits per pixel, so 24 stands for three samples of 8. A fillOrder of 2 puts the
// first pixel in the lowest bit of a byte, and t4Options is used for Group 3 alone.
struct StripKind {
    const char* name;
    int compression;
    int bits;
    int fillOrder;
    uint32_t t4Options;
    int photometric;
};

const StripKind kStripKinds[] = {
    {"mh", COMPRESSION_CCITTRLE, 1, 1, 0, PHOTOMETRIC_MINISWHITE},
    {"g3", COMPRESSION_CCITTFAX3, 1, 1, 0, PHOTOMETRIC_MINISWHITE},
    {"g3-2d", COMPRESSION_CCITTFAX3, 1, 1, GROUP3OPT_2DENCODING, PHOTOMETRIC_MINISWHITE},
    {"g3-lsb", COMPRESSION_CCITTFAX3, 1, 2, 0, PHOTOMETRIC_MINISWHITE},
    {"g4", COMPRESSION_CCITTFAX4, 1, 1, 0, PHOTOMETRIC_MINISWHITE},
    {"g4-lsb", COMPRESSION_CCITTFAX4, 1, 2, 0, PHOTOMETRIC_MINISWHITE},
    {"bilevel-lzw", COMPRESSION_LZW, 1, 1, 0, PHOTOMETRIC_MINISBLACK},
    {"bilevel-packbits", COMPRESSION_PACKBITS, 1, 1, 0, PHOTOMETRIC_MINISBLACK},
    {"palette-lzw", COMPRESSION_LZW, 8, 1, 0, PHOTOMETRIC_PALETTE},
    {"palette-packbits", COMPRESSION_PACKBITS, 8, 1, 0, PHOTOMETRIC_PALETTE},
    {"rgb-lzw", COMPRESSION_LZW, 24, 1, 0, PHOTOMETRIC_RGB},
    {"rgb-packbits", COMPRESSION_PACKBITS, 24, 1, 0, PHOTOMETRIC_RGB},
};

/* Text-like bilevel rows, smooth grey and colour ones. */
std::vector<uint8_t> stripSamples(int bits)
{
    // Rounds up to whole bytes: 61 pixels take 8 bytes at 1 bit, 61 at 8 bits and 183 at 24.
    const int rowBytes = (kStripWidth * bits + 7) / 8;
    std::vector<uint8_t> samples((size_t)rowBytes * kStripHeight);
    // In the bilevel pattern every third byte holds a run of four set bits; the run moves with the
    // row. Row 0 has 0xF0 in bytes 0, 3 and 6, row 1 has 0x78 there, and row 4 has 0xF0 in bytes 2
    // and 5.
    for (int y = 0; y < kStripHeight; y++)
        for (int i = 0; i < rowBytes; i++)
            samples[(size_t)y * rowBytes + i] =
                bits == 1 ? (uint8_t)((i + y / 3) % 3 == 0 ? 0xF0 >> (y % 4) : 0)
                          : (uint8_t)((i / 5 + y * 7) % 251);
    return samples;
}

// Lets libtiff write a one-strip file, then opens it again and takes the strip's bytes as they are
// coded, without decoding them. The colours and flags filled in beside them describe the same data
// to the streaming save. False means the strip is not usable.
bool codeStrip(const StripKind& kind, const std::string& path, CodedStrip* strip)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    std::vector<uint16_t> red(256), green(256), blue(256);
    strip->colors.assign(768, 0);
    // The same palette is kept twice: as bytes for the streaming save and, shifted up by 8, as the
    // 16-bit values of a TIFF colour map. Entry 200 is 200, 55, 120, since 1400 is cut to its low
    // byte.
    for (int c = 0; c < 256; c++) {
        uint8_t* rgb = &strip->colors[3 * c];
        rgb[0] = (uint8_t)c;
        rgb[1] = (uint8_t)(255 - c);
        rgb[2] = (uint8_t)(c * 7);
        red[c] = (uint16_t)(rgb[0] << 8);
        green[c] = (uint16_t)(rgb[1] << 8);
        blue[c] = (uint16_t)(rgb[2] << 8);
    }
    if (kind.bits == 1) { /* colour 0 gives the polarity */
        // Clears the first two entries, then turns one of them white: entry 0 when the samples are
        // min-is-white, entry 1 otherwise.
        memset(strip->colors.data(), 0, 6);
        memset(strip->colors.data() + (kind.photometric == PHOTOMETRIC_MINISWHITE ? 0 : 3), 255, 3);
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kStripWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kStripHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kind.bits == 24 ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kind.bits == 1 ? 1 : 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind.photometric);
    // Must come before the Group 3 options, a field that libtiff knows only once that codec has
    // been chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, kind.compression);
    // As many rows per strip as the image has, so the whole picture is in strip 0.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kStripHeight);
    if (kind.fillOrder == 2)
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    if (kind.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, kind.t4Options);
    if (kind.photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    std::vector<uint8_t> samples = stripSamples(kind.bits);
    bool ok = TIFFWriteEncodedStrip(tif, 0, samples.data(), (tmsize_t)samples.size()) >= 0;
    // Closing writes the directory, and only then can the file be opened for reading with its
    // strip sizes in place.
    TIFFClose(tif);
    tif = ok ? TIFFOpen(path.c_str(), "r") : nullptr;
    if (!tif)
        return false;
    // libtiff owns the array behind this pointer, so the count is used before the file is closed.
    uint64_t* counts = nullptr;
    ok = TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts && counts[0] > 0;
    if (ok) {
        strip->data.resize((size_t)counts[0]);
        ok = TIFFReadRawStrip(tif, 0, strip->data.data(), (tmsize_t)counts[0]) ==
             (tmsize_t)counts[0];
    }
    TIFFClose(tif);
    strip->name = kind.name;
    strip->compression = kind.compression;
    strip->bitsPerPixel = kind.bits;
    // Turns the libtiff settings into the flags with which a caller of the streaming save states
    // the same bit order and 2-D coding.
    strip->optionFlags = (kind.fillOrder == 2 ? SAVE_FILL_LSB_FIRST : 0) |
                         (kind.t4Options & GROUP3OPT_2DENCODING ? STREAM_G3_2D : 0);
    return ok;
}

} // namespace

// Both paths are set even on failure, but the second file is not tried once the first has failed.
// The two differ in compression as well as in byte order.
bool writeAppendBases(const ScratchFolder& folder, AppendBases* bases)
{
    bases->littleEndian = folder.file("base-II.tif");
    bases->bigEndian = folder.file("base-MM.tif");
    return writeLibtiffPages(bases->littleEndian, false, kAppendBasePages, COMPRESSION_LZW) &&
           writeLibtiffPages(bases->bigEndian, true, kAppendBasePages, COMPRESSION_PACKBITS);
}

std::vector<EntryJob> makeSaveJobs(const AppendBases& bases)
{
    pageMetadata(); /* made before any thread shares it */
    std::vector<EntryJob> jobs;
    uint32_t seed = 1;
    // The name built in this loop is more than a label: the save tests look in it for "save exif",
    // "no-stamp" and " new" to work out how many pages to expect.
    for (const CodeDepths& code : kCodes)
        for (size_t d = 0; d < code.depthCount; ++d) {
            const Depth& depth = code.depths[d];
            /* Appends alternate between the byte orders. */
            const Target append = jobs.size() % 4 == 0 ? APPEND_BIG : APPEND_LITTLE;
            for (Target target : {NEW_FILE, append}) {
                const char* where = target == NEW_FILE ? "new" : target == APPEND_BIG ? "MM" : "II";
                const std::string name =
                    std::string("save ") + code.name + " " + depth.name + " " + where;
                // The job captures pointers, not copies. The tables are static, but the bases
                // belong to the caller and must outlive the jobs.
                const CodeDepths* c = &code;
                const Depth* dp = &depth;
                const AppendBases* b = &bases;
                // Fixed when the job is made, not when it runs, so each run of the job draws the
                // same pixels while other jobs draw their own.
                const uint32_t s = seed++;
                jobs.push_back({name,
                                [c, dp, target, b, s](const std::string& path) {
                                    return runSave(*c, *dp, target, *b, s, path);
                                },
                                /* The pages' metadata hardly differs with the depth. */
                                d == 0 || code.stamp});
            }
        }
    return jobs;
}

std::vector<CodedStrip> makeCodedStrips(const ScratchFolder& folder)
{
    // These handlers are global to libtiff, so they are set here, before the strips are made, and
    // not inside a job.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    std::vector<CodedStrip> strips;
    for (const StripKind& kind : kStripKinds) {
        CodedStrip strip;
        // One strip that cannot be made empties the whole list, so callers never get a partial
        // set.
        if (!codeStrip(kind, folder.file(std::string("strip-") + kind.name + ".tif"), &strip))
            return {};
        strips.push_back(strip);
    }
    return strips;
}

// Cut points, each piece running from one to the next. For 800 bytes they are 0, 266, 266, 400,
// 700, 799 and 800, giving pieces of 266, 0, 134, 300, 99 and 1: an empty piece and a single byte
// are among them. The size must be at least 8, so that no cut lies before the one ahead of it.
std::vector<size_t> streamCuts(size_t size)
{
    return {0, size / 3, size / 3, size / 2, size - size / 8, size - 1, size};
}

// Fills the request but makes no filter call yet. The request points at the run's own path and at
// the strip's data, so the run must stay where it is from here on and the strip must outlive it.
void prepareStream(StreamRun* run, const CodedStrip& strip, const std::string& path,
                   const std::string& base)
{
    run->strip = &strip;
    run->path = path;
    run->outcome = Outcome();
    // The failed copy is already noted in the outcome, and step 0 sees that result and does not
    // start the stream.
    if (!base.empty() && !copyBase(base, path, &run->old, &run->outcome))
        return;
    StreamSaveRequest& r = run->request;
    memset(&r, 0, sizeof r);
    r.fileName = run->path.c_str();
    r.compression = strip.compression;
    r.width = kStripWidth;
    r.height = kStripHeight;
    r.bitsPerPixel = strip.bitsPerPixel;
    // Only depths of up to 8 bits per pixel have a palette; the 24-bit strips pass null.
    r.colorTable = strip.bitsPerPixel <= 8 ? strip.colors.data() : nullptr;
    r.colorCount = 256;
    r.append = base.empty() ? 0 : 1;
    r.options.optionFlags = strip.optionFlags;
    r.comments = &pageMetadata().comments;
    r.tagList = pageMetadata().tags;
    r.xResolution = 204;
    r.yResolution = 196;
    // The cleared 0 could be taken for an open file, as the host's failed opens are the negative
    // ones.
    r.fileHandle = -1;
}

// Seven cuts make six pieces; with the start and the stop that is eight steps, numbered 0 to 7.
size_t streamSteps(const StreamRun& run)
{
    return streamCuts(run.strip->data.size()).size() + 1;
}

// Step 0 starts the stream, steps 1 to 6 send a piece each and step 7 stops it. What one call
// leaves for the next is in the run, so any thread may take a step, but the steps of one run must
// go in order and never overlap, as nothing here locks.
void streamStep(StreamRun* run, size_t step)
{
    Outcome& outcome = run->outcome;
    const std::vector<size_t> cuts = streamCuts(run->strip->data.size());
    if (step == 0) {
        if (outcome.result != FLT_OK)
            return; /* no copy to append to */
        const FilterResult started = fltStartSaveData(&run->request);
        noteResult(&outcome, "start", started);
        // Later steps test this flag, so after a failed start neither a piece nor a stop is sent.
        // A failed piece does not clear it: the remaining pieces and the stop still go out.
        run->started = started == FLT_OK;
    } else if (!run->started) {
        return;
    } else if (step < cuts.size()) {
        // Step 3 of an 800-byte strip sends bytes 266 to 399. In step 2 both cuts are 266, so the
        // length is 0.
        run->request.data = run->strip->data.data() + cuts[step - 1];
        run->request.dataLength = (int32_t)(cuts[step] - cuts[step - 1]);
        noteResult(&outcome, "piece", fltSaveData(&run->request));
    } else {
        noteResult(&outcome, "stop", fltStopSaveData(&run->request));
    }
}

// To be called after the last step, when the file can be read back whole. The written count goes
// into the text, where the save test compares it with the size of the strip.
Outcome finishStream(StreamRun* run)
{
    Outcome outcome = run->outcome;
    outcome.text += "written=" + std::to_string(run->request.bytesWritten) + " ";
    outcome.bytes = readFileBytes(run->path);
    outcome.leftClean = startsWith(outcome.bytes, run->old);
    return outcome;
}

// Three cases per strip, an empty base meaning a new file. Each case points into the caller's
// vector of strips, which must not grow or go away while the cases are in use.
std::vector<StreamCase> streamCases(const std::vector<CodedStrip>& strips, const AppendBases& bases)
{
    std::vector<StreamCase> cases;
    for (const CodedStrip& strip : strips) {
        cases.push_back({"stream " + strip.name + " new", &strip, std::string()});
        cases.push_back({"stream " + strip.name + " II", &strip, bases.littleEndian});
        cases.push_back({"stream " + strip.name + " MM", &strip, bases.bigEndian});
    }
    return cases;
}

// Makes one job per case in the same order, so that job j and case j belong together, as the save
// tests assume. The jobs point at the cases, and that vector must stay unchanged too.
std::vector<EntryJob> makeStreamJobs(const std::vector<StreamCase>& cases)
{
    pageMetadata(); /* made before any thread shares it */
    std::vector<EntryJob> jobs;
    for (const StreamCase& c : cases) {
        const StreamCase* streamCase = &c;
        jobs.push_back({c.name,
                        [streamCase](const std::string& path) {
                            // The run lives on the stack of the thread that takes the job, so two
                            // runs of one job share nothing but what they read.
                            StreamRun run;
                            prepareStream(&run, *streamCase->strip, path, streamCase->base);
                            for (size_t step = 0; step < streamSteps(run); ++step)
                                streamStep(&run, step);
                            return finishStream(&run);
                        },
                        true});
    }
    return jobs;
}
