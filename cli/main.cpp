/* vxtiff: a command-line host of the TIFF filter. */
#include <stdio.h>
#include <string.h>

#include "cli/cli_common.h"
#include "cli/commands.h"

static void printUsage(FILE* out)
{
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
                 "'vxtiff <command> --help' describes the options of a command;\n"
                 "'vxtiff --version' prints the version.\n");
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        printUsage(stderr);
        return EXIT_BAD_USAGE;
    }
    const char* command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 ||
        strcmp(command, "help") == 0) {
        printUsage(stdout);
        return EXIT_OK;
    }
    if (strcmp(command, "--version") == 0)
        return printVersion();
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
    fprintf(stderr, "vxtiff: unknown command '%s'\n", command);
    printUsage(stderr);
    return EXIT_BAD_USAGE;
}
