/* Host accounting for tests: take a snapshot of the host kernel's counters
 * before a call, then check that the call left no block, handle, bitmap or
 * palette behind.
 *
 *   HostSnapshot before = takeHostSnapshot();
 *   ... call the filter ...
 *   EXPECT_TRUE(hostUnchangedSince(before));
 */
#ifndef VXTIFF_TESTS_SUPPORT_HOST_ACCOUNTING_H
#define VXTIFF_TESTS_SUPPORT_HOST_ACCOUNTING_H

#include <gtest/gtest.h>

#include "vxhost.h"

struct HostSnapshot {
    HostStats stats{};
};

HostSnapshot takeHostSnapshot();

/* Success when liveBlocks, openHandles, liveBitmaps and livePalettes are
 * what they were at the snapshot; the failure message names each one that
 * moved. */
::testing::AssertionResult hostUnchangedSince(const HostSnapshot& before);

/* Disarms every injected fault when it goes out of scope, so that a failed
 * assertion cannot leave a fault armed for the next test. */
struct ScopedFaultReset {
    ScopedFaultReset() { hostClearFaults(); }
    ~ScopedFaultReset() { hostClearFaults(); }
};

#endif
