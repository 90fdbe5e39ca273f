/* Command line of the comparison programs (wintest.exe and native_table):
 *
 *   PROGRAM [--root DIR] [--work DIR] NAME... [--load ROOT NAME...]...
 *
 * NAMEs before the first --load go to the info table (relative to --root);
 * each --load ROOT starts a group of files for the load table, relative to
 * ROOT.  --work names the folder for the malformed files. */
#ifndef VXTIFF_WIN_TABLE_ARGS_H
#define VXTIFF_WIN_TABLE_ARGS_H

enum { kMaxLoadGroups = 8 };

struct LoadGroup {
    const char* root;
    int count;
    char** names;
};

struct TableArgs {
    const char* root;
    const char* work; /* null: no malformed table */
    int infoCount;
    char** infoNames;
    int groupCount;
    LoadGroup groups[kMaxLoadGroups];
};

/* 1 when the command line is well formed, else 0 after a message on stderr. */
int parseTableArgs(const char* program, int argc, char** argv, TableArgs* args);

#endif
