/* File services: a bounded, thread-safe table of small non-negative
 * handles over the operating system's files, with an open-handle count and
 * fault injection.  Positions are 32-bit signed, so a seek to a position
 * above INT32_MAX is refused. */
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

/* Bytes a read or write moves when a fault asks it to fall short. */
int32_t shortened(int32_t count, int32_t shortBy)
{
    return shortBy >= count ? 0 : count - shortBy;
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
    if (at < 0 || at + count > (int64_t)INT32_MAX)
        return -1;
    return nativeWrite(file, buffer, count);
}

VXHOST_API int32_t VX_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin)
{
    NativeFile file;
    if (!lookUp(handle, &file))
        return -1;
    if (hostFaultFires(HOST_FAULT_SEEK, nullptr))
        return -1;
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = nativeTell(file); break;
    case 2: base = nativeLength(file); break;
    default: return -1;
    }
    if (base < 0)
        return -1;
    int64_t target = base + offset;
    if (target < 0 || target > (int64_t)INT32_MAX)
        return -1;
    if (!nativeSeekTo(file, target))
        return -1;
    return (int32_t)target;
}
