/* Shared by the fuzz harnesses: the host kernel opens files only by name,
 * so each input is written to a file of this process first. */
#ifndef VXTIFF_FUZZ_FUZZ_HOST_FILE_H
#define VXTIFF_FUZZ_FUZZ_HOST_FILE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "vxhost.h"

/* Path of this process's input file, written with the input's bytes.
 * Null when it cannot be written (the input is then skipped). */
static inline const char* writeFuzzInput(const uint8_t* data, size_t size) {
    static char path[128];
    if (!path[0]) {
        const char* dir = getenv("TMPDIR");
        snprintf(path, sizeof path, "%s/vxtiff-fuzz-%ld.tif", dir && *dir ? dir : "/tmp",
                 (long)getpid());
    }
    FILE* f = fopen(path, "wb");
    if (!f) return nullptr;
    size_t written = size ? fwrite(data, 1, size, f) : 0;
    if (fclose(f) != 0 || written != size) return nullptr;
    return path;
}

/* A call that left host memory or a file handle behind is a bug: stop
 * here so that libFuzzer keeps the input. */
static inline void requireNothingLive(const char* what) {
    HostStats stats;
    hostGetStats(&stats);
    if (stats.liveBlocks != 0 || stats.openHandles != 0 || stats.liveBitmaps != 0 ||
        stats.livePalettes != 0) {
        fprintf(stderr, "%s left %lld blocks, %lld handles, %lld bitmaps, %lld palettes\n", what,
                (long long)stats.liveBlocks, (long long)stats.openHandles,
                (long long)stats.liveBitmaps, (long long)stats.livePalettes);
        abort();
    }
}

#endif
