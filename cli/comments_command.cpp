/* vxtiff comments FILE: every comment item of a page that fltComment
 * answers - the page's text tags, its EXIF and GPS fields - by the tag's
 * name, as a host asks them (the size, then the bytes). */
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/page_options.h"
#include "cli/page_ifd.h"
#include "cli/piped_input.h"
#include "hostside/comment_bytes.h"
#include "hostside/comment_items.h"
#include "hostside/linked_filter.h"
#include "vxtiff.h"

namespace
{

/* A UserComment starts with an 8-byte character code ("ASCII\0\0\0"). */
const uint32_t kUserCommentCodeBytes = 8;
const uint32_t kRationalBytes = 8;

struct CommentsOptions {
    const char* file = nullptr;
    int32_t page = 1;
    bool json = false;
};

void printCommentsUsage(FILE* out)
{
    fprintf(out, "usage: vxtiff comments [--page N] [--json] FILE\n"
                 "\n"
                 "Lists every comment item of a page of the TIFF file FILE by its TIFF,\n"
                 "EXIF or GPS tag name (Artist, Copyright, DateTime, ImageDescription,\n"
                 "Make, Model, Software, ..., ExposureTime, DateTimeOriginal,\n"
                 "GPSLatitude, ...) with its value: texts as stored, rationals as\n"
                 "numbers (GPS coordinates as degrees, minutes and seconds).\n"
                 "\n"
                 "  --page N   page N (counted from 1; default 1; also --page=N)\n"
                 "  --json     one JSON object keyed by the names instead of text\n"
                 "  --version  print the version\n"
                 "  --help     print this help\n"
                 "\n"
                 "Options may come anywhere; '--' ends them.\n"
                 "Exit status: 0 success, 1 the file cannot be read, 2 bad usage.\n"
                 MAX_MEMORY_HELP);
}

int parseCommentsOptions(int argc, char** argv, CommentsOptions* options)
{
    PageOptions parsed;
    parsed.page = options->page;
    int status = parseOneFileOptions(argc, argv, "comments", printCommentsUsage, &parsed, &options->file);
    options->page = parsed.page;
    options->json = parsed.json;
    return status;
}

// Puts the word together by shifts, so that neither this machine's byte order nor alignment
// matters. M is big-endian and any other letter counts as little-endian: 00 00 00 48 is 72 under
// M. The casts keep the top byte from being shifted into the sign of an int.
uint32_t fileWord(const uint8_t* bytes, char byteOrder)
{
    if (byteOrder == 'M')
        return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 |
               bytes[3];
    return (uint32_t)bytes[3] << 24 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[1] << 8 | bytes[0];
}

/* A text as stored, its terminating zero (or zeros) dropped. */
std::string storedText(const uint8_t* bytes, uint32_t size)
{
    // Testing size first lets an item made of zeros only end as an empty text; zeros inside the
    // text stay.
    while (size > 0 && bytes[size - 1] == '\0')
        --size;
    return std::string((const char*)bytes, size);
}

/* The item's value: a JSON string or number, or an array of numbers for
 * several rationals (text output shows the array's numbers spaced). */
std::string itemValue(const CommentItem& item, const CommentBytes& bytes, char byteOrder, bool json)
{
    switch (item.form) {
    case ITEM_USER_COMMENT:
        // With fewer than 8 bytes there is no room for the code, and what is there is shown as
        // plain text.
        if (bytes.size >= kUserCommentCodeBytes)
            return jsonString(
                storedText(bytes.data + kUserCommentCodeBytes, bytes.size - kUserCommentCodeBytes));
        return jsonString(storedText(bytes.data, bytes.size));
    case ITEM_BYTE_NUMBERS: {
        std::string text;
        for (uint32_t i = 0; i < bytes.size; ++i)
            text += (i ? "." : "") + std::to_string(bytes.data[i]);
        return json ? jsonString(text) : text;
    }
    case ITEM_SHORT: {
        uint16_t value = 0;
        // Copied in this machine's own byte order, unlike the rationals, which follow byteOrder.
        // Fewer than two bytes show as 0.
        if (bytes.size >= sizeof value)
            memcpy(&value, bytes.data, sizeof value);
        return std::to_string(value);
    }
    case ITEM_RATIONAL:
    case ITEM_SRATIONAL: {
        // Bytes left over after the last whole rational are ignored. A GPS coordinate of 24 bytes
        // gives three numbers.
        uint32_t count = bytes.size / kRationalBytes;
        std::string text;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* v = bytes.data + (size_t)i * kRationalBytes;
            text += (i ? (json ? ", " : " ") : "") + rationalText(fileWord(v, byteOrder),
                                                                  fileWord(v + 4, byteOrder),
                                                                  item.form == ITEM_SRATIONAL);
        }
        // One rational is a bare JSON number; none gives [], so that the name is still followed by
        // a value.
        return json && count != 1 ? "[" + text + "]" : text;
    }
    default:
        // Texts are quoted and escaped in text output too, so a line break inside a value cannot
        // start a new line.
        return jsonString(storedText(bytes.data, bytes.size));
    }
}

int listComments(const CommentsOptions& options)
{
    PageIfd page;
    int read = readPageIfd(options.file, options.page, &page);
    if (read != EXIT_OK)
        return read;
    const FilterEntries* filter = linkedFilter();
    int32_t itemCount = 0;
    const CommentItem* items = commentItems(&itemCount);
    // Gathered first and printed at the end, so that an item that cannot be read leaves stdout
    // empty instead of holding half a list or an unclosed JSON object.
    std::vector<std::string> lines;
    for (int32_t i = 0; i < itemCount; ++i) {
        CommentBytes bytes;
        FilterResult found = queryCommentBytes(filter, options.file, options.page, FMT_TIFF,
                                               items[i].slot, page.fileLength, &bytes);
        // 0 means that the page lacks the item, 1 that bytes holds it; any other result is an
        // error code and ends the command.
        if (found == 0)
            continue;
        if (found != 1)
            return reportFileError(
                options.file, pageText(options.page) + ": cannot read " + items[i].name, found);
        std::string value = itemValue(items[i], bytes, page.byteOrder, options.json);
        // value is a string of its own by now, so the bytes can go; itemValue must not run after
        // this.
        releaseCommentBytes(&bytes);
        lines.push_back(options.json ? jsonString(items[i].name) + ": " + value
                                     : std::string(items[i].name) + ": " + value);
    }
    std::string out;
    if (options.json) {
        // A page without items gives {} here and no output at all in text form.
        out = "{";
        for (size_t i = 0; i < lines.size(); ++i)
            out += (i ? ", " : "") + lines[i];
        out += "}\n";
    } else
        for (const std::string& line : lines)
            out += line + "\n";
    fputs(out.c_str(), stdout);
    return EXIT_OK;
}

} // namespace

int runCommentsCommand(int argc, char** argv)
{
    CommentsOptions options;
    int parsed = parseCommentsOptions(argc, argv, &options);
    // A negative result means that the run is already complete, which is a success to the shell; a
    // positive one is the exit status.
    if (parsed != 0)
        return parsed < 0 ? EXIT_OK : parsed;
    PipedInput piped;
    // Gets the address of options.file and can so replace the path, which is why it runs before
    // listComments; piped stays in scope until that has returned.
    parsed = takePipedInput(&options.file, &piped);
    if (parsed != EXIT_OK)
        return parsed;
    return listComments(options);
}
