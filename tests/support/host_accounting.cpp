/*
 * Compares two readings of the host's resource counters, taken around a call, and reports leaks or
 * surplus frees as a gtest result.
 */
#include "tests/support/host_accounting.h"

HostSnapshot takeHostSnapshot() {
    HostSnapshot snapshot;
    hostGetStats(&snapshot.stats);
    return snapshot;
}

::testing::AssertionResult hostUnchangedSince(const HostSnapshot& before) {
    HostStats now{};
    hostGetStats(&now);
    struct Counter {
        const char* name;
        int64_t was, is;
    } counters[] = {
        {"liveBlocks", before.stats.liveBlocks, now.liveBlocks},
        {"openHandles", before.stats.openHandles, now.openHandles},
        {"liveBitmaps", before.stats.liveBitmaps, now.liveBitmaps},
        {"livePalettes", before.stats.livePalettes, now.livePalettes},
    };
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool moved = false;
    for (const Counter& counter : counters) {
        if (counter.was == counter.is) continue;
        // The first difference replaces the success with a failure; later ones append to the same
        // message, for example "openHandles 2 -> 3". Streaming every counter would bury the ones
        // that moved.
        if (!moved) result = ::testing::AssertionFailure() << "host left resources behind:";
        moved = true;
        result << " " << counter.name << " " << counter.was << " -> " << counter.is;
    }
    return result;
}
