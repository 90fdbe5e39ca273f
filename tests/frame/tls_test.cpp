// The OS layer's thread-local slots and thread detach over pthread keys.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os/vxos.h"

namespace {

// These are globals because recordingEntry is registered as a plain function pointer and cannot
// capture a test's locals.
DWORD detachSlot = TLS_OUT_OF_INDEXES;
std::atomic<int> detachCalls{0};
std::atomic<int> valueSeenAtDetach{0};

// A library entry point that counts thread detaches. It looks at the slot before clearing it, to
// show that the value a thread stored is still there when the detach arrives.
BOOL recordingEntry(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_THREAD_DETACH) {
        detachCalls.fetch_add(1);
        if (TlsGetValue(detachSlot) == reinterpret_cast<void*>(0x1234))
            valueSeenAtDetach.fetch_add(1);
        TlsSetValue(detachSlot, nullptr);
    }
    return TRUE;
}

TEST(Tls, SlotsHoldOneValuePerThread)
{
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    int mine = 0, theirs = 0;
    EXPECT_EQ(TlsSetValue(slot, &mine), TRUE);
    void* seen = reinterpret_cast<void*>(1);
    // The second thread must start with null in the slot, and what it stores there must not reach
    // the first thread's value.
    std::thread other([&] {
        seen = TlsGetValue(slot);
        TlsSetValue(slot, &theirs);
        TlsSetValue(slot, nullptr);
    });
    other.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_EQ(TlsFree(slot), TRUE);
    EXPECT_EQ(TlsFree(slot), FALSE);
}

TEST(Tls, InvalidSlotsAreRefused)
{
    // For an index that is not allocated, reading gives null, while storing and freeing answer
    // FALSE.
    for (DWORD slot : {TLS_OUT_OF_INDEXES, DWORD(64), DWORD(1000)}) {
        EXPECT_EQ(TlsGetValue(slot), nullptr);
        EXPECT_EQ(TlsSetValue(slot, &slot), FALSE);
        EXPECT_EQ(TlsFree(slot), FALSE);
    }
}

TEST(Tls, RunsOutOfIndexesAndRecovers)
{
    std::vector<DWORD> taken;
    // The bound of 1000 only keeps the loop finite; the slots must run out before it. Those taken
    // are freed again so that later tests can allocate.
    for (int i = 0; i < 1000; ++i) {
        DWORD slot = TlsAlloc();
        if (slot == TLS_OUT_OF_INDEXES) break;
        taken.push_back(slot);
    }
    EXPECT_LT(taken.size(), 1000u);
    EXPECT_EQ(TlsAlloc(), TLS_OUT_OF_INDEXES);
    for (DWORD slot : taken) EXPECT_EQ(TlsFree(slot), TRUE);
    DWORD again = TlsAlloc();
    EXPECT_NE(again, TLS_OUT_OF_INDEXES);
    TlsFree(again);
}

TEST(Tls, ThreadDetachSeesTheValueOncePerThread)
{
    detachSlot = TlsAlloc();
    DWORD second = TlsAlloc();
    ASSERT_NE(detachSlot, TLS_OUT_OF_INDEXES);
    ASSERT_NE(second, TLS_OUT_OF_INDEXES);
    detachCalls = 0;
    valueSeenAtDetach = 0;
    vxosRegisterLibrary(recordingEntry);
    vxosRegisterLibrary(recordingEntry);   // registering twice counts once

    // Two slots are filled but one call is expected: the detach comes once per thread, not once
    // per slot. The silent thread stores nothing and must cause no call.
    std::thread storing([&] {
        TlsSetValue(detachSlot, reinterpret_cast<void*>(0x1234));
        TlsSetValue(second, reinterpret_cast<void*>(0x5678));
    });
    storing.join();
    std::thread silent([] {});
    silent.join();
    EXPECT_EQ(detachCalls.load(), 1);
    EXPECT_EQ(valueSeenAtDetach.load(), 1);

    vxosUnregisterLibrary(recordingEntry);
    // The value is stored as before, but with the entry unregistered the count must stay at 1.
    std::thread afterUnregister([&] { TlsSetValue(detachSlot, reinterpret_cast<void*>(0x1234)); });
    afterUnregister.join();
    EXPECT_EQ(detachCalls.load(), 1);
    TlsFree(second);
    TlsFree(detachSlot);
}

}  // namespace
