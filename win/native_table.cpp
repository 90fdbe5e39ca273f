/* Linux counterpart of wintest.exe: the same info table, through the shared
 * filter library, so that the two builds can be compared line by line.
 *
 *   native_table --root DIR --work DIR NAME... */
#include <stdio.h>
#include <string.h>

#include "vxtiff.h"
#include "win/info_table.h"

int main(int argc, char** argv)
{
    const char* root = ".";
    const char* work = nullptr;
    int first = 1;
    while (first < argc && strncmp(argv[first], "--", 2) == 0) {
        if (first + 1 >= argc) {
            fprintf(stderr, "native_table: %s needs a value\n", argv[first]);
            return 2;
        }
        if (strcmp(argv[first], "--root") == 0)
            root = argv[first + 1];
        else if (strcmp(argv[first], "--work") == 0)
            work = argv[first + 1];
        else {
            fprintf(stderr, "native_table: unknown option %s\n", argv[first]);
            return 2;
        }
        first += 2;
    }
    int missing = printInfoTable(fltInfo, root, argc - first, argv + first);
    if (work != nullptr)
        missing += printMalformedTable(fltInfo, work);
    fflush(stdout);
    return missing == 0 ? 0 : 1;
}
