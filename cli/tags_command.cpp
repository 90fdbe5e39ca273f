/* vxtiff tags FILE and vxtiff tag FILE NUM: the raw tags of a page.  The
 * filter's tag query names no tags of its own, so the page's tag numbers
 * come from the host-side IFD reader; each tag is then asked of fltGetTag
 * as a host does (type and count, then the values). */
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/page_options.h"
#include "cli/page_ifd.h"
#include "cli/piped_input.h"
#include "cli/tag_names.h"
#include "hostside/linked_filter.h"
#include "hostside/tag_bytes.h"
#include "reader/field_types.h"
#include "reader/tiff_names.h"
#include "vxhost.h"
#include "vxtiff.h"

namespace
{

/* Values a text line shows of one tag; JSON gives them all. */
const uint32_t kTextValuesShown = 16;

// Filled in stages: runTags sets command and one, which parseTagsOptions relies on, and parsing
// sets the rest. The file pointer comes from the operands and may then be replaced by
// takePipedInput.
struct TagsOptions {
    const char* command = nullptr;
    const char* file = nullptr;
    bool one = false; /* vxtiff tag */
    uint16_t tag = 0;
    int32_t page = 1;
    bool json = false;
};

void printTagsUsage(FILE* out, bool one)
{
    if (one)
        fprintf(out, "usage: vxtiff tag [--page N] [--json] FILE NUM\n"
                     "\n"
                     "Prints tag NUM (decimal, or hex as 0x...) of a page of the TIFF file\n"
                     "FILE: number, name, field type, value count and values.\n");
    else
        fprintf(out, "usage: vxtiff tags [--page N] [--json] FILE\n"
                     "\n"
                     "Lists every tag of a page of the TIFF file FILE in the order the IFD\n"
                     "holds them: number, name, field type, value count and values (long\n"
                     "arrays shortened with '...' in text; whole in JSON).\n");
    // The two %s take the words that differ between the commands. MAX_MEMORY_HELP is joined to the
    // format string itself, so a percent sign in it would have to be doubled.
    fprintf(out,
            "\n"
            "  --page N   page N (counted from 1; default 1; also --page=N)\n"
            "  --json     JSON instead of text: objects with the keys tag, name, type,\n"
            "             count and values%s\n"
            "  --version  print the version\n"
            "  --help     print this help\n"
            "\n"
            "Options may come anywhere; '--' ends them.\n"
            "Exit status: 0 success, 1 the file cannot be read%s, 2 bad usage.\n" MAX_MEMORY_HELP,
            one ? "" : " (an array of them)", one ? " or has no such tag" : "");
}

/* A tag number: decimal or 0x hex, 0 to 65535. */
bool parseTagNumber(const char* text, uint16_t* tag)
{
    // strtoul accepts a sign and wraps negative numbers round, so signs are refused beforehand.
    if (text[0] == '\0' || text[0] == '-' || text[0] == '+')
        return false;
    // The prefix is skipped and the base given outright, so a leading zero does not mean octal:
    // "010" is 10, and "0x10F" is 271.
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    unsigned long value = strtoul(hex ? text + 2 : text, &end, hex ? 16 : 10);
    // An end that has not moved means no digits, as in a bare "0x"; a character left over refuses
    // "12a". A number too large for strtoul comes back as ULONG_MAX, which the range test catches
    // too.
    if (end == (hex ? text + 2 : text) || *end != '\0' || value > 0xFFFF)
        return false;
    *tag = (uint16_t)value;
    return true;
}

/* 0 when the arguments are usable, -1 after --help or --version, else the
 * exit status of a usage error. */
int parseTagsOptions(int argc, char** argv, TagsOptions* options)
{
    const char* command = options->command;
    PageOptions parsed;
    parsed.page = options->page;
    int status = parsePageOptions(argc, argv, command, &parsed);
    if (status == kPageOptionsHelp) {
        printTagsUsage(stdout, options->one);
        return -1;
    }
    if (status != 0)
        return status;
    options->page = parsed.page;
    options->json = parsed.json;
    // Operands are used up in order, FILE and then NUM for the single-tag command. Whatever
    // remains after that is one too many.
    size_t next = 0;
    if (next < parsed.operands.size())
        options->file = parsed.operands[next++];
    if (options->one) {
        // One operand is taken as FILE, so the message then asks for NUM; with none at all it asks
        // for FILE.
        if (next >= parsed.operands.size())
            return reportUsageError(command, options->file ? "no tag NUM given" : "no FILE given");
        if (!parseTagNumber(parsed.operands[next], &options->tag))
            return reportUsageError(command, std::string("bad tag number '") +
                                                 parsed.operands[next] +
                                                 "': 0 to 65535, decimal or 0x hex");
        ++next;
    }
    if (next < parsed.operands.size())
        return reportUsageError(command, "too many arguments");
    if (options->file == nullptr)
        return reportUsageError(command, "no FILE given");
    return 0;
}

/* Value `index` of the delivered bytes as a number's text ("null" for a
 * rational with denominator 0, which is no number). */
std::string valueText(const TagBytes& bytes, uint32_t index)
{
    // The caller keeps index below bytes.count. The values are copied out with memcpy because this
    // address need not be aligned for their type, and they are read in the machine's own byte
    // order.
    const uint8_t* v = bytes.data + (size_t)index * fieldTypeBytes(bytes.type);
    switch (bytes.type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
        return std::to_string(v[0]);
    case TIFF_SBYTE:
        // The cast brings back the sign: byte 0xFF prints as -1.
        return std::to_string((int8_t)v[0]);
    case TIFF_SHORT: {
        uint16_t n;
        memcpy(&n, v, 2);
        return std::to_string(n);
    }
    case TIFF_SSHORT: {
        int16_t n;
        memcpy(&n, v, 2);
        return std::to_string(n);
    }
    case TIFF_LONG: {
        uint32_t n;
        memcpy(&n, v, 4);
        return std::to_string(n);
    }
    case TIFF_SLONG: {
        int32_t n;
        memcpy(&n, v, 4);
        return std::to_string(n);
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL: {
        // Both kinds of rational are fetched as unsigned halves; the last argument tells
        // rationalText whether to take them as signed.
        uint32_t parts[2];
        memcpy(parts, v, 8);
        return rationalText(parts[0], parts[1], bytes.type == TIFF_SRATIONAL);
    }
    case TIFF_FLOAT: {
        float n;
        memcpy(&n, v, 4);
        return numberText(n);
    }
    case TIFF_DOUBLE: {
        double n;
        memcpy(&n, v, 8);
        return numberText(n);
    }
    default:
        return "";
    }
}

/* An ASCII value as one string: the trailing zero (or zeros) dropped,
 * zeros inside kept as they are (jsonString shows them escaped). */
std::string asciiText(const TagBytes& bytes)
{
    uint32_t length = bytes.size;
    while (length > 0 && bytes.data[length - 1] == '\0')
        --length;
    return std::string((const char*)bytes.data, length);
}

// ASCII is one quoted string in both output forms, never an array. Other types become a JSON array
// or, in text, values separated by spaces.
std::string valuesText(const TagBytes& bytes, bool json)
{
    if (bytes.type == TIFF_ASCII)
        return jsonString(asciiText(bytes));
    // A type without a known size gives no way to step from value to value, so none are shown,
    // though tagLine still prints its type and count.
    if (fieldTypeBytes(bytes.type) == 0)
        return json ? "[]" : "";
    // Only text is cut: of 20 values a text line shows 16 and then an ellipsis, while JSON holds
    // all 20.
    uint32_t shown = json || bytes.count <= kTextValuesShown ? bytes.count : kTextValuesShown;
    std::string text = json ? "[" : "";
    for (uint32_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += json ? ", " : " ";
        text += valueText(bytes, i);
    }
    // These bytes are the ellipsis character in UTF-8.
    if (shown < bytes.count)
        text += " \xE2\x80\xA6";
    return text + (json ? "]" : "");
}

// A tag without a name is null in JSON and "unknown" in text. A text line reads like "256
// ImageWidth SHORT 1: 640", and the colon is left out when there are no values.
std::string tagLine(uint16_t tag, const TagBytes& bytes, bool json)
{
    const char* name = tagName(tag);
    if (json)
        return "{\"tag\": " + std::to_string(tag) +
               ", \"name\": " + (name ? jsonString(name) : std::string("null")) +
               ", \"type\": " + jsonString(fieldTypeName(bytes.type)) +
               ", \"count\": " + std::to_string(bytes.count) +
               ", \"values\": " + valuesText(bytes, true) + "}";
    std::string values = valuesText(bytes, false);
    return std::to_string(tag) + " " + (name ? name : "unknown") + " " + fieldTypeName(bytes.type) +
           " " + std::to_string(bytes.count) + (values.empty() ? "" : ": " + values);
}

// Walks the tag numbers of the page's IFD, queries each through the filter and keeps the finished
// lines. Nothing is printed until all queries have succeeded, so an error leaves no partial list
// or broken JSON on standard output.
int listTags(const TagsOptions& options)
{
    PageIfd page;
    int read = readPageIfd(options.file, options.page, &page);
    if (read != EXIT_OK)
        return read;
    const FilterEntries* filter = linkedFilter();
    std::vector<std::string> lines;
    // One flag for each possible 16-bit tag number, so any tag can index it without a bound check.
    std::vector<bool> seen(0x10000, false);
    for (uint16_t tag : page.tags) {
        /* fltGetTag answers the first entry of a number: list it once. */
        if (seen[tag] || (options.one && tag != options.tag))
            continue;
        seen[tag] = true;
        TagBytes bytes;
        FilterResult found = queryTagBytes(filter, options.file, options.page, FMT_TIFF, tag,
                                           page.fileLength, &bytes);
        // A result of 0 carries no error code of its own, so it is reported as FLT_INVALID_FILE.
        if (found != 1)
            return reportFileError(
                options.file, pageText(options.page) + ": cannot read tag " + std::to_string(tag),
                found == 0 ? FLT_INVALID_FILE : found);
        // tagLine builds a string of its own, so the bytes can be released straight after it.
        lines.push_back(tagLine(tag, bytes, options.json));
        releaseTagBytes(&bytes);
    }
    /* fltGetTag's answer for a tag the page lacks */
    if (options.one && lines.empty())
        return reportFileError(
            options.file, pageText(options.page) + " has no tag " + std::to_string(options.tag),
            FLT_NOT_HANDLED);
    // For a single tag, lines holds exactly one entry here: an empty list has already returned,
    // and `seen` keeps out repeats.
    std::string out;
    if (options.one)
        out = lines[0] + "\n";
    else if (options.json) {
        // The listing is always an array, "[]" for a page without tags, whereas the single-tag
        // command prints its bare object.
        out = "[";
        for (size_t i = 0; i < lines.size(); ++i)
            out += (i ? ",\n " : "") + lines[i];
        out += "]\n";
    } else
        for (const std::string& line : lines)
            out += line + "\n";
    fputs(out.c_str(), stdout);
    return EXIT_OK;
}

int runTags(int argc, char** argv, bool one)
{
    TagsOptions options;
    options.command = one ? "tag" : "tags";
    options.one = one;
    int parsed = parseTagsOptions(argc, argv, &options);
    if (parsed != 0)
        return parsed < 0 ? EXIT_OK : parsed;
    // Taken only after the arguments have passed, so a usage error reads no input. It stays in
    // scope until listTags has finished with the file.
    PipedInput piped;
    parsed = takePipedInput(&options.file, &piped);
    if (parsed != EXIT_OK)
        return parsed;
    return listTags(options);
}

} // namespace

// Here a second operand is a usage error, since no NUM is expected.
int runTagsCommand(int argc, char** argv)
{
    return runTags(argc, argv, false);
}

int runTagCommand(int argc, char** argv)
{
    return runTags(argc, argv, true);
}
