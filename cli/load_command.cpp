#include <cstdio>

#include "cli/commands.h"

int runLoadCommand(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "vxtiff: load is not available in this build\n");
    return 2;
}
