#include "cli/cli_common.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "vxtiff.h"

struct CodeName {
    int32_t code;
    const char* name;
};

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

int reportFileError(const std::string& file, const std::string& what, int32_t code)
{
    fprintf(stderr, "vxtiff: %s: %s (%s)\n", file.c_str(), what.c_str(),
            resultCodeName(code).c_str());
    return EXIT_BAD_INPUT;
}

int reportOsError(const std::string& file, const std::string& what, const std::string& reason)
{
    if (reason.empty())
        fprintf(stderr, "vxtiff: %s: %s\n", file.c_str(), what.c_str());
    else
        fprintf(stderr, "vxtiff: %s: %s (%s)\n", file.c_str(), what.c_str(), reason.c_str());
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
    errno = 0;
    char* end = nullptr;
    long long parsed = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    if (parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = (int32_t)parsed;
    return true;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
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
            if (c < 0x20) {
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
