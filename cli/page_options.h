/* The options that the commands describing one page share: --page N,
 * --json, --help and --version (getopt_long: options anywhere, --page=N,
 * '--' ends them), and the operands that remain. */
#ifndef VXTIFF_CLI_PAGE_OPTIONS_H
#define VXTIFF_CLI_PAGE_OPTIONS_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

struct PageOptions {
    int32_t page = 1;  /* the caller's default stays when --page is absent */
    bool json = false;
    std::vector<const char*> operands;
};

/* parsePageOptions' answer after --help: the caller prints its usage. */
const int kPageOptionsHelp = -2;

/* 0 when the options are usable; kPageOptionsHelp after --help; -1 after
 * --version (printed); else the exit status of a usage error (reported
 * in one line naming `command`). */
int parsePageOptions(int argc, char** argv, const char* command, PageOptions* options);

/* parsePageOptions for a command of exactly one FILE operand: --help
 * prints `usage` and answers -1; a missing or second FILE is a usage
 * error.  On 0, *file is the FILE. */
int parseOneFileOptions(int argc, char** argv, const char* command, void (*usage)(FILE*),
                        PageOptions* options, const char** file);

#endif
