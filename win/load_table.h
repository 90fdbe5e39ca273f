/* The load half of the cross-platform comparison table: every page of a
 * list of files loaded through fltLoad into a target prepared the way a
 * host prepares it from fltInfo, one line per load with a checksum of the
 * delivered pixels, printed identically by the Windows test host and its
 * Linux counterpart. */
#ifndef VXTIFF_WIN_LOAD_TABLE_H
#define VXTIFF_WIN_LOAD_TABLE_H

#include "hostside/filter_entries.h"
#include "vxtiff.h"

/* Prints the load lines of every page of `names[i]` (paths relative to
 * `root`, printed as given): the plain load, and for pages stored in
 * another orientation also the load that keeps it.  Returns the number of
 * files that could not be opened. */
int printLoadTable(const FilterEntries* filter, const char* root, int count, char** names);

#endif
