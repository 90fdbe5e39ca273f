/* vxtiff: a command-line host of the TIFF filter. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "cli/batch_worker.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "vxhost.h"

/* What the host kernel may hold for one page unless --max-memory says
 * otherwise: a hostile file cannot make vxtiff take more. */
static const uint64_t kDefaultMemoryLimit = (uint64_t)2 << 30;
// An array rather than a pointer, because takeMemoryLimit gets the name's length from its sizeof.
static const char kMaxMemoryOption[] = "--max-memory";

// The caller picks the stream: stdout when help was asked for, stderr when the command line was
// wrong, so that an error puts no usage text into piped output.
static void printUsage(FILE* out)
{
    // The text is itself the format string, so a percent sign added to it has to be doubled.
    fprintf(out, "usage: vxtiff <command> [arguments]\n"
                 "\n"
                 "commands:\n"
                 "  info FILE [--page N] [--json]   describe the pages of a TIFF file\n"
                 "  load FILE OUT.png [--page N] [--keep-orientation] [--keep-signed]\n"
                 "                    [--clip X,Y,W,H]\n"
                 "                                  decode a page of a TIFF file to a PNG\n"
                 "                                  (OUT.png '-': standard output)\n"
                 "  save IN OUT.tif [--compression none|packbits|lzw|mh|g3|g3-2d|g4] [--cmyk]\n"
                 "                  [--ycbcr] [--append] [--fill-lsb] [--comment NAME=TEXT]...\n"
                 "                  [--tag NUM:TYPE=VALUE]... [--page N] [--exif [--stamp S.png]]\n"
                 "                                  write a PNG or a TIFF page as a TIFF page\n"
                 "  tags FILE [--page N] [--json]   list every tag of a page\n"
                 "  tag FILE NUM [--page N] [--json]\n"
                 "                                  print one tag of a page\n"
                 "  comments FILE [--page N] [--json]\n"
                 "                                  list the comment items (TIFF, EXIF, GPS)\n"
                 "  stamp FILE OUT.png              write the stamp (the second page) as a PNG\n"
                 "  copy IN OUT.tif [--pages LIST] [--append]\n"
                 "                                  copy pages, coded data unchanged where it can\n"
                 "  split IN DIR                    one file per page: DIR/page-N.tif\n"
                 "  join OUT.tif IN...              the pages of several files in one\n"
                 "  convert --to png|tiff --out DIR [--compression C] [--jobs N]\n"
                 "          [--report FILE] FILE... ('-': names on standard input)\n"
                 "                                  convert every page of many files at once\n"
                 "\n"
                 "every command takes --max-memory SIZE (K, M or G; 0: no limit):\n"
                 "the most memory the filter may hold for a page (default 2G)\n"
                 "\n"
                 "'vxtiff <command> --help' describes the options of a command;\n"
                 "'vxtiff --version' prints the version.\n");
}

/* Takes --max-memory SIZE and --max-memory=SIZE out of the command's
 * arguments (up to a "--"), so that every command has it; the new
 * argument count, or -1 after a usage error. */
static int takeMemoryLimit(int argc, char** argv, uint64_t* limit)
{
    // sizeof counts the closing NUL; without it the name is 12 characters long.
    const size_t nameLength = sizeof kMaxMemoryOption - 1;
    // The program and command names stay in slots 0 and 1. Arguments are compacted in place: kept
    // never passes i, so no argument is overwritten before it has been read.
    int kept = 2;
    for (int i = 2; i < argc; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "--") == 0) {
            // The "--" itself is copied too, since the command's own parser still needs it to end
            // its options. What follows it stays untouched, even a file named like this option.
            while (i < argc)
                argv[kept++] = argv[i++];
            break;
        }
        const char* value = nullptr;
        if (strcmp(arg, kMaxMemoryOption) == 0) {
            if (i + 1 >= argc) {
                reportUsageError(argv[1], "--max-memory needs a value");
                return -1;
            }
            // Stepping i here consumes the value as well, so neither word reaches the command.
            value = argv[++i];
        } else if (strncmp(arg, kMaxMemoryOption, nameLength) == 0 && arg[nameLength] == '=') {
            // Nothing after the '=' gives an empty string, which goes to parseByteSize like any
            // other value.
            value = arg + nameLength + 1;
        } else {
            // A longer name that merely starts the same way also lands here and is left for the
            // command to judge.
            argv[kept++] = argv[i];
            continue;
        }
        // Each occurrence is parsed into the same limit, so the last of several valid ones counts.
        if (!parseByteSize(value, limit)) {
            reportUsageError(argv[1], std::string("--max-memory takes a size such as 512M, not '") +
                                          value + "'");
            return -1;
        }
    }
    // Keeps the rule that argv ends in a null pointer at the new count. For "vxtiff load
    // --max-memory 1G a.tif b.png", argc is 6; the two file names move to slots 2 and 3, slot 4
    // becomes null and 4 is returned.
    argv[kept] = nullptr;
    return kept;
}

// Settles help and version first, then strips the memory option, applies the limit and hands over
// to one command, whose return value becomes the exit status.
int main(int argc, char** argv)
{
    if (argc < 2) {
        printUsage(stderr);
        return EXIT_BAD_USAGE;
    }
    // The command must come first: a --max-memory placed before it would be taken as the command
    // name and refused as unknown.
    const char* command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 ||
        strcmp(command, "help") == 0) {
        printUsage(stdout);
        return EXIT_OK;
    }
    if (strcmp(command, "--version") == 0)
        return printVersion();
    uint64_t memoryLimit = kDefaultMemoryLimit;
    // From here on only the new count is valid, as slots beyond the null may still hold old
    // arguments.
    argc = takeMemoryLimit(argc, argv, &memoryLimit);
    if (argc < 0)
        return EXIT_BAD_USAGE;
    // Set before the dispatch, so the limit is in force before a command opens its first page.
    hostSetMemoryLimit(memoryLimit);
    installOutputCleanup();
    /* Each command sees its own name as argv[0]. */
    if (strcmp(command, "info") == 0)
        return runInfoCommand(argc - 1, argv + 1);
    if (strcmp(command, "load") == 0)
        return runLoadCommand(argc - 1, argv + 1);
    if (strcmp(command, "save") == 0)
        return runSaveCommand(argc - 1, argv + 1);
    if (strcmp(command, "tags") == 0)
        return runTagsCommand(argc - 1, argv + 1);
    if (strcmp(command, "tag") == 0)
        return runTagCommand(argc - 1, argv + 1);
    if (strcmp(command, "comments") == 0)
        return runCommentsCommand(argc - 1, argv + 1);
    if (strcmp(command, "stamp") == 0)
        return runStampCommand(argc - 1, argv + 1);
    if (strcmp(command, "copy") == 0)
        return runCopyCommand(argc - 1, argv + 1);
    if (strcmp(command, "split") == 0)
        return runSplitCommand(argc - 1, argv + 1);
    if (strcmp(command, "join") == 0)
        return runJoinCommand(argc - 1, argv + 1);
    if (strcmp(command, "convert") == 0)
        return runConvertCommand(argc - 1, argv + 1);
    // The usage text does not list this command. Its name comes from a shared constant, and its
    // arguments have passed through takeMemoryLimit like those of the others.
    if (strcmp(command, kBatchWorkerCommand) == 0)
        return runBatchWorker(argc - 1, argv + 1);
    fprintf(stderr, "vxtiff: unknown command '%s'\n", command);
    printUsage(stderr);
    return EXIT_BAD_USAGE;
}
