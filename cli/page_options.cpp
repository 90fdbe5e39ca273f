/*
 * Scans the command line with getopt_long into PageOptions and collects what remains as operands;
 * the one-file variant runs that scan first, then demands exactly one operand. A nonzero result
 * ends the scan at once, so options after --help or --version are not looked at.
 */
#include "cli/page_options.h"

#include <getopt.h>

#include <string>

#include "cli/cli_common.h"

int parsePageOptions(int argc, char** argv, const char* command, PageOptions* options)
{
    static const option kOptions[] = {
        {"page", required_argument, nullptr, 'p'},
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0; /* a fresh scan (GNU getopt) */
    // Silences getopt's own messages, leaving the error line to reportUsageError.
    opterr = 0;
    for (;;) {
        // The leading colon makes a missing value come back as ':' instead of '?'. Only -h exists
        // as a short option; 'p', 'j' and 'V' are just return codes.
        int c = getopt_long(argc, argv, ":h", kOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'h':
            return kPageOptionsHelp;
        case 'V':
            printVersion();
            return -1;
        case 'j':
            options->json = true;
            break;
        case 'p':
            if (!parseInt32(optarg, &options->page) || options->page < 1)
                return reportUsageError(command, std::string("bad page number '") + optarg +
                                                     "': pages count from 1");
            break;
        case ':':
            return reportUsageError(command, std::string(argv[optind - 1]) + " needs a value");
        default:
            return reportUsageError(command,
                                    std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // GNU getopt has by default moved operands behind the options, so "a.tif --json" leaves a.tif
    // here. The stored pointers are argv's own strings, not copies.
    for (int i = optind; i < argc; i++)
        options->operands.push_back(argv[i]);
    return 0;
}

int parseOneFileOptions(int argc, char** argv, const char* command, void (*usage)(FILE*),
                        PageOptions* options, const char** file)
{
    int status = parsePageOptions(argc, argv, command, options);
    if (status == kPageOptionsHelp) {
        usage(stdout);
        return -1;
    }
    if (status != 0)
        return status;
    if (options->operands.size() > 1)
        return reportUsageError(command, "only one FILE may be given");
    if (options->operands.empty())
        return reportUsageError(command, "no FILE given");
    *file = options->operands[0];
    return 0;
}
