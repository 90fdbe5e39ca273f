/* 64-bit file offsets on 32-bit systems too: a scratch file may pass 2 GiB
 * (a piped input, a turned page). */
#define _FILE_OFFSET_BITS 64

#include "cli/scratch_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

int openScratchFile(const char* purpose)
{
    const char* dir = getenv("TMPDIR");
    std::string pattern =
        std::string(dir && *dir ? dir : "/tmp") + "/vxtiff-" + purpose + "-XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd >= 0)
        unlink(pattern.c_str());
    return fd;
}
