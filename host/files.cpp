/* File services: a bounded, thread-safe table of small non-negative
 * handles over the operating system's files, with an open-handle count and
 * fault injection.  Positions are unsigned 32-bit, what a classic TIFF
 * offset addresses: hostSeekTo reaches all of them, hostSeek (which returns
 * a signed position) those up to INT32_MAX, and no write carries a file
 * past UINT32_MAX bytes. */
#include "host/host_internal.h"
#include "host/native_file.h"

std::atomic<int64_t> hostOpenHandles{0};

namespace {

const int32_t kMaxHandles = 256;

struct FileEntry {
    NativeFile file;
    bool used;
};

HostLock tableLock = HOST_LOCK_INIT;
FileEntry table[kMaxHandles];

bool lookUp(int32_t handle, NativeFile* file)
{
    if (handle < 0 || handle >= kMaxHandles)
        return false;
    hostLock(&tableLock);
    bool found = table[handle].used;
    if (found)
        *file = table[handle].file;
    hostUnlock(&tableLock);
    return found;
}

/* The last position of a file the services address. */
const int64_t kLargestPosition = (int64_t)UINT32_MAX;

/* Bytes a read or write moves when a fault asks it to fall short. */
int32_t shortened(int32_t count, int32_t shortBy)
{
    return shortBy >= count ? 0 : count - shortBy;
}

/* Moves the file to origin + offset when that lies within 0..largest;
 * false (nothing moved) otherwise, or when the handle or origin is bad.
 * The range test compares offset with -base and largest - base, which
 * cannot wrap for a base of 0..INT64_MAX. */
bool seekFile(int32_t handle, int64_t offset, int32_t origin, int64_t* target,
              int64_t largest = kLargestPosition)
{
    NativeFile file;
    if (!lookUp(handle, &file))
        return false;
    if (hostFaultFires(HOST_FAULT_SEEK, nullptr))
        return false;
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = nativeTell(file); break;
    case 2: base = nativeLength(file); break;
    default: return false;
    }
    if (base < 0)
        return false;
    if (offset < -base || offset > largest - base)
        return false;
    *target = base + offset;
    return nativeSeekTo(file, *target);
}

} // namespace

VXHOST_API int32_t VX_CALL hostOpen(const char* name, uint32_t flags, uint32_t permission)
{
    if (!name || !name[0])
        return -1;
    if (hostFaultFires(HOST_FAULT_OPEN, nullptr))
        return -1;
    /* The slot is taken before the file is opened, so that two threads
     * opening at once cannot both pick it. */
    int32_t handle = -1;
    hostLock(&tableLock);
    for (int32_t i = 0; i < kMaxHandles; ++i) {
        if (!table[i].used) {
            handle = i;
            table[i].used = true;
            table[i].file = -1;
            break;
        }
    }
    hostUnlock(&tableLock);
    if (handle < 0)
        return -1;
    NativeFile file;
    bool opened = nativeOpen(name, flags, permission, &file);
    hostLock(&tableLock);
    if (opened)
        table[handle].file = file;
    else
        table[handle].used = false;
    hostUnlock(&tableLock);
    if (!opened)
        return -1;
    hostOpenHandles.fetch_add(1, std::memory_order_relaxed);
    return handle;
}

VXHOST_API void VX_CALL hostClose(int32_t handle)
{
    if (handle < 0 || handle >= kMaxHandles)
        return;
    hostLock(&tableLock);
    bool open = table[handle].used;
    NativeFile file = table[handle].file;
    table[handle].used = false;
    hostUnlock(&tableLock);
    if (!open)
        return;
    nativeClose(file);
    hostOpenHandles.fetch_sub(1, std::memory_order_relaxed);
}

VXHOST_API int32_t VX_CALL hostRead(int32_t handle, void* buffer, int32_t count)
{
    NativeFile file;
    if (!lookUp(handle, &file) || count < 0 || (!buffer && count > 0))
        return -1;
    int32_t shortBy = 0;
    if (hostFaultFires(HOST_FAULT_READ, &shortBy)) {
        if (shortBy == 0)
            return -1;
        count = shortened(count, shortBy);
    }
    if (count == 0)
        return 0;
    return nativeRead(file, buffer, count);
}

VXHOST_API int32_t VX_CALL hostWrite(int32_t handle, const void* buffer, int32_t count)
{
    NativeFile file;
    if (!lookUp(handle, &file) || count < 0 || (!buffer && count > 0))
        return -1;
    int32_t shortBy = 0;
    if (hostFaultFires(HOST_FAULT_WRITE, &shortBy)) {
        if (shortBy == 0)
            return -1;
        count = shortened(count, shortBy);
    }
    if (count == 0)
        return 0;
    /* A write must not carry the file past what a 32-bit position names. */
    int64_t at = nativeTell(file);
    if (at < 0 || at + count > (int64_t)kLargestPosition)
        return -1;
    return nativeWrite(file, buffer, count);
}

VXHOST_API int32_t VX_CALL hostSeekTo(int32_t handle, int64_t offset, int32_t origin,
                                      uint32_t* position)
{
    int64_t target = 0;
    if (!seekFile(handle, offset, origin, &target))
        return 0;
    if (position)
        *position = (uint32_t)target;
    return 1;
}

VXHOST_API int32_t VX_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin)
{
    int64_t target = 0;
    /* Checked before moving: a refused seek leaves the position alone. */
    if (!seekFile(handle, offset, origin, &target, (int64_t)INT32_MAX))
        return -1;
    return (int32_t)target;
}
