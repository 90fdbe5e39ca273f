/* Win32 side of the file services.
 *
 * Open flags: 0x0002 read-write (GENERIC_READ | GENERIC_WRITE, else
 * GENERIC_READ), 0x0100 create and 0x0200 truncate as the C runtime maps
 * them (create+truncate CREATE_ALWAYS, create OPEN_ALWAYS, truncate
 * TRUNCATE_EXISTING, neither OPEN_EXISTING); 0x8000 raw bytes is what the
 * file API always does.  Permission matters only on creation: without 0x80
 * (writable) the new file is read-only. */
#if defined(_WIN32)

#include <windows.h>

#include "host/native_file.h"
#include "vxhost.h"

bool nativeOpen(const char* name, uint32_t flags, uint32_t permission, NativeFile* file)
{
    DWORD access = GENERIC_READ;
    if (flags & HOST_OPEN_READWRITE)
        access |= GENERIC_WRITE;
    bool create = (flags & HOST_OPEN_CREATE) != 0;
    bool truncate = (flags & HOST_OPEN_TRUNCATE) != 0;
    DWORD disposition = create ? (truncate ? CREATE_ALWAYS : OPEN_ALWAYS)
                               : (truncate ? TRUNCATE_EXISTING : OPEN_EXISTING);
    DWORD attributes = (permission & HOST_PERM_WRITE) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE h = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    *file = (NativeFile)h;
    return true;
}

void nativeClose(NativeFile file)
{
    CloseHandle((HANDLE)file);
}

int32_t nativeRead(NativeFile file, void* buffer, int32_t count)
{
    int32_t done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!ReadFile((HANDLE)file, (uint8_t*)buffer + done, (DWORD)(count - done), &got, nullptr))
            return done > 0 ? done : -1;
        if (got == 0)
            break;
        done += (int32_t)got;
    }
    return done;
}

int32_t nativeWrite(NativeFile file, const void* buffer, int32_t count)
{
    int32_t done = 0;
    while (done < count) {
        DWORD put = 0;
        if (!WriteFile((HANDLE)file, (const uint8_t*)buffer + done, (DWORD)(count - done), &put, nullptr) ||
            put == 0)
            return done > 0 ? done : -1;
        done += (int32_t)put;
    }
    return done;
}

int64_t nativeTell(NativeFile file)
{
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    if (!SetFilePointerEx((HANDLE)file, zero, &at, FILE_CURRENT))
        return -1;
    return (int64_t)at.QuadPart;
}

int64_t nativeLength(NativeFile file)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx((HANDLE)file, &size))
        return -1;
    return (int64_t)size.QuadPart;
}

bool nativeSeekTo(NativeFile file, int64_t position)
{
    LARGE_INTEGER to, at;
    to.QuadPart = position;
    return SetFilePointerEx((HANDLE)file, to, &at, FILE_BEGIN) && at.QuadPart == position;
}

#endif
