/* Windows test host: loads VXTIFF32.DLL the way the host kernel does, checks
 * that every entry point resolves by name and by its ordinal to the same
 * address, then prints the info table of the files named on the command
 * line and of the built-in malformed files.
 *
 *   wintest.exe --root DIR --work DIR NAME...
 *
 * Exit status 0 when every export matched and every file could be read. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "vxhost.h"
#include "vxtiff.h"
#include "win/info_table.h"

struct ExportName {
    const char* name;
    WORD ordinal;
};

static const ExportName kExports[] = {
    {"DllMain", 1},        {"fltInfo", 100},    {"fltLoad", 101},          {"fltSave", 102},
    {"fltComment", 103},   {"fltGetStamp", 104}, {"fltGetTag", 105},       {"fltStartSaveData", 106},
    {"fltSaveData", 107},  {"fltStopSaveData", 108},
};

/* Prints one line per export; returns how many did not match. */
static int checkExports(HMODULE filter)
{
    int bad = 0;
    for (const ExportName& e : kExports) {
        FARPROC byName = GetProcAddress(filter, e.name);
        FARPROC byOrdinal = GetProcAddress(filter, MAKEINTRESOURCEA(e.ordinal));
        const char* verdict = byName == nullptr ? "missing-name"
                              : byOrdinal == nullptr ? "missing-ordinal"
                              : byName != byOrdinal ? "different"
                                                    : "ok";
        if (strcmp(verdict, "ok") != 0)
            ++bad;
        printf("export %s ordinal=%u %s\n", e.name, (unsigned)e.ordinal, verdict);
    }
    return bad;
}

int main(int argc, char** argv)
{
    const char* root = ".";
    const char* work = nullptr;
    int first = 1;
    while (first < argc && strncmp(argv[first], "--", 2) == 0) {
        if (first + 1 >= argc) {
            fprintf(stderr, "wintest: %s needs a value\n", argv[first]);
            return 2;
        }
        if (strcmp(argv[first], "--root") == 0)
            root = argv[first + 1];
        else if (strcmp(argv[first], "--work") == 0)
            work = argv[first + 1];
        else {
            fprintf(stderr, "wintest: unknown option %s\n", argv[first]);
            return 2;
        }
        first += 2;
    }

    HMODULE filter = LoadLibraryA("VXTIFF32.DLL");
    if (filter == nullptr) {
        fprintf(stderr, "wintest: LoadLibrary(VXTIFF32.DLL) failed, error %lu\n", GetLastError());
        return 1;
    }
    int bad = checkExports(filter);

    /* The table goes through the ordinal, the way an old host binds. */
    InfoEntryPoint info = (InfoEntryPoint)(void*)GetProcAddress(filter, MAKEINTRESOURCEA(100));
    if (info == nullptr) {
        fprintf(stderr, "wintest: fltInfo has no ordinal 100\n");
        return 1;
    }
    int missing = printInfoTable(info, root, argc - first, argv + first);
    if (work != nullptr)
        missing += printMalformedTable(info, work);
    fflush(stdout);

    FreeLibrary(filter);
    if (bad != 0 || missing != 0) {
        fprintf(stderr, "wintest: %d export(s) wrong, %d file(s) unreadable\n", bad, missing);
        return 1;
    }
    return 0;
}
