/* Windows test host: loads VXTIFF32.DLL the way the host kernel does, checks
 * that every entry point resolves by name and by its ordinal to the same
 * address, then prints the info table of the files named on the command
 * line and of the built-in malformed files, and the load table (pixel
 * checksums) of the --load groups.  Command line: see win/table_args.h.
 *
 * Exit status 0 when every export matched and every file could be read. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "hostside/filter_entries.h"
#include "vxhost.h"
#include "vxtiff.h"
#include "win/info_table.h"
#include "win/load_table.h"
#include "win/table_args.h"

struct ExportName {
    const char* name;
    WORD ordinal;
};

static const ExportName kExports[] = {
    {"DllMain", 1},       {"fltInfo", 100},         {"fltLoad", 101},   {"fltSave", 102},
    {"fltComment", 103},  {"fltGetStamp", 104},     {"fltGetTag", 105}, {"fltStartSaveData", 106},
    {"fltSaveData", 107}, {"fltStopSaveData", 108},
};

/* Prints one line per export; returns how many did not match. */
static int checkExports(HMODULE filter)
{
    int bad = 0;
    for (const ExportName& e : kExports) {
        FARPROC byName = GetProcAddress(filter, e.name);
        FARPROC byOrdinal = GetProcAddress(filter, MAKEINTRESOURCEA(e.ordinal));
        const char* verdict = byName == nullptr      ? "missing-name"
                              : byOrdinal == nullptr ? "missing-ordinal"
                              : byName != byOrdinal  ? "different"
                                                     : "ok";
        if (strcmp(verdict, "ok") != 0)
            ++bad;
        printf("export %s ordinal=%u %s\n", e.name, (unsigned)e.ordinal, verdict);
    }
    return bad;
}

int main(int argc, char** argv)
{
    TableArgs args;
    if (!parseTableArgs("wintest", argc, argv, &args))
        return 2;

    HMODULE filter = LoadLibraryA("VXTIFF32.DLL");
    if (filter == nullptr) {
        fprintf(stderr, "wintest: LoadLibrary(VXTIFF32.DLL) failed, error %lu\n", GetLastError());
        return 1;
    }
    int bad = checkExports(filter);

    /* The info table goes through the ordinal, the way an old host binds;
     * the load table through the name. */
    FilterEntries entries = {};
    entries.info = (InfoEntryPoint)(void*)GetProcAddress(filter, MAKEINTRESOURCEA(100));
    entries.load = (LoadEntryPoint)(void*)GetProcAddress(filter, "fltLoad");
    entries.getTag = (TagEntryPoint)(void*)GetProcAddress(filter, "fltGetTag");
    if (entries.info == nullptr || entries.load == nullptr) {
        fprintf(stderr, "wintest: fltInfo (ordinal 100) or fltLoad (by name) missing\n");
        return 1;
    }
    int missing = printInfoTable(&entries, args.root, args.infoCount, args.infoNames);
    if (args.work != nullptr)
        missing += printMalformedTable(&entries, args.work);
    for (int g = 0; g < args.groupCount; ++g)
        missing += printLoadTable(&entries, args.groups[g].root, args.groups[g].count,
                                  args.groups[g].names);
    fflush(stdout);

    FreeLibrary(filter);
    if (bad != 0 || missing != 0) {
        fprintf(stderr, "wintest: %d export(s) wrong, %d file(s) unreadable\n", bad, missing);
        return 1;
    }
    return 0;
}
