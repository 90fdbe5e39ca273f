/* Per-thread context blocks and the shared fallback block. */
#include "frame/thread_context.h"

#include "frame/module_state.h"
#include "vxhost.h"

#if defined(_WIN32)
/* SRWLOCK needs no set-up and is the same lock on every mingw thread model. */
static SRWLOCK fallbackLock = SRWLOCK_INIT;
static void lockFallback(void) { AcquireSRWLockExclusive(&fallbackLock); }
static void unlockFallback(void) { ReleaseSRWLockExclusive(&fallbackLock); }
#else
#include <mutex>
static std::mutex fallbackLock;
static void lockFallback(void) { fallbackLock.lock(); }
static void unlockFallback(void) { fallbackLock.unlock(); }
#endif

/* The block of every thread whose own block cannot be made; one holder at a
 * time (see thread_context.h). */
static ThreadContext fallbackContext;

/* How many getThreadContext calls of this thread hold the fallback and
 * are not yet handed back. */
static thread_local int32_t fallbackDepth = 0;

int32_t createThreadContext(int32_t first)
{
    if (first) {
        contextSlot = TlsAlloc();
        if (contextSlot == TLS_OUT_OF_INDEXES)
            return 0;
    }
    if (contextSlot == TLS_OUT_OF_INDEXES)
        return 0;
    ThreadContext* block = (ThreadContext*)hostAllocZeroed((uint32_t)sizeof(ThreadContext), 1);
    if (!block)
        return 0;
    if (!TlsSetValue(contextSlot, block)) {
        hostFree(block);
        return 0;
    }
    return 1;
}

void releaseThreadContext(int32_t all)
{
    if (contextSlot == TLS_OUT_OF_INDEXES)
        return;
    if (all) {
        TlsFree(contextSlot);
        contextSlot = TLS_OUT_OF_INDEXES;
        return;
    }
    ThreadContext* block = (ThreadContext*)TlsGetValue(contextSlot);
    if (block) {
        TlsSetValue(contextSlot, nullptr);
        hostFree(block);
    }
}

ThreadContext* getThreadContext(void)
{
    if (fallbackDepth > 0) {
        ++fallbackDepth;
        return &fallbackContext;
    }
    if (contextSlot != TLS_OUT_OF_INDEXES) {
        ThreadContext* own = (ThreadContext*)TlsGetValue(contextSlot);
        if (own)
            return own;
        if (createThreadContext(0)) {
            own = (ThreadContext*)TlsGetValue(contextSlot);
            if (own)
                return own;
        }
    }
    lockFallback();
    fallbackDepth = 1;
    return &fallbackContext;
}

void releaseContextUse(ThreadContext* context)
{
    if (context != &fallbackContext || fallbackDepth <= 0)
        return;
    if (--fallbackDepth == 0)
        unlockFallback();
}

int32_t threadHoldsFallbackContext(void)
{
    return fallbackDepth > 0 ? 1 : 0;
}
