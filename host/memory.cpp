/* Memory services over malloc.  Each block carries a small header with its
 * size so that live blocks, live bytes and the peak can be counted.
 *
 * The memory limit: blocks and bitmap storage together are charged against
 * it before the system allocator is asked, so that a request that would
 * carry the kernel past it fails as if memory had run out.  The charge is
 * taken with one compare-and-swap, so that threads allocating at once can
 * never pass the limit between them. */
#include <stdlib.h>
#include <string.h>

#include "host/host_internal.h"

/* Kept by the bitmap and palette services, reported here. */
std::atomic<int64_t> hostLiveBitmaps{0};
std::atomic<int64_t> hostLivePalettes{0};

namespace {

/* 16 bytes keeps the caller's part of the block at malloc's alignment. */
struct BlockHeader {
    uint32_t magic;
    uint32_t reserved;
    uint64_t size;
};
static_assert(sizeof(BlockHeader) == 16, "block header keeps 16-byte alignment");

const uint32_t kLiveMagic = 0x564B4D42u;  /* "BMKV" */
const uint32_t kFreedMagic = 0x44454546u;

std::atomic<int64_t> liveBlocks{0};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
std::atomic<int64_t> totalAllocs{0};

/* Bytes of blocks and bitmap storage charged, and the limit (0 = none). */
std::atomic<uint64_t> chargedBytes{0};
std::atomic<uint64_t> memoryLimit{0};

void notePeak(int64_t bytes)
{
    int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (bytes > peak && !peakBytes.compare_exchange_weak(peak, bytes, std::memory_order_relaxed)) {
    }
}

void countAdded(uint64_t size)
{
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    totalAllocs.fetch_add(1, std::memory_order_relaxed);
    notePeak(liveBytes.fetch_add((int64_t)size, std::memory_order_relaxed) + (int64_t)size);
}

void countRemoved(uint64_t size)
{
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    liveBytes.fetch_sub((int64_t)size, std::memory_order_relaxed);
}

BlockHeader* headerOf(void* block)
{
    return (BlockHeader*)((uint8_t*)block - sizeof(BlockHeader));
}

void* allocate(uint32_t size, bool zeroed)
{
    if (size > HOST_MAX_BLOCK)
        return nullptr;
    if (hostFaultFires(HOST_FAULT_ALLOC, nullptr))
        return nullptr;
    if (!hostReserveMemory(size))
        return nullptr;
    size_t total = sizeof(BlockHeader) + (size_t)size;
    BlockHeader* header = (BlockHeader*)(zeroed ? calloc(1, total) : malloc(total));
    if (!header) {
        hostReleaseMemory(size);
        return nullptr;
    }
    header->magic = kLiveMagic;
    header->reserved = 0;
    header->size = size;
    countAdded(size);
    return header + 1;
}

} // namespace

bool hostReserveMemory(uint64_t bytes)
{
    uint64_t limit = memoryLimit.load(std::memory_order_relaxed);
    uint64_t charged = chargedBytes.load(std::memory_order_relaxed);
    for (;;) {
        if (limit != 0 && (bytes > limit || charged > limit - bytes))
            return false;
        if (chargedBytes.compare_exchange_weak(charged, charged + bytes, std::memory_order_relaxed))
            return true;
    }
}

void hostReleaseMemory(uint64_t bytes)
{
    chargedBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

VXHOST_API uint64_t VX_CALL hostSetMemoryLimit(uint64_t bytes)
{
    return memoryLimit.exchange(bytes, std::memory_order_relaxed);
}

VXHOST_API uint64_t VX_CALL hostMemoryRoom(void)
{
    uint64_t limit = memoryLimit.load(std::memory_order_relaxed);
    if (limit == 0)
        return UINT64_MAX;
    uint64_t charged = chargedBytes.load(std::memory_order_relaxed);
    return charged >= limit ? 0 : limit - charged;
}

VXHOST_API void* VX_CALL hostAlloc(uint32_t size)
{
    return allocate(size, false);
}

VXHOST_API void* VX_CALL hostAllocZeroed(uint32_t count, uint32_t elementSize)
{
    uint64_t total = (uint64_t)count * (uint64_t)elementSize;
    if (total > HOST_MAX_BLOCK)
        return nullptr;
    return allocate((uint32_t)total, true);
}

VXHOST_API void* VX_CALL hostRealloc(void* block, uint32_t newSize)
{
    if (!block)
        return allocate(newSize, false);
    if (newSize > HOST_MAX_BLOCK)
        return nullptr;
    if (hostFaultFires(HOST_FAULT_ALLOC, nullptr))
        return nullptr;
    BlockHeader* header = headerOf(block);
    if (header->magic != kLiveMagic)
        return nullptr;
    uint64_t oldSize = header->size;
    /* Growth is charged before the block moves, shrinking after. */
    if (newSize > oldSize && !hostReserveMemory(newSize - oldSize))
        return nullptr;
    BlockHeader* moved = (BlockHeader*)realloc(header, sizeof(BlockHeader) + (size_t)newSize);
    if (!moved) {                   /* the old block stays valid and counted */
        if (newSize > oldSize)
            hostReleaseMemory(newSize - oldSize);
        return nullptr;
    }
    if (newSize < oldSize)
        hostReleaseMemory(oldSize - newSize);
    moved->size = newSize;
    int64_t delta = (int64_t)newSize - (int64_t)oldSize;
    notePeak(liveBytes.fetch_add(delta, std::memory_order_relaxed) + delta);
    totalAllocs.fetch_add(1, std::memory_order_relaxed);
    return moved + 1;
}

VXHOST_API void VX_CALL hostFree(void* block)
{
    if (!block)
        return;
    BlockHeader* header = headerOf(block);
    if (header->magic != kLiveMagic)
        return;                     /* not ours, or freed twice: leave it */
    header->magic = kFreedMagic;
    countRemoved(header->size);
    hostReleaseMemory(header->size);
    free(header);
}

VXHOST_API void VX_CALL hostGetStats(HostStats* stats)
{
    if (!stats)
        return;
    stats->liveBlocks = liveBlocks.load(std::memory_order_relaxed);
    stats->liveBytes = liveBytes.load(std::memory_order_relaxed);
    stats->peakBytes = peakBytes.load(std::memory_order_relaxed);
    stats->totalAllocs = totalAllocs.load(std::memory_order_relaxed);
    stats->openHandles = hostOpenHandles.load(std::memory_order_relaxed);
    stats->liveBitmaps = hostLiveBitmaps.load(std::memory_order_relaxed);
    stats->livePalettes = hostLivePalettes.load(std::memory_order_relaxed);
}

VXHOST_API void VX_CALL hostResetPeak(void)
{
    peakBytes.store(liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    totalAllocs.store(0, std::memory_order_relaxed);
}
