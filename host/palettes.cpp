/* Palette handles: a thread-safe table of 256-entry colour tables.  Handle
 * 0 means no palette; a handle names its slot and the slot's generation,
 * so a stale handle is not mistaken for a newer palette. */
#include <stdlib.h>
#include <string.h>

#include "host/host_internal.h"

namespace {

const int32_t kMaxPalettes = 1024;
const int32_t kPaletteSize = 256;

struct PaletteSlot {
    PaletteEntry* entries;
    int32_t colorCount;
    uint32_t generation;
};

HostLock paletteLock = HOST_LOCK_INIT;
PaletteSlot slots[kMaxPalettes];

int32_t slotOf(uint32_t handle)
{
    if (handle == 0)
        return -1;
    int32_t index = (int32_t)(handle & 0xFFFFu) - 1;
    if (index < 0 || index >= kMaxPalettes || !slots[index].entries ||
        slots[index].generation != (handle >> 16))
        return -1;
    return index;
}

} // namespace

/* Copies the 256 entries; colorCount is clamped to 0 .. 256.  Returns the
 * handle, 0 when there is no room or no memory. */
VXHOST_API uint32_t VX_CALL hostCreatePalette(const PaletteEntry* entries, int32_t colorCount)
{
    if (!entries)
        return 0;
    PaletteEntry* copy = (PaletteEntry*)malloc(sizeof(PaletteEntry) * kPaletteSize);
    if (!copy)
        return 0;
    memcpy(copy, entries, sizeof(PaletteEntry) * kPaletteSize);
    HostLockGuard guard(&paletteLock);
    for (int32_t i = 0; i < kMaxPalettes; ++i) {
        if (slots[i].entries)
            continue;
        slots[i].entries = copy;
        slots[i].colorCount = colorCount < 0 ? 0 : colorCount > kPaletteSize ? kPaletteSize : colorCount;
        slots[i].generation = (slots[i].generation + 1) & 0xFFFFu;
        hostLivePalettes.fetch_add(1, std::memory_order_relaxed);
        return (uint32_t)(i + 1) | (slots[i].generation << 16);
    }
    free(copy);
    return 0;
}

VXHOST_API void VX_CALL hostFreePalette(uint32_t palette)
{
    PaletteEntry* entries = nullptr;
    {
        HostLockGuard guard(&paletteLock);
        int32_t index = slotOf(palette);
        if (index < 0)
            return;
        entries = slots[index].entries;
        slots[index].entries = nullptr;
        slots[index].colorCount = 0;
    }
    free(entries);
    hostLivePalettes.fetch_sub(1, std::memory_order_relaxed);
}

VXHOST_API const PaletteEntry* VX_CALL hostPaletteEntries(uint32_t palette, int32_t* colorCount)
{
    HostLockGuard guard(&paletteLock);
    int32_t index = slotOf(palette);
    if (index < 0) {
        if (colorCount)
            *colorCount = 0;
        return nullptr;
    }
    if (colorCount)
        *colorCount = slots[index].colorCount;
    return slots[index].entries;
}

/* 1 when the bitmap's palette is the ascending grey ramp of its colour
 * count: entry i of n grey at i * 255 / (n - 1), so 0 and 255 for two
 * colours, 0, 17, ... 255 for sixteen, entry i = i for 256. */
VXHOST_API int32_t VX_CALL hostIsGrayPalette(const BitmapDesc* bitmap)
{
    if (!bitmap)
        return 0;
    int32_t n = bitmap->colorCount;
    if (n < 2 || n > kPaletteSize)
        return 0;
    HostLockGuard guard(&paletteLock);
    int32_t index = slotOf(bitmap->palette);
    if (index < 0)
        return 0;
    const PaletteEntry* e = slots[index].entries;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t grey = (uint32_t)i * 255u / (uint32_t)(n - 1);
        if (e[i].red != grey || e[i].green != grey || e[i].blue != grey)
            return 0;
    }
    return 1;
}
