/*
 * Turns codes, flags and file names into the text the commands print, and option texts into
 * numbers. A file name in an error report passes through userGivenName, which swaps a temporary
 * path for the name the user knows, and then through printableText, which escapes control
 * characters. The functions that report errors return the exit status, so that a command can pass
 * it straight on. The only state that changes is the pair of strings set by nameInputAs, which
 * must be called before the messages it should affect.
 */
#include "cli/cli_common.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "vxtiff.h"

struct CodeName {
    int32_t code;
    const char* name;
};

// A code without a row here is still reported, by its number, in resultCodeName; add a row when
// the filter gains a result code.
static const CodeName kResultNames[] = {
    {FLT_OK, "FLT_OK"},
    {FLT_NOT_HANDLED, "FLT_NOT_HANDLED"},
    {FLT_NO_MEMORY, "FLT_NO_MEMORY"},
    {FLT_SEEK_FAILED, "FLT_SEEK_FAILED"},
    {FLT_WRITE_FAILED, "FLT_WRITE_FAILED"},
    {FLT_READ_FAILED, "FLT_READ_FAILED"},
    {FLT_NO_FILE_NAME, "FLT_NO_FILE_NAME"},
    {FLT_INVALID_FILE, "FLT_INVALID_FILE"},
    {FLT_OPEN_FAILED, "FLT_OPEN_FAILED"},
    {FLT_BAD_SUBSAMPLING, "FLT_BAD_SUBSAMPLING"},
    {FLT_UNSUPPORTED_LAYOUT, "FLT_UNSUPPORTED_LAYOUT"},
    {FLT_BAD_REQUEST, "FLT_BAD_REQUEST"},
    {FLT_CREATE_FAILED, "FLT_CREATE_FAILED"},
    {FLT_BAD_COMPRESSION, "FLT_BAD_COMPRESSION"},
    {FLT_BAD_STREAM_COMPRESSION, "FLT_BAD_STREAM_COMPRESSION"},
    {FLT_BAD_BITS_PER_PIXEL, "FLT_BAD_BITS_PER_PIXEL"},
    {FLT_NO_STAMP, "FLT_NO_STAMP"},
    {FLT_BAD_FIELD_TYPE, "FLT_BAD_FIELD_TYPE"},
};

static const CodeName kFormatNames[] = {
    {FMT_TIFF, "FMT_TIFF"},
    {FMT_TIFF_LZW, "FMT_TIFF_LZW"},
    {FMT_TIFF_CCITT, "FMT_TIFF_CCITT"},
    {FMT_TIFF_G3_1D, "FMT_TIFF_G3_1D"},
    {FMT_TIFF_G3_2D, "FMT_TIFF_G3_2D"},
    {FMT_TIFF_G4, "FMT_TIFF_G4"},
    {FMT_TIFF_CMYK, "FMT_TIFF_CMYK"},
    {FMT_TIFF_LZW_CMYK, "FMT_TIFF_LZW_CMYK"},
    {FMT_TIFF_PACKBITS, "FMT_TIFF_PACKBITS"},
    {FMT_TIFF_PACKBITS_CMYK, "FMT_TIFF_PACKBITS_CMYK"},
    {FMT_TIFF_YCC, "FMT_TIFF_YCC"},
    {FMT_TIFF_LZW_YCC, "FMT_TIFF_LZW_YCC"},
    {FMT_TIFF_PACKBITS_YCC, "FMT_TIFF_PACKBITS_YCC"},
    {FMT_EXIF, "FMT_EXIF"},
    {FMT_EXIF_YCC, "FMT_EXIF_YCC"},
};

std::string resultCodeName(int32_t code)
{
    for (const CodeName& entry : kResultNames) {
        if (entry.code == code)
            return entry.name;
    }
    return "FLT_UNKNOWN(" + std::to_string(code) + ")";
}

const char* formatCodeName(int32_t format)
{
    for (const CodeName& entry : kFormatNames) {
        if (entry.code == format)
            return entry.name;
    }
    return "FMT_UNKNOWN";
}

const char* viewLayoutName(int32_t layout)
{
    switch (layout) {
    case VIEW_TOP_LEFT:
        return "VIEW_TOP_LEFT";
    case VIEW_BOTTOM_LEFT:
        return "VIEW_BOTTOM_LEFT";
    case VIEW_RIGHT_TOP:
        return "VIEW_RIGHT_TOP";
    case VIEW_LEFT_BOTTOM:
        return "VIEW_LEFT_BOTTOM";
    default:
        return "VIEW_UNKNOWN";
    }
}

const char* colorOrderName(int32_t order)
{
    switch (order) {
    case PIXEL_RGB:
        return "PIXEL_RGB";
    case PIXEL_BGR:
        return "PIXEL_BGR";
    case PIXEL_GRAY:
        return "PIXEL_GRAY";
    default:
        return "PIXEL_UNKNOWN";
    }
}

std::string infoFlagNames(uint32_t flags)
{
    // The row order fixes the order of the names: INFO_FAX with INFO_REORIENT gives
    // INFO_FAX|INFO_REORIENT. A bit without a row is dropped silently.
    static const struct {
        uint32_t bit;
        const char* name;
    } kFlags[] = {
        {INFO_FAX, "INFO_FAX"},
        {INFO_GRAY_NO_PALETTE, "INFO_GRAY_NO_PALETTE"},
        {INFO_REORIENT, "INFO_REORIENT"},
    };
    std::string names;
    for (const auto& flag : kFlags) {
        if (!(flags & flag.bit))
            continue;
        if (!names.empty())
            names += "|";
        names += flag.name;
    }
    return names;
}

// Shared by the whole process and not locked. The batch worker clears both before each job, so
// that one job's input name does not show up in the next one's messages.
static std::string gInputPath, gInputName;

void nameInputAs(const std::string& path, const std::string& name)
{
    gInputPath = path;
    gInputName = name;
}

std::string userGivenName(const std::string& file)
{
    // An empty path means that no input is renamed; without that test an empty file name would
    // match it. The texts must match exactly, so two spellings of one path differ.
    return !gInputPath.empty() && file == gInputPath ? gInputName : file;
}

std::string userFileName(const std::string& file)
{
    return printableText(userGivenName(file));
}

int reportFileError(const std::string& file, const std::string& what, int32_t code)
{
    fprintf(stderr, "vxtiff: %s: %s (%s)\n", userFileName(file).c_str(),
            printableText(what).c_str(), resultCodeName(code).c_str());
    return EXIT_BAD_INPUT;
}

void reportFileWarning(const std::string& file, const std::string& what)
{
    fprintf(stderr, "vxtiff: warning: %s: %s\n", userFileName(file).c_str(),
            printableText(what).c_str());
}

int reportOsError(const std::string& file, const std::string& what, const std::string& reason)
{
    const std::string name = userFileName(file);
    if (reason.empty())
        fprintf(stderr, "vxtiff: %s: %s\n", name.c_str(), printableText(what).c_str());
    else
        fprintf(stderr, "vxtiff: %s: %s (%s)\n", name.c_str(), printableText(what).c_str(),
                reason.c_str());
    return EXIT_BAD_INPUT;
}

#ifndef VX_VERSION
#define VX_VERSION "unknown"
#endif
const char kVxtiffVersion[] = VX_VERSION;

int printVersion()
{
    printf("vxtiff %s\n", kVxtiffVersion);
    return EXIT_OK;
}

int reportUsageError(const char* command, const std::string& what)
{
    fprintf(stderr, "vxtiff: %s: %s (try 'vxtiff %s --help')\n", command, what.c_str(), command);
    return EXIT_BAD_USAGE;
}

bool parseInt32(const char* text, int32_t* value)
{
    if (text == nullptr || *text == '\0')
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    long long parsed = strtoll(text, &end, 10);
    // end marks the first character not used: for 12x it stops at x and the text is refused.
    // Leading spaces and a sign are accepted, as strtoll takes them.
    if (errno != 0 || end == text || *end != '\0')
        return false;
    // long long is wider than int32: 3000000000 parses without an error above and is refused here,
    // with *value left as it was.
    if (parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = (int32_t)parsed;
    return true;
}

bool parseByteSize(const char* text, uint64_t* bytes)
{
    // Requiring a digit first refuses a sign, a leading space and a bare suffix such as K.
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; p++) {
        const uint64_t digit = (uint64_t)(*p - '0');
        // Checked before the multiplication, which would wrap. With value 1844674407370955161 the
        // digit 5 just fits, giving UINT64_MAX; the digit 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    unsigned shift = 0;
    if (*p == 'K' || *p == 'k')
        shift = 10;
    else if (*p == 'M' || *p == 'm')
        shift = 20;
    else if (*p == 'G' || *p == 'g')
        shift = 30;
    if (shift != 0)
        p++;
    // Only one suffix letter was stepped over, so 2GB fails on the B. The largest value that
    // survives the shift for G is 17179869183; a bigger one would lose its top bits. 2G gives
    // 2147483648.
    if (*p != '\0' || (shift != 0 && value > (UINT64_MAX >> shift)))
        return false;
    *bytes = value << shift;
    return true;
}

namespace
{

/* The length of the well-formed UTF-8 sequence at text[at] (no overlong
 * forms, no surrogates, nothing past U+10FFFF), 0 when there is none. */
size_t utf8SequenceLength(const std::string& text, size_t at)
{
    const unsigned char lead = (unsigned char)text[at];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; /* the second byte's range */
    // C0 and C1 could only start overlong forms and F5 to FF would go past U+10FFFF, so they end
    // in the last branch, as do stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would make an overlong form of something under U+0800;
        // after ED one above 9F would make a surrogate. F0 and F4 narrow the range likewise, for
        // U+10000 and U+10FFFF.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before the loop reads its bytes.
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; i++) {
        const unsigned char c = (unsigned char)text[at + i];
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

} // namespace

std::string printableText(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (isControl(c)) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += (char)c;
        }
    }
    return out;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = (unsigned char)text[i];
        if (c >= 0x80) {
            /* A name is bytes: what is not UTF-8 becomes U+FFFD, byte by byte. */
            const size_t length = utf8SequenceLength(text, i);
            if (length == 0) {
                out += "\\ufffd";
                i++;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        i++;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (isControl(c)) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}
