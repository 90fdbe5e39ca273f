/* The cross-platform comparison table: what fltInfo says of a list of files,
 * one line per page, in a form that the Windows test host (through the DLL)
 * and the Linux counterpart (through the shared library) print identically.
 *
 * Every line starts with its table's name ("info"), then the file and page,
 * so that further tables ("load" with pixel checksums) can be added beside
 * it and compared the same way. */
#ifndef VXTIFF_WIN_INFO_TABLE_H
#define VXTIFF_WIN_INFO_TABLE_H

#include "hostside/filter_entries.h"
#include "vxtiff.h"

/* Prints the info lines of every file `names[i]` (paths relative to `root`,
 * printed as given).  Returns the number of files that could not be opened. */
int printInfoTable(const FilterEntries* filter, const char* root, int count, char** names);

/* Writes the built-in malformed files into `workDir` with the host's file
 * services and prints their info lines (named "malformed/<case>"), after
 * those of a sparse file whose page lies past 3 GiB ("large/..."), written
 * and read through the host's unsigned 32-bit seeks.  Returns the number of
 * files that could not be written. */
int printMalformedTable(const FilterEntries* filter, const char* workDir);

#endif
