/* Helpers shared by the vxtiff sub-commands: names of result and format
 * codes, the one-line error form, and option parsing. */
#ifndef VXTIFF_CLI_CLI_COMMON_H
#define VXTIFF_CLI_CLI_COMMON_H

#include <stdint.h>

#include <string>

/* Exit statuses of every command. */
#define EXIT_OK 0
#define EXIT_BAD_INPUT 1
#define EXIT_BAD_USAGE 2
/* load --partial (and convert --partial): a damaged page was written with
 * what the filter decoded, the rest blank. */
#define EXIT_PARTIAL 3

/* "FLT_READ_FAILED", or "FLT_UNKNOWN(-99)" for a code without a name. */
std::string resultCodeName(int32_t code);
/* "FMT_TIFF_LZW", or "FMT_UNKNOWN" for a code without a name. */
const char* formatCodeName(int32_t format);
const char* viewLayoutName(int32_t layout);
const char* colorOrderName(int32_t order);
/* INFO_* flag names joined by '|', "" for none. */
std::string infoFlagNames(uint32_t flags);

/* The input the command reads as `path` is named `name` in every message
 * and listing (a pipe copied to a temporary file, cli/piped_input.h). */
void nameInputAs(const std::string& path, const std::string& name);
/* `file` as the user named it. */
std::string userGivenName(const std::string& file);
/* The same, control characters escaped (printableText). */
std::string userFileName(const std::string& file);

/* The one form of every error about a file, on stderr:
 * `vxtiff: FILE: WHAT (WHY)`, WHY the result code's name (FLT_READ_FAILED)
 * or the operating system's reason; both return EXIT_BAD_INPUT. */
int reportFileError(const std::string& file, const std::string& what, int32_t code);
int reportOsError(const std::string& file, const std::string& what, const std::string& reason);
/* `vxtiff: warning: FILE: WHAT` on stderr, for work that went on anyway. */
void reportFileWarning(const std::string& file, const std::string& what);
/* Prints `vxtiff: COMMAND: WHAT` and a hint to --help on stderr and returns
 * EXIT_BAD_USAGE. */
int reportUsageError(const char* command, const std::string& what);

/* The end of every command's help: main takes --max-memory for every
 * command. */
#define MAX_MEMORY_HELP                                                                            \
    "\n--max-memory SIZE (or --max-memory=SIZE): the most memory the filter may\n"                 \
    "hold for a page, in bytes or with a K, M or G suffix; 0: no limit; default\n"                 \
    "2G.\n"

/* The version every command prints for --version. */
extern const char kVxtiffVersion[];
int printVersion();

/* A decimal integer that fills the whole text and fits in int32. */
bool parseInt32(const char* text, int32_t* value);

/* A byte count: decimal digits with an optional K, M or G suffix (powers
 * of 1024), no overflow. */
bool parseByteSize(const char* text, uint64_t* bytes);

/* A text for one line of text output or stderr: control characters
 * escaped (\n, \t, \r, \xNN) so that a file name cannot start a line
 * or forge a field. */
std::string printableText(const std::string& text);
/* A text as a JSON string literal, quotes included: valid JSON for any
 * bytes, each byte that is not part of well-formed UTF-8 as \ufffd and
 * control characters as \u00XX. */
std::string jsonString(const std::string& text);

#endif
