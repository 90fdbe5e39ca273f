/* Shared inside the host kernel: fault injection checks and the counters
 * that hostGetStats reports. */
#ifndef VXHOST_HOST_INTERNAL_H
#define VXHOST_HOST_INTERNAL_H

#include <stdint.h>

#include <atomic>

#include "vxhost.h"

#if defined(_WIN32)
#include <windows.h>
typedef SRWLOCK HostLock;
#define HOST_LOCK_INIT SRWLOCK_INIT
inline void hostLock(HostLock* lock) { AcquireSRWLockExclusive(lock); }
inline void hostUnlock(HostLock* lock) { ReleaseSRWLockExclusive(lock); }
#else
#include <pthread.h>
typedef pthread_mutex_t HostLock;
#define HOST_LOCK_INIT PTHREAD_MUTEX_INITIALIZER
inline void hostLock(HostLock* lock) { pthread_mutex_lock(lock); }
inline void hostUnlock(HostLock* lock) { pthread_mutex_unlock(lock); }
#endif

/* Holds a HostLock for the rest of a scope. */
struct HostLockGuard {
    HostLock* lock;
    explicit HostLockGuard(HostLock* l) : lock(l) { hostLock(lock); }
    ~HostLockGuard() { hostUnlock(lock); }
    HostLockGuard(const HostLockGuard&) = delete;
    HostLockGuard& operator=(const HostLockGuard&) = delete;
};

/* Largest single memory block or bitmap storage the kernel hands out.  A
 * 32-bit process has no room for more, and refusing early keeps a hostile
 * size from reaching the system allocator. */
#define HOST_MAX_BLOCK 0x40000000u

/* Charges `bytes` of blocks or bitmap storage against the memory limit
 * (hostSetMemoryLimit): false, and nothing charged, when the charge would
 * carry the kernel past it.  Every charge is released once what it paid
 * for is freed or could not be obtained. */
bool hostReserveMemory(uint64_t bytes);
void hostReleaseMemory(uint64_t bytes);

/* True when this call of `kind` is the one chosen to fail.  For reads and
 * writes *shortBy (may be null) receives how many bytes to fall short by,
 * 0 meaning fail outright.  A single relaxed load while nothing is armed. */
bool hostFaultFires(int32_t kind, int32_t* shortBy);

extern std::atomic<int64_t> hostOpenHandles;
extern std::atomic<int64_t> hostLiveBitmaps;
extern std::atomic<int64_t> hostLivePalettes;

#endif
