/* vxtiff save: a PNG or a TIFF page written as a TIFF page through fltSave,
 * the way a host saves: a host bitmap with storage, the host kernel's row
 * callbacks over it, the comment table and the private-tag list. */
#include <getopt.h>
#include <png.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/exif_comments.h"
#include "cli/output_file.h"
#include "cli/page_comments.h"
#include "cli/page_facts.h"
#include "cli/piped_input.h"
#include "cli/reduced_copy.h"
#include "cli/saved_form.h"
#include "hostside/linked_filter.h"
#include "meta/comment_fields.h"
#include "vxtiff.h"

namespace
{

// The compression names, type names and page fields listed here are plain text, separate from the
// tables that parse them, so a new table entry needs a change here too. MAX_MEMORY_HELP is joined
// on as a string literal.
const char kUsage[] =
    "usage: vxtiff save IN OUT.tif [--compression none|packbits|lzw|mh|g3|g3-2d|g4]\n"
    "                   [--cmyk] [--ycbcr] [--append] [--fill-lsb]\n"
    "                   [--comment NAME=TEXT]... [--tag NUM:TYPE=VALUE]... [--page N]\n"
    "                   [--exif [--stamp STAMP.png]]\n"
    "\n"
    "Writes IN (a PNG, or page N of a TIFF file) as a TIFF page: a new file,\n"
    "or with --append the next page of OUT.tif.  Depth and colour follow the\n"
    "input; --cmyk and --ycbcr convert colour (24 bits, 32 with alpha for\n"
    "CMYK); mh, g3, g3-2d and g4 store a bilevel page, made from grey or\n"
    "colour by luma at level 128 (128 and above is white).  --fill-lsb writes\n"
    "fax pages least significant bit first.  NAME is one of Artist, Copyright,\n"
    "DateTime, ImageDescription, HostComputer, Make, Model, DocumentName,\n"
    "PageName, Software; a TIFF page's own text fields are kept, and --comment\n"
    "replaces one.  --tag writes a private tag (32768 and above):\n"
    "TYPE is byte, ascii, short, long, rational, sbyte, undefined, sshort,\n"
    "slong, srational, float or double; VALUE the text (ascii) or numbers\n"
    "separated by commas (rationals as N/D).\n"
    "\n"
    "--exif writes an uncompressed page (YCbCr with --ycbcr) with EXIF and GPS\n"
    "sub-IFDs and a stamp as page 2: STAMP.png (of the page's depth), or a\n"
    "copy of the page reduced to 160 pixels on its longer side; --ycbcr also\n"
    "stores the stamp in YCbCr.  With --exif, NAME may also be an EXIF or GPS\n"
    "field: ExposureTime, FNumber, DateTimeOriginal, DateTimeDigitized,\n"
    "ShutterSpeedValue, ApertureValue, BrightnessValue, ExposureBiasValue,\n"
    "MaxApertureValue, SubjectDistance, MeteringMode, LightSource, Flash,\n"
    "FocalLength, MakerNote, UserComment, SubSecTime, SubSecTimeOriginal,\n"
    "SubSecTimeDigitized, GPSVersionID (2.2.0.0), GPSLatitudeRef (N or S),\n"
    "GPSLatitude, GPSLongitudeRef (E or W), GPSLongitude, GPSAltitudeRef (0 or\n"
    "1), GPSAltitude, GPSTimeStamp (H:M:S), GPSSatellites, GPSStatus,\n"
    "GPSMeasureMode, GPSDOP, GPSSpeedRef, GPSSpeed, GPSTrackRef, GPSTrack,\n"
    "GPSImgDirectionRef, GPSImgDirection, GPSMapDatum, GPSDestLatitudeRef,\n"
    "GPSDestLatitude, GPSDestLongitudeRef, GPSDestLongitude, GPSDestBearingRef,\n"
    "GPSDestBearing, GPSDestDistanceRef, GPSDestDistance.  Rationals are N/D or\n"
    "a decimal; positions D,M,S or decimal degrees (the reference gives the\n"
    "hemisphere); dates YYYY:MM:DD HH:MM:SS.\n" MAX_MEMORY_HELP;

// Each row gives the type code stored in the tag record and the bytes one value takes. parseTag
// uses size 0 to mean that no name matched, so no row may have it.
const struct {
    const char* name;
    uint16_t type;
    uint32_t size;
} kTypeNames[] = {
    {"byte", 1, 1},     {"ascii", 2, 1},      {"short", 3, 2},     {"long", 4, 4},
    {"rational", 5, 8}, {"sbyte", 6, 1},      {"undefined", 7, 1}, {"sshort", 8, 2},
    {"slong", 9, 4},    {"srational", 10, 8}, {"float", 11, 4},    {"double", 12, 8},
};

// One --compression choice with the format code for each colour form of the page. chooseForm picks
// among the three codes.
struct Compression {
    const char* name;
    int plain, cmyk, ycbcr; /* format codes; 0 where none exists */
    bool bilevel;
};

// The first entry is the default in SaveArgs, so "none" has to stay in front.
const Compression kCompressions[] = {
    {"none", FMT_TIFF, FMT_TIFF_CMYK, FMT_TIFF_YCC, false},
    {"packbits", FMT_TIFF_PACKBITS, FMT_TIFF_PACKBITS_CMYK, FMT_TIFF_PACKBITS_YCC, false},
    {"lzw", FMT_TIFF_LZW, FMT_TIFF_LZW_CMYK, FMT_TIFF_LZW_YCC, false},
    {"mh", FMT_TIFF_CCITT, 0, 0, true},
    {"g3", FMT_TIFF_G3_1D, 0, 0, true},
    {"g3-2d", FMT_TIFF_G3_2D, 0, 0, true},
    {"g4", FMT_TIFF_G4, 0, 0, true},
};

// A private tag and the bytes of its value. record.data and record.next stay null while options
// are parsed, because growing the vector of tags would move the records; runSaveCommand fills them
// in once the list is complete.
struct Tag {
    TagRecord record;
    std::vector<uint8_t> data;
};

// What the command line asked for. The bare char pointers refer to argv strings, which outlive the
// command; comments and commentSlots run in parallel, as do exifNames and exifValues.
struct SaveArgs {
    const char* input = nullptr;
    const char* output = nullptr;
    const Compression* compression = &kCompressions[0];
    bool cmyk = false, ycbcr = false, append = false, fillLsb = false, exif = false;
    const char* stamp = nullptr;
    // Tells an explicit "--compression none" from the default.
    bool compressionGiven = false;
    int32_t page = 1;
    std::vector<std::string> comments; /* kept for the table's pointers */
    std::vector<int> commentSlots;
    std::vector<std::string> exifNames; /* EXIF and GPS fields, checked once --exif is known */
    std::vector<std::string> exifValues;
    std::vector<Tag> tags;
};

int usageError(const std::string& what)
{
    return reportUsageError("save", what);
}

// Splits NAME=TEXT at the first '=', so the text may itself contain '='. Page fields are resolved
// to their slot at once; other names are accepted if exifCommentSlot knows them, and their values
// are checked later. Returns false for a missing '=' or an unknown name.
bool parseComment(const char* text, SaveArgs* a)
{
    const char* eq = std::strchr(text, '=');
    if (!eq)
        return false;
    const std::string name(text, eq);
    for (const CommentField& f : kCommentFields) {
        if (f.ifd == COMMENT_IN_PAGE && strcasecmp(name.c_str(), f.name) == 0) {
            a->commentSlots.push_back(f.slot);
            a->comments.push_back(eq + 1);
            return true;
        }
    }
    if (exifCommentSlot(name) < 0)
        return false;
    // --exif may still follow on the command line, so a missing --exif cannot be reported here.
    a->exifNames.push_back(name);
    a->exifValues.push_back(eq + 1);
    return true;
}

/* NUM:TYPE=VALUE; an empty text when it is good, else what is wrong. */
std::string parseTag(const char* text, SaveArgs* a)
{
    // The '=' is looked for after the colon, so "40000=1:short" is refused.
    const char* colon = std::strchr(text, ':');
    const char* eq = colon ? std::strchr(colon, '=') : nullptr;
    if (!colon || !eq)
        return "--tag needs NUM:TYPE=VALUE";
    int32_t number;
    // The range test comes before the narrowing to uint16_t below; the three numbers named are
    // refused although they lie within it.
    if (!parseInt32(std::string(text, colon).c_str(), &number) || number < 32768 ||
        number > 65535 || number == 33432 || number == 34665 || number == 34853)
        return "--tag needs a private tag number (32768 to 65535, not 33432, 34665 or 34853)";
    const std::string typeName(colon + 1, eq);
    Tag tag;
    // Clearing the record starts count at 0 for the loop that adds values and leaves data and next
    // null.
    std::memset(&tag.record, 0, sizeof tag.record);
    tag.record.tag = (uint16_t)number;
    uint32_t size = 0;
    for (const auto& t : kTypeNames)
        if (strcasecmp(typeName.c_str(), t.name) == 0) {
            tag.record.type = t.type;
            size = t.size;
        }
    if (size == 0)
        return "--tag: unknown type " + typeName;
    const char* value = eq + 1;
    if (tag.record.type == 2) {
        // The terminating zero is part of the value: "abc" is stored with a count of 4, and an
        // empty text with a count of 1.
        tag.data.assign(value, value + std::strlen(value) + 1);
        tag.record.count = (uint32_t)tag.data.size();
    } else {
        // Each pass reads one number, appends its bytes in the machine's own byte order and steps
        // over a comma. For short, "1,2" gives 4 bytes and a count of 2; "1,,2" fails on the
        // second pass, where no digits are found.
        for (const char* p = value; *p;) {
            char* end = nullptr;
            const uint16_t type = tag.record.type;
            uint8_t bytes[8];
            if (type == 11 || type == 12) {
                const double d = std::strtod(p, &end);
                if (type == 11) {
                    const float f = (float)d;
                    std::memcpy(bytes, &f, 4);
                } else
                    std::memcpy(bytes, &d, 8);
            } else if (type == 5 || type == 10) {
                const long long n = std::strtoll(p, &end, 10);
                // The slash must follow the numerator directly, so "1 /2" is refused; the second
                // strtoll then moves end past the denominator.
                if (end == p || *end != '/')
                    return "--tag: a rational is N/D";
                const char* q = end + 1;
                const long long d = std::strtoll(q, &end, 10);
                if (end == q)
                    return "--tag: a rational is N/D";
                // The conversion to unsigned keeps the two's complement bits, so -1/2 as srational
                // is stored as 0xFFFFFFFF and 2.
                const uint32_t parts[2] = {(uint32_t)n, (uint32_t)d};
                std::memcpy(bytes, parts, 8);
            } else {
                // Base 0 also accepts hexadecimal and octal: 0x10 is 16 and 010 is 8. Rationals
                // above are read as decimal.
                const long long n = std::strtoll(p, &end, 0);
                if (size == 1)
                    bytes[0] = (uint8_t)n;
                else if (size == 2) {
                    const uint16_t v = (uint16_t)n;
                    std::memcpy(bytes, &v, 2);
                } else {
                    const uint32_t v = (uint32_t)n;
                    std::memcpy(bytes, &v, 4);
                }
            }
            // When nothing was parsed, the bytes just built stand for no number, so this test has
            // to come before they are appended.
            if (end == p)
                return std::string("--tag: not a number: ") + p;
            tag.data.insert(tag.data.end(), bytes, bytes + size);
            tag.record.count++;
            p = end;
            if (*p == ',')
                p++;
            else if (*p)
                return std::string("--tag: not a number: ") + p;
        }
        // An empty VALUE skips the loop altogether and is caught here.
        if (tag.record.count == 0)
            return "--tag needs a value";
    }
    a->tags.push_back(tag);
    return "";
}

/* The bitmap a save reads: storage, palette, colour order, resolution. */
struct HostImage {
    // Owns the storage and palette of one bitmap. The descriptor has no initial value here, so
    // whoever declares a HostImage clears it before anything can return; otherwise the destructor
    // would test a garbage palette pointer.
    BitmapDesc bitmap;
    bool allocated = false;
    ~HostImage()
    {
        // The palette counts as owned at 8 bits or less. It is freed regardless of allocated,
        // which tells whether the storage exists.
        if (bitmap.bitsPerPixel <= 8 && bitmap.palette)
            hostFreePalette(bitmap.palette);
        if (allocated)
            hostFreeBitmap(&bitmap);
    }
};

// Decides by the 8 signature bytes and not by the file name. A file that cannot be opened or is
// shorter than that gives false, so an unreadable input goes on to readTiffPage, which reports the
// failure to open.
bool isPng(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t sig[8] = {0};
    const size_t got = std::fread(sig, 1, 8, f);
    std::fclose(f);
    return got == 8 && png_sig_cmp(sig, 0, 8) == 0;
}

// Reads a PNG in libpng's two simplified steps: the first learns size and format, the second
// converts into the bitmap's storage. The result has 8, 24 or 32 bits per pixel whatever the
// file's own depth; a palette PNG comes out as RGB.
int readPng(const char* path, HostImage* image)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path))
        return reportFileError(path, std::string("cannot read the PNG: ") + png.message,
                               FLT_READ_FAILED);
    /* 16-bit samples of a file without gAMA or sRGB are taken as they are
     * (scaled to 8 bits), not as linear light gamma-encoded on the way, so
     * that a 16-bit PNG, ours included, keeps its levels. */
    png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const bool color = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    /* Grey with alpha is saved as RGBA: an 8-bit grey page has no room for
     * the alpha, and libpng would composite it onto black. */
    png.format = alpha ? PNG_FORMAT_RGBA : color ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    const int bits = alpha ? 32 : color ? 24 : 8;
    BitmapDesc* b = &image->bitmap;
    hostInitBitmap(b, (int32_t)png.width, (int32_t)png.height, bits);
    if (b->bytesPerLine <= 0 || hostAllocBitmap(b, 1) != 1) {
        // libpng still holds its read state when the function leaves between the two steps, so it
        // is released by hand. The finishing step releases it itself, on failure too.
        png_image_free(&png);
        return reportFileError(path, "the image is too large for a host bitmap", FLT_NO_MEMORY);
    }
    // Set as soon as the storage exists, so the destructor frees it if the decoding below fails.
    image->allocated = true;
    // The stride is the bitmap's own line length, so any padding at the end of host rows is
    // stepped over.
    if (!png_image_finish_read(&png, nullptr, hostBitmapBits(b), b->bytesPerLine, nullptr))
        return reportFileError(path, std::string("cannot read the PNG: ") + png.message,
                               FLT_READ_FAILED);
    // PNG_FORMAT_RGB and PNG_FORMAT_RGBA deliver red first.
    b->colorOrder = PIXEL_RGB;
    // Grey levels are stored as palette indexes, so a ramp in which entry i is grey i gives them
    // their meaning.
    if (bits == 8) {
        PaletteEntry ramp[256];
        for (int i = 0; i < 256; i++)
            ramp[i] = PaletteEntry{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
        b->palette = hostCreatePalette(ramp, 256);
        b->colorCount = 256;
    }
    return EXIT_OK;
}

// What storeRows needs between batches: the bitmap being filled and one line of scratch space for
// expanding run rows.
struct TiffTarget {
    BitmapDesc* bitmap;
    std::vector<uint8_t> workRow;
};

// Row callback for fltLoad. The target comes from userData, which readTiffPage points at its
// TiffTarget. Rows flagged ROWS_RUNS go through the run version with the scratch line, others are
// put as they are; a result below 1 is passed back to the filter as FLT_NO_MEMORY.
int32_t VX_CALL storeRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                          int32_t firstRow, int32_t rowCount, void* userData)
{
    TiffTarget* t = (TiffTarget*)userData;
    int32_t stored;
    if (flags & ROWS_RUNS)
        stored = hostPutRunRows(t->bitmap, t->workRow.data(), rows, firstRow, rowCount);
    else
        stored = hostPutBitmapRows(t->bitmap, rows, firstRow, rowCount * t->bitmap->bytesPerLine);
    return stored >= 1 ? 1 : FLT_NO_MEMORY;
}

// Loads a page in two calls: fltInfo gives size and depth, from which the bitmap is allocated,
// then fltLoad fills it through storeRows. The information call works on an open handle, the load
// on the file name, so the handle is closed in between.
int readTiffPage(const char* path, int32_t page, HostImage* image)
{
    const int32_t handle = hostOpen(path, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0)
        return reportFileError(path, "cannot open the file", FLT_OPEN_FAILED);
    ImageInfo info;
    std::memset(&info, 0, sizeof info);
    InfoRequest infoRequest;
    std::memset(&infoRequest, 0, sizeof infoRequest);
    infoRequest.fileHandle = handle;
    infoRequest.info = &info;
    infoRequest.options.pageNumber = page;
    FilterResult r = fltInfo(&infoRequest);
    hostClose(handle);
    if (r != FLT_OK)
        return reportFileError(path, "not a page this filter reads", r);
    // After the call pageNumber holds the file's page count as the message below reports it:
    // asking for page 5 of a 3-page file ends here.
    if (info.pageNumber < page) {
        char what[96];
        std::snprintf(what, sizeof what, "page %d asked for, the file has %d", page,
                      info.pageNumber);
        return reportFileError(path, what, FLT_BAD_REQUEST);
    }
    const int32_t d = info.bitsPerPixel;
    // 12 bits may be loaded although chooseForm does not accept that depth. widenPackedRgb runs in
    // between, and a page still at 12 bits afterwards is refused there.
    if (!((d >= 1 && d <= 8) || d == 12 || d == 16 || d == 24 || d == 32))
        return reportFileError(
            path, "a page of " + std::to_string(d) + " bits per pixel has no host bitmap",
            FLT_BAD_BITS_PER_PIXEL);
    BitmapDesc* b = &image->bitmap;
    hostInitBitmap(b, info.width, info.height, d);
    if (b->bytesPerLine <= 0 || hostAllocBitmap(b, 1) != 1)
        return reportFileError(path, "the page is too large for a host bitmap", FLT_NO_MEMORY);
    image->allocated = true;
    // The count is 256 at each depth up to 8, not just the colours the depth can address.
    b->colorCount = info.bitsPerPixel <= 8 ? 256 : 0;
    TiffTarget target = {b, std::vector<uint8_t>((size_t)b->bytesPerLine)};
    // Being static, the request keeps the values of an earlier call, so it is cleared each time.
    static LoadRequest request; /* 1,136 bytes of host fields: keep it off the stack */
    std::memset(&request, 0, sizeof request);
    request.fileName = path;
    request.target = b;
    request.callback = storeRows;
    // Both pointers lead to a local object, which is enough because the rows arrive while fltLoad
    // runs.
    request.userData = &target;
    request.callbackContext = &target;
    request.options.pageNumber = page;
    // The view has the page's own size, so no scaling is asked for.
    request.viewWidth = info.width;
    request.viewHeight = info.height;
    r = fltLoad(&request);
    if (r != FLT_OK)
        return reportFileError(path, "cannot load the page", r);
    return EXIT_OK;
}

/* The save's depth and format code, or a text saying why the combination
 * cannot be saved. */
std::string chooseForm(const SaveArgs& a, const BitmapDesc& b, int32_t* bits, int32_t* code)
{
    // Contradictory options are refused first, then depths without a saved form, and last the
    // depth and code are chosen. The choices at the end rely on the refusals: a bilevel
    // compression has code 0 for CMYK and YCbCr, which must not reach the filter.
    const Compression* c = a.compression;
    if (a.exif) {
        // An explicit "none" passes, since it asks for what --exif writes anyway.
        if (a.compressionGiven && c->plain != FMT_TIFF)
            return "--exif writes an uncompressed page: no --compression";
        if (a.cmyk || a.append || a.fillLsb)
            return "--exif cannot be combined with --cmyk, --append or --fill-lsb";
    } else if (a.stamp) {
        return "--stamp needs --exif";
    }
    if (a.cmyk && a.ycbcr)
        return "--cmyk and --ycbcr cannot be combined";
    if (c->bilevel && (a.cmyk || a.ycbcr))
        return std::string("--compression ") + c->name +
               " stores a bilevel page, not CMYK or YCbCr";
    if (a.fillLsb &&
        !(c->plain == FMT_TIFF_G3_1D || c->plain == FMT_TIFF_G3_2D || c->plain == FMT_TIFF_G4))
        return "--fill-lsb applies to the fax compressions g3, g3-2d and g4 only";
    const int32_t d = b.bitsPerPixel;
    if (!((d >= 1 && d <= 8) || d == 16 || d == 24 || d == 32))
        return "a page of " + std::to_string(d) + " bits per pixel cannot be saved";
    if (d == 16 && (c->bilevel || a.cmyk || a.ycbcr))
        return "a 16-bit page is saved at 16 bits only (no bilevel, CMYK or YCbCr form)";
    // An 8-bit palette page with --cmyk and lzw gets 24 bits and FMT_TIFF_LZW_CMYK; with --ycbcr a
    // 32-bit page is saved at 24. Without a conversion the bitmap's own depth is kept.
    if (c->bilevel) {
        *bits = 1;
        *code = c->plain;
    } else if (a.cmyk) {
        *bits = d == 32 ? 32 : 24;
        *code = c->cmyk;
    } else if (a.ycbcr) {
        *bits = 24;
        *code = a.exif ? FMT_EXIF_YCC : c->ycbcr;
    } else if (a.exif) {
        *bits = d;
        *code = FMT_EXIF;
    } else {
        *bits = d;
        *code = c->plain;
    }
    return "";
}

} // namespace

// Runs the save in a fixed order: options, output path check, input, adjustment of TIFF samples,
// form, stamp, output file, comments and tags, then fltSave. OUT is opened after input, form and
// stamp have passed, so a bad input leaves it alone. Bitmaps are freed by their destructors on
// each return.
int runSaveCommand(int argc, char** argv)
{
    enum {
        OPT_COMPRESSION = 1,
        OPT_CMYK,
        OPT_YCBCR,
        OPT_APPEND,
        OPT_FILL_LSB,
        OPT_COMMENT,
        OPT_TAG,
        OPT_PAGE,
        OPT_EXIF,
        OPT_STAMP,
        OPT_HELP
    };
    static const struct option kOptions[] = {
        {"compression", required_argument, nullptr, OPT_COMPRESSION},
        {"cmyk", no_argument, nullptr, OPT_CMYK},
        {"ycbcr", no_argument, nullptr, OPT_YCBCR},
        {"append", no_argument, nullptr, OPT_APPEND},
        {"fill-lsb", no_argument, nullptr, OPT_FILL_LSB},
        {"comment", required_argument, nullptr, OPT_COMMENT},
        {"tag", required_argument, nullptr, OPT_TAG},
        {"page", required_argument, nullptr, OPT_PAGE},
        {"exif", no_argument, nullptr, OPT_EXIF},
        {"stamp", required_argument, nullptr, OPT_STAMP},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    SaveArgs a;
    // Zero makes the scanner start afresh even if options were scanned earlier in the process;
    // opterr = 0 silences getopt's messages in favour of usageError.
    optind = 0;
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
        switch (option) {
        case OPT_COMPRESSION: {
            // Cleared first so that an unknown name is noticed and does not fall back to the
            // default.
            a.compression = nullptr;
            for (const Compression& c : kCompressions)
                if (std::strcmp(optarg, c.name) == 0)
                    a.compression = &c;
            if (!a.compression)
                return usageError(std::string("unknown compression ") + optarg);
            a.compressionGiven = true;
            break;
        }
        case OPT_CMYK:
            a.cmyk = true;
            break;
        case OPT_YCBCR:
            a.ycbcr = true;
            break;
        case OPT_APPEND:
            a.append = true;
            break;
        case OPT_FILL_LSB:
            a.fillLsb = true;
            break;
        case OPT_COMMENT:
            if (!parseComment(optarg, &a))
                return usageError(std::string("--comment needs NAME=TEXT with a known NAME: ") +
                                  optarg);
            break;
        case OPT_TAG: {
            const std::string why = parseTag(optarg, &a);
            if (!why.empty())
                return usageError(why);
            break;
        }
        case OPT_PAGE:
            if (!parseInt32(optarg, &a.page) || a.page < 1)
                return usageError("--page needs a page number of 1 or more");
            break;
        case OPT_EXIF:
            a.exif = true;
            break;
        case OPT_STAMP:
            a.stamp = optarg;
            break;
        case OPT_HELP:
        case 'h':
            std::fputs(kUsage, stdout);
            return EXIT_OK;
        default:
            return usageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // getopt_long has moved the plain arguments behind the options, so IN and OUT may stand
    // anywhere on the command line.
    for (int i = optind; i < argc; i++) {
        if (!a.input)
            a.input = argv[i];
        else if (!a.output)
            a.output = argv[i];
        else
            return usageError("too many arguments");
    }
    if (!a.input || !a.output)
        return usageError("IN and OUT.tif are needed");
    /* An append adds to OUT on purpose, also when OUT is the input. */
    std::string refused;
    if (!checkOutputPath(a.append ? nullptr : a.input, a.output, &refused))
        return reportOsError(a.output, refused, "");
    PipedInput piped;
    // The call receives the address of a.input and may change it, so each use of the path to open
    // the file comes after this point.
    const int taken = takePipedInput(&a.input, &piped);
    if (taken != EXIT_OK)
        return taken;
    /* EXIF and GPS fields: only an EXIF page has a place for them, and each
     * must have the type and length its field is written with. */
    std::vector<std::vector<uint8_t>> exifBytes(a.exifNames.size());
    // exifBytes has its full size from the start and runs parallel to exifNames; its buffers stay
    // in place until fltSave reads them.
    for (size_t i = 0; i < a.exifNames.size(); i++) {
        std::string why;
        if (!a.exif)
            why = a.exifNames[i] + " is an EXIF or GPS field: it needs --exif";
        else
            why = exifCommentBytes(exifCommentSlot(a.exifNames[i]), a.exifNames[i], a.exifValues[i],
                                   &exifBytes[i]);
        if (!why.empty()) {
            std::fprintf(stderr, "vxtiff: save: %s\n", why.c_str());
            return EXIT_BAD_INPUT;
        }
    }

    HostImage image;
    std::memset(&image.bitmap, 0, sizeof image.bitmap);
    int status = isPng(a.input) ? readPng(a.input, &image) : readTiffPage(a.input, a.page, &image);
    if (status != EXIT_OK)
        return status;
    if (!isPng(a.input)) {
        // The photometric and extra-sample facts are not part of the bitmap, so they are learned
        // from the file. The corrections come before chooseForm, which reads the depth they leave,
        // and before the stamp, which is copied from the corrected pixels.
        const PageFacts facts = learnPageFacts(linkedFilter(), a.input, a.page, FMT_TIFF);
        turnWhiteIsZeroSamples(&image.bitmap, facts.photometric);
        straightenAssociatedAlpha(&image.bitmap, facts.extraSample);
        /* Bilevel, CMYK and YCbCr saves take the colours from the palette. */
        if (!widenPackedRgb(&image.bitmap) ||
            (!a.compression->bilevel && !a.cmyk && !a.ycbcr &&
             !widenColouredBilevel(&image.bitmap)))
            return reportFileError(a.input, "the page is too large for a host bitmap",
                                   FLT_NO_MEMORY);
    }
    int32_t bits = 0, code = 0;
    const std::string impossible = chooseForm(a, image.bitmap, &bits, &code);
    if (!impossible.empty()) {
        std::fprintf(stderr, "vxtiff: save: %s: %s\n", userFileName(a.input).c_str(),
                     impossible.c_str());
        return EXIT_BAD_INPUT;
    }
    HostImage stamp;
    std::memset(&stamp.bitmap, 0, sizeof stamp.bitmap);
    if (a.exif) {
        if (a.stamp) {
            if (!isPng(a.stamp))
                return reportFileError(a.stamp, "the stamp is not a PNG", FLT_READ_FAILED);
            status = readPng(a.stamp, &stamp);
            if (status != EXIT_OK)
                return status;
            // The comparison is with the depth being saved, not the input's: an 8-bit grey page
            // with --ycbcr is saved at 24 bits and needs a colour stamp without alpha.
            if (stamp.bitmap.bitsPerPixel != bits) {
                std::fprintf(stderr,
                             "vxtiff: save: %s: the stamp has %d bits per pixel, the page is "
                             "saved at %d\n",
                             userFileName(a.stamp).c_str(), stamp.bitmap.bitsPerPixel, bits);
                return EXIT_BAD_INPUT;
            }
        } else {
            if (!makeReducedCopy(&image.bitmap, STAMP_SIDE, &stamp.bitmap))
                return reportFileError(a.input, "no memory for the stamp", FLT_NO_MEMORY);
            // makeReducedCopy allocates outside readPng, so ownership of the storage is recorded
            // here. The copy's palette is its own, and the two destructors do not free the same
            // one.
            stamp.allocated = true;
        }
    }

    /* A new file is written by the rules of cli/output_file.h; an append
     * goes to OUT itself, which the filter leaves intact when it fails. */
    OutputFile place;
    std::string target = a.output;
    if (!a.append) {
        if (!openOutputFile(&place, a.output))
            return reportOsError(a.output, place.what, place.reason);
        // The filter writes to the path outputWritePath gives, and commitOutputFile finishes the
        // job after a successful save.
        target = outputWritePath(&place);
        close(place.fd); /* the filter opens the file by name */
        // Marks the descriptor as closed, so that later steps do not use a number the system may
        // have given to another file.
        place.fd = -1;
    }

    /* A TIFF page's own text fields go with it; --comment replaces one. */
    static PageComments source;
    std::memset(&source.table, 0, sizeof source.table);
    if (!isPng(a.input))
        readPageComments(a.input, a.page, nullptr, &source);
    // The table is copied with its pointers, not the texts behind them, so source has to keep its
    // contents until fltSave returns.
    CommentTable comments = source.table;
    for (size_t i = 0; i < a.comments.size(); i++) {
        // Comments are applied in command-line order, so the last of two with the same name wins.
        // The length counts the terminating zero: "abc" gives 4.
        comments.data[a.commentSlots[i]] = a.comments[i].c_str();
        comments.length[a.commentSlots[i]] = (uint32_t)a.comments[i].size() + 1;
    }
    for (size_t i = 0; i < a.exifNames.size(); i++) {
        const int slot = exifCommentSlot(a.exifNames[i]);
        comments.data[slot] = exifBytes[i].data();
        // These lengths are the exact bytes exifCommentBytes produced, with nothing added for a
        // terminator.
        comments.length[slot] = (uint32_t)exifBytes[i].size();
    }
    for (size_t i = 0; i < a.tags.size(); i++) {
        // Each record points at its own data and at the next record in the vector; the last one
        // ends the list with null. No tag may be added after this loop, since a growing vector
        // would leave the links dangling.
        a.tags[i].record.data = a.tags[i].data.data();
        a.tags[i].record.next = i + 1 < a.tags.size() ? &a.tags[i + 1].record : nullptr;
    }

    static SaveRequest request; /* 1,148 bytes of host fields: keep it off the stack */
    std::memset(&request, 0, sizeof request);
    request.fileName = target.c_str();
    request.bitmap = &image.bitmap;
    request.bitsPerPixel = bits;
    request.formatCode = code;
    request.saveFlags = a.append ? SAVE_APPEND : 0;
    // This stays 1 whatever --page says: that option selects the page read from IN, and
    // SAVE_APPEND asks for a further page.
    request.options.pageNumber = 1;
    request.options.optionFlags = (a.fillLsb ? SAVE_FILL_LSB_FIRST : 0u) | SAVE_GRAY_NO_COLORMAP |
                                  (a.exif && a.ycbcr ? SAVE_STAMP_YCBCR : 0u);
    // The stamp travels as the second bitmap of the same request; without --exif there is none.
    request.secondBitmap = a.exif ? &stamp.bitmap : nullptr;
    request.beginRows = hostSaveBeginRows;
    request.getRow = hostSaveGetRow;
    request.endRows = hostSaveEndRows;
    request.comments = &comments;
    request.tagList = a.tags.empty() ? nullptr : &a.tags[0].record;

    const FilterResult r = fltSave(&request);
    if (r != FLT_OK) {
        // The unfinished output is given up before the error is reported, so a failed save does
        // not reach commitOutputFile.
        abandonOutputFile(&place);
        return reportFileError(a.output, "cannot save the page", r);
    }
    // A new file counts as written only once this succeeds, so its failure is reported although
    // the filter returned FLT_OK.
    if (!commitOutputFile(&place))
        return reportOsError(a.output, place.what, place.reason);
    return EXIT_OK;
}
