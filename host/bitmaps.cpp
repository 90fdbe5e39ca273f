/* Bitmap descriptors and their storage: set-up, storage, row access. */
#include <stdlib.h>
#include <string.h>

#include "host/bitmap_store.h"
#include "host/host_internal.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

/* Storage of this size and more is asked for in huge pages where the
 * system gives them on request (Linux's transparent huge pages in
 * "madvise" mode): a fresh page of a large bitmap is then faulted in
 * 2 MiB at a time instead of 4 KiB, which halves the time of a first load
 * into it (a 48 MB page: 12,288 faults become 24). */
const uint64_t kHugePageStorage = (uint64_t)8 << 20;
const uintptr_t kHugePage = (uintptr_t)2 << 20;

/* Advice only: the storage is usable whatever the system answers. */
void adviseLargeStorage(uint8_t* bits, uint64_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size < kHugePageStorage)
        return;
    uintptr_t first = ((uintptr_t)bits + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t end = ((uintptr_t)bits + (uintptr_t)size) & ~(kHugePage - 1);
    if (end > first)
        madvise((void*)first, end - first, MADV_HUGEPAGE);
#else
    (void)bits;
    (void)size;
#endif
}

const uint32_t kStorageTag = 0x53425856u;   /* "VXBS" */
const int32_t kMaxBitmaps = 4096;

struct StorageSlot {
    BitmapStorage storage;
    uint32_t generation;
    bool used;
};

HostLock storeLock = HOST_LOCK_INIT;
StorageSlot slots[kMaxBitmaps];

void writeTag(BitmapDesc* bitmap, uint32_t tag, uint32_t handle)
{
    memcpy(bitmap->hostStorage, &tag, 4);
    memcpy(bitmap->hostStorage + 4, &handle, 4);
}

/* Index of the live slot the descriptor names, or -1.  Caller holds the lock. */
int32_t slotOf(const BitmapDesc* bitmap)
{
    if (!bitmap)
        return -1;
    uint32_t tag, handle;
    memcpy(&tag, bitmap->hostStorage, 4);
    memcpy(&handle, bitmap->hostStorage + 4, 4);
    if (tag != kStorageTag)
        return -1;
    int32_t index = (int32_t)(handle & 0xFFFFu);
    if (index >= kMaxBitmaps || !slots[index].used || slots[index].generation != (handle >> 16))
        return -1;
    return index;
}

/* The rows of `count` bytes starting at `row`, or null when out of range. */
uint8_t* rowAddress(const BitmapStorage& s, int32_t row)
{
    if (row < 0 || row >= s.height)
        return nullptr;
    return s.bits + (size_t)row * (size_t)s.bytesPerLine;
}

} // namespace

int32_t bitmapStride(int32_t width, int32_t bitsPerPixel)
{
    if (width <= 0 || bitsPerPixel <= 0 || bitsPerPixel > 32)
        return 0;
    uint64_t bytes = (((uint64_t)width * (uint32_t)bitsPerPixel + 31) / 32) * 4;
    return bytes > (uint64_t)INT32_MAX ? 0 : (int32_t)bytes;
}

bool findBitmapStorage(const BitmapDesc* bitmap, BitmapStorage* storage)
{
    HostLockGuard guard(&storeLock);
    int32_t index = slotOf(bitmap);
    if (index < 0)
        return false;
    *storage = slots[index].storage;
    return true;
}

bool replaceBitmapStorage(const BitmapDesc* bitmap, const BitmapStorage* storage)
{
    HostLockGuard guard(&storeLock);
    int32_t index = slotOf(bitmap);
    if (index < 0)
        return false;
    slots[index].storage = *storage;
    return true;
}

VXHOST_API void VX_CALL hostInitBitmap(BitmapDesc* bitmap, int32_t width, int32_t height,
                                       int32_t bitsPerPixel)
{
    if (!bitmap)
        return;
    /* A fresh descriptor: whatever the caller's memory held is dropped,
     * storage of a previous use included (free it first). */
    memset(bitmap, 0, sizeof(*bitmap));
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bytesPerLine = bitmapStride(width, bitsPerPixel);
    bitmap->lowBit = -1;
    bitmap->highBit = -1;
}

/* `mode` is the host's storage kind; this kernel has one kind, zero-filled
 * memory, whatever the value.  Storage already present is replaced. */
VXHOST_API int32_t VX_CALL hostAllocBitmap(BitmapDesc* bitmap, int32_t mode)
{
    if (!bitmap)
        return 0;
    int32_t stride = bitmapStride(bitmap->width, bitmap->bitsPerPixel);
    if (stride == 0 || bitmap->height <= 0)
        return 0;
    uint64_t size = (uint64_t)stride * (uint64_t)bitmap->height;
    if (size > HOST_MAX_BLOCK)
        return 0;
    if (hostFaultFires(HOST_FAULT_BITMAP, nullptr))
        return 0;
    if (!hostReserveMemory(size))
        return 0;
    uint8_t* bits = (uint8_t*)calloc(1, (size_t)size);
    if (!bits) {
        hostReleaseMemory(size);
        return 0;
    }
    adviseLargeStorage(bits, size);
    hostFreeBitmap(bitmap);

    HostLockGuard guard(&storeLock);
    int32_t index = -1;
    for (int32_t i = 0; i < kMaxBitmaps; ++i) {
        if (!slots[i].used) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        free(bits);
        hostReleaseMemory(size);
        return 0;
    }
    StorageSlot& slot = slots[index];
    slot.used = true;
    slot.generation = (slot.generation + 1) & 0xFFFFu;
    slot.storage = BitmapStorage{bits, bitmap->width, bitmap->height, bitmap->bitsPerPixel, stride, 0};
    bitmap->bytesPerLine = stride;
    writeTag(bitmap, kStorageTag, (uint32_t)index | (slot.generation << 16));
    hostLiveBitmaps.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

VXHOST_API void VX_CALL hostFreeBitmap(BitmapDesc* bitmap)
{
    uint8_t* bits = nullptr;
    uint64_t size = 0;
    {
        HostLockGuard guard(&storeLock);
        int32_t index = slotOf(bitmap);
        if (index < 0)
            return;
        const BitmapStorage& storage = slots[index].storage;
        bits = storage.bits;
        size = (uint64_t)storage.bytesPerLine * (uint64_t)storage.height;
        slots[index].used = false;
        slots[index].storage = BitmapStorage{};
    }
    writeTag(bitmap, 0, 0);
    free(bits);
    hostReleaseMemory(size);
    hostLiveBitmaps.fetch_sub(1, std::memory_order_relaxed);
}

/* Row access needs no mapping in this kernel; the count is kept so that a
 * host can check that access was opened and closed in pairs. */
VXHOST_API void VX_CALL hostAccessBitmap(BitmapDesc* bitmap)
{
    HostLockGuard guard(&storeLock);
    int32_t index = slotOf(bitmap);
    if (index >= 0)
        ++slots[index].storage.accessCount;
}

VXHOST_API void VX_CALL hostReleaseBitmap(BitmapDesc* bitmap)
{
    HostLockGuard guard(&storeLock);
    int32_t index = slotOf(bitmap);
    if (index >= 0 && slots[index].storage.accessCount > 0)
        --slots[index].storage.accessCount;
}

VXHOST_API uint8_t* VX_CALL hostBitmapBits(const BitmapDesc* bitmap)
{
    BitmapStorage s;
    return findBitmapStorage(bitmap, &s) ? s.bits : nullptr;
}

VXHOST_API uint8_t* VX_CALL hostBitmapRowSpan(const BitmapDesc* bitmap, int32_t firstRow,
                                              int32_t rowCount, uint32_t* byteCount)
{
    if (byteCount)
        *byteCount = 0;
    BitmapStorage s;
    if (!byteCount || !findBitmapStorage(bitmap, &s))
        return nullptr;
    if (firstRow < 0 || rowCount <= 0 || rowCount > s.height - firstRow)
        return nullptr;
    uint64_t bytes = (uint64_t)rowCount * (uint64_t)s.bytesPerLine;
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    *byteCount = (uint32_t)bytes;
    return rowAddress(s, firstRow);
}

/* Copies min(byteCount, bytesPerLine) bytes of a stored row; returns the
 * bytes copied, 0 when the bitmap has no storage or the row is outside. */
VXHOST_API int32_t VX_CALL hostGetBitmapRow(BitmapDesc* bitmap, void* buffer, int32_t row,
                                            int32_t byteCount)
{
    BitmapStorage s;
    if (!buffer || byteCount <= 0 || !findBitmapStorage(bitmap, &s))
        return 0;
    const uint8_t* from = rowAddress(s, row);
    if (!from)
        return 0;
    int32_t n = byteCount < s.bytesPerLine ? byteCount : s.bytesPerLine;
    memcpy(buffer, from, (size_t)n);
    return n;
}

/* byteCount bytes hold whole rows at the stride (a trailing part row is
 * stored as far as it goes); rows past the last one are dropped.  Returns
 * the rows stored, at least 1, or 0. */
VXHOST_API int32_t VX_CALL hostPutBitmapRows(BitmapDesc* bitmap, const void* rows, int32_t firstRow,
                                             int32_t byteCount)
{
    BitmapStorage s;
    if (!rows || byteCount <= 0 || !findBitmapStorage(bitmap, &s))
        return 0;
    if (firstRow < 0 || firstRow >= s.height)
        return 0;
    int64_t rowsGiven = ((int64_t)byteCount + s.bytesPerLine - 1) / s.bytesPerLine;
    int64_t rowsLeft = (int64_t)s.height - firstRow;
    int64_t count = rowsGiven < rowsLeft ? rowsGiven : rowsLeft;
    int64_t bytes = count * s.bytesPerLine;
    if (bytes > byteCount)
        bytes = byteCount;
    memcpy(rowAddress(s, firstRow), rows, (size_t)bytes);
    return (int32_t)count;
}
