/* The operating system's file calls behind the handle table of files.cpp:
 * POSIX in files_posix.cpp, the Win32 file API in files_win32.cpp. */
#ifndef VXHOST_NATIVE_FILE_H
#define VXHOST_NATIVE_FILE_H

#include <stdint.h>

typedef intptr_t NativeFile;

/* flags and permission as given to hostOpen. */
bool nativeOpen(const char* name, uint32_t flags, uint32_t permission, NativeFile* file);
void nativeClose(NativeFile file);
/* Transfers up to count bytes, looping over partial transfers; returns the
 * bytes moved, or -1 when an error stopped it before any byte moved. */
int32_t nativeRead(NativeFile file, void* buffer, int32_t count);
int32_t nativeWrite(NativeFile file, const void* buffer, int32_t count);
/* Current position and length, -1 on error. */
int64_t nativeTell(NativeFile file);
int64_t nativeLength(NativeFile file);
bool nativeSeekTo(NativeFile file, int64_t position);

#endif
