/* Shared by the fuzz harnesses: the host kernel opens files only by name,
 * so each input is written to a file of this process first. */
#ifndef VXTIFF_FUZZ_FUZZ_HOST_FILE_H
#define VXTIFF_FUZZ_FUZZ_HOST_FILE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "frame/thread_context.h"
#include "vxhost.h"

/* What the host holds between calls: this thread's context block, which
 * lives as long as the thread (made on first use, or at attach), and
 * nothing else.  Taken once, after making sure the block exists. */
static inline const HostStats* idleHostStats(void) {
    static HostStats idle;
    static bool taken = false;
    if (!taken) {
        releaseContextUse(getThreadContext());
        hostGetStats(&idle);
        taken = true;
    }
    return &idle;
}

/* Path of this process's input file, written with the input's bytes.
 * Null when it cannot be written (the input is then skipped).  Call it
 * before the call under test. */
static inline const char* writeFuzzInput(const uint8_t* data, size_t size) {
    idleHostStats();  /* before the first call under test */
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
    const HostStats* idle = idleHostStats();
    HostStats stats;
    hostGetStats(&stats);
    if (stats.liveBlocks != idle->liveBlocks || stats.openHandles != idle->openHandles ||
        stats.liveBitmaps != idle->liveBitmaps || stats.livePalettes != idle->livePalettes) {
        fprintf(stderr, "%s left %lld blocks, %lld handles, %lld bitmaps, %lld palettes\n", what,
                (long long)(stats.liveBlocks - idle->liveBlocks),
                (long long)(stats.openHandles - idle->openHandles),
                (long long)(stats.liveBitmaps - idle->liveBitmaps),
                (long long)(stats.livePalettes - idle->livePalettes));
        abort();
    }
}

#endif
