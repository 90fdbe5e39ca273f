/*
 * Splits argv in one left-to-right pass into leading options, info names and load groups. The name
 * lists are pointers into argv, not copies, so argv must outlive the filled TableArgs.
 */
#include "win/table_args.h"

#include <stdio.h>
#include <string.h>

int parseTableArgs(const char* program, int argc, char** argv, TableArgs* args)
{
    memset(args, 0, sizeof *args);
    args->root = ".";
    int at = 1;
    // The loop ends at the first plain name, so a later --root counts as a name.
    while (at < argc && strncmp(argv[at], "--", 2) == 0 && strcmp(argv[at], "--load") != 0) {
        if (at + 1 >= argc) {
            fprintf(stderr, "%s: %s needs a value\n", program, argv[at]);
            return 0;
        }
        if (strcmp(argv[at], "--root") == 0)
            args->root = argv[at + 1];
        else if (strcmp(argv[at], "--work") == 0)
            args->work = argv[at + 1];
        else {
            fprintf(stderr, "%s: unknown option %s\n", program, argv[at]);
            return 0;
        }
        at += 2;
    }
    args->infoNames = argv + at;
    while (at < argc && strcmp(argv[at], "--load") != 0)
        ++at;
    // For "prog --root d a b --load r c", names start at 3 and at stops at 5, giving 2.
    args->infoCount = (int)(argv + at - args->infoNames);
    while (at < argc) {
        /* argv[at] is "--load" */
        if (at + 1 >= argc || args->groupCount == kMaxLoadGroups) {
            fprintf(stderr, "%s: --load needs a folder (at most %d groups)\n", program,
                    (int)kMaxLoadGroups);
            return 0;
        }
        LoadGroup* group = &args->groups[args->groupCount++];
        group->root = argv[at + 1];
        at += 2;
        group->names = argv + at;
        while (at < argc && strcmp(argv[at], "--load") != 0)
            ++at;
        // Zero when another --load or the end follows the folder directly.
        group->count = (int)(argv + at - group->names);
    }
    return 1;
}
