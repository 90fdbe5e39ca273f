/* File services: a bounded, thread-safe table of small non-negative
 * handles over the operating system's files, with an open-handle count and
 * fault injection.  Positions are unsigned 32-bit, what a classic TIFF
 * offset addresses: hostSeekTo reaches all of them, hostSeek (which returns
 * a signed position) those up to INT32_MAX, and no write carries a file
 * past UINT32_MAX bytes.
 *
 * Reading a TIFF directory is many small reads at scattered offsets (an
 * entry count, a block of entries, a rational, the next link), and walking
 * a chain of pages repeats them for every page passed.  A seekable file
 * therefore keeps a read-ahead block per handle: a small read is served
 * from the block when it lies inside it, else the block is filled from the
 * read's offset; a seek only moves the handle's own position, the system's
 * file position follows at the next transfer.  Large reads go straight to
 * the caller, writes empty the block. */
#include <cstdlib>
#include <cstring>

#include "host/host_internal.h"
#include "host/native_file.h"

std::atomic<int64_t> hostOpenHandles{0};

namespace {

const int32_t kMaxHandles = 256;

/* Reads shorter than this are served through the read-ahead block. */
const int32_t kReadAheadBytes = 4096;

/* A seekable file's position and read-ahead block.  `system` is where the
 * system's file position stands (-1: not known), `position` where the next
 * transfer starts; the block holds `length` bytes from `start`. */
struct ReadAhead {
    bool seekable;
    int64_t position;
    int64_t system;
    uint8_t* bytes;
    int64_t start;
    int32_t length;
};

struct FileEntry {
    NativeFile file;
    bool used;
    /* Held by every transfer and seek of the handle, and by its close: the
     * read-ahead block is never freed under a reader. */
    HostLock lock = HOST_LOCK_INIT;
    ReadAhead ahead;
};

HostLock tableLock = HOST_LOCK_INIT;
FileEntry table[kMaxHandles];

/* The entry of an open handle with its lock held (null: no such handle).
 * The caller unlocks it with releaseEntry. */
FileEntry* lockEntry(int32_t handle)
{
    if (handle < 0 || handle >= kMaxHandles)
        return nullptr;
    FileEntry* entry = &table[handle];
    hostLock(&entry->lock);
    hostLock(&tableLock);
    bool found = entry->used && entry->file != -1;
    hostUnlock(&tableLock);
    if (!found) {
        hostUnlock(&entry->lock);
        return nullptr;
    }
    return entry;
}

void releaseEntry(FileEntry* entry)
{
    hostUnlock(&entry->lock);
}

/* Puts the system's file position where the handle's stands. */
bool syncSystemPosition(FileEntry* entry)
{
    ReadAhead* a = &entry->ahead;
    if (!a->seekable || a->system == a->position)
        return true;
    if (!nativeSeekTo(entry->file, a->position)) {
        a->system = -1;
        return false;
    }
    a->system = a->position;
    return true;
}

/* Moves `count` bytes at the handle's position: from the block when they
 * lie in it, else through a fresh fill of the block (a short read), else
 * straight into `buffer`.  Bytes moved, or -1. */
int32_t readThroughAhead(FileEntry* entry, void* buffer, int32_t count)
{
    ReadAhead* a = &entry->ahead;
    if (a->seekable && count < kReadAheadBytes) {
        if (!a->bytes)
            a->bytes = (uint8_t*)std::malloc((size_t)kReadAheadBytes);
        if (a->bytes) {
            const int64_t end = a->start + a->length;
            if (a->length == 0 || a->position < a->start || a->position + count > end) {
                a->length = 0;
                if (!syncSystemPosition(entry))
                    return -1;
                int32_t got = nativeRead(entry->file, a->bytes, kReadAheadBytes);
                if (got < 0) {
                    a->system = -1;
                    return -1;
                }
                a->start = a->position;
                a->length = got;
                a->system = a->position + got;
            }
            int64_t inBlock = a->start + a->length - a->position;
            int32_t moved = inBlock < count ? (int32_t)inBlock : count;
            std::memcpy(buffer, a->bytes + (a->position - a->start), (size_t)moved);
            a->position += moved;
            return moved;
        }
    }
    if (!syncSystemPosition(entry))
        return -1;
    int32_t got = nativeRead(entry->file, buffer, count);
    if (a->seekable) {
        a->system = got < 0 ? -1 : a->position + got;
        if (got > 0)
            a->position += got;
    }
    return got;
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
    FileEntry* entry = lockEntry(handle);
    if (!entry)
        return false;
    bool moved = false;
    ReadAhead* a = &entry->ahead;
    int64_t base = -1;
    if (!hostFaultFires(HOST_FAULT_SEEK, nullptr)) {
        switch (origin) {
        case 0: base = 0; break;
        case 1: base = a->seekable ? a->position : nativeTell(entry->file); break;
        case 2: base = nativeLength(entry->file); break;
        default: break;
        }
    }
    if (base >= 0 && offset >= -base && offset <= largest - base) {
        *target = base + offset;
        if (a->seekable) {
            a->position = *target; /* the system's position follows at the next transfer */
            moved = true;
        } else {
            moved = nativeSeekTo(entry->file, *target);
        }
    }
    releaseEntry(entry);
    return moved;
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
    ReadAhead ahead = {};
    if (opened) {
        /* Pipes and terminals are read as they come: no block, no seeks. */
        ahead.position = nativeTell(file);
        ahead.seekable = ahead.position >= 0 && nativeLength(file) >= 0;
        ahead.system = ahead.position;
    }
    hostLock(&table[handle].lock);
    hostLock(&tableLock);
    if (opened) {
        table[handle].file = file;
        table[handle].ahead = ahead;
    } else {
        table[handle].used = false;
    }
    hostUnlock(&tableLock);
    hostUnlock(&table[handle].lock);
    if (!opened)
        return -1;
    hostOpenHandles.fetch_add(1, std::memory_order_relaxed);
    return handle;
}

VXHOST_API void VX_CALL hostClose(int32_t handle)
{
    if (handle < 0 || handle >= kMaxHandles)
        return;
    FileEntry* entry = &table[handle];
    hostLock(&entry->lock);
    hostLock(&tableLock);
    bool open = entry->used && entry->file != -1;
    NativeFile file = entry->file;
    uint8_t* block = entry->ahead.bytes;
    if (open) {
        entry->used = false;
        entry->ahead = ReadAhead{};
    }
    hostUnlock(&tableLock);
    hostUnlock(&entry->lock);
    if (!open)
        return;
    std::free(block);
    nativeClose(file);
    hostOpenHandles.fetch_sub(1, std::memory_order_relaxed);
}

VXHOST_API int32_t VX_CALL hostRead(int32_t handle, void* buffer, int32_t count)
{
    if (count < 0 || (!buffer && count > 0))
        return -1;
    FileEntry* entry = lockEntry(handle);
    if (!entry)
        return -1;
    int32_t shortBy = 0;
    int32_t moved = 0;
    if (hostFaultFires(HOST_FAULT_READ, &shortBy)) {
        if (shortBy == 0)
            moved = -1;
        count = shortened(count, shortBy);
    }
    if (moved == 0 && count > 0)
        moved = readThroughAhead(entry, buffer, count);
    releaseEntry(entry);
    return moved;
}

VXHOST_API int32_t VX_CALL hostWrite(int32_t handle, const void* buffer, int32_t count)
{
    if (count < 0 || (!buffer && count > 0))
        return -1;
    FileEntry* entry = lockEntry(handle);
    if (!entry)
        return -1;
    int32_t shortBy = 0;
    int32_t moved = 0;
    if (hostFaultFires(HOST_FAULT_WRITE, &shortBy)) {
        if (shortBy == 0)
            moved = -1;
        count = shortened(count, shortBy);
    }
    ReadAhead* a = &entry->ahead;
    if (moved == 0 && count > 0) {
        /* A write must not carry the file past what a 32-bit position names. */
        int64_t at = a->seekable ? a->position : nativeTell(entry->file);
        if (at < 0 || at + count > (int64_t)kLargestPosition || !syncSystemPosition(entry)) {
            moved = -1;
        } else {
            a->length = 0; /* the block may hold bytes this write replaces */
            moved = nativeWrite(entry->file, buffer, count);
            if (a->seekable) {
                a->system = moved < 0 ? -1 : a->position + moved;
                if (moved > 0)
                    a->position += moved;
            }
        }
    }
    releaseEntry(entry);
    return moved;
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
