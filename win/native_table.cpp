/* Linux counterpart of wintest.exe: the same info and load tables, through
 * the shared filter library, so that the two builds can be compared line by
 * line.  Command line: see win/table_args.h. */
#include <stdio.h>

#include "hostside/linked_filter.h"
#include "vxtiff.h"
#include "win/info_table.h"
#include "win/load_table.h"
#include "win/table_args.h"

int main(int argc, char** argv)
{
    TableArgs args;
    if (!parseTableArgs("native_table", argc, argv, &args))
        return 2;
    const FilterEntries* filter = linkedFilter();
    int missing = printInfoTable(filter, args.root, args.infoCount, args.infoNames);
    if (args.work != nullptr)
        missing += printMalformedTable(filter, args.work);
    for (int g = 0; g < args.groupCount; ++g)
        missing +=
            printLoadTable(filter, args.groups[g].root, args.groups[g].count, args.groups[g].names);
    fflush(stdout);
    return missing == 0 ? 0 : 1;
}
