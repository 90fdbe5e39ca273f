/* Thin operating-system layer: thread-local storage slots and the library
 * attach/detach reasons.  On Windows these are the Win32 calls themselves; on
 * other systems os/ provides them over pthread keys. */
#ifndef VXOS_H
#define VXOS_H

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#else

#include "vx_platform.h"

#if defined(VXOS_BUILD)
#define VXOS_API VX_EXTERN_C VX_EXPORT
#else
#define VXOS_API VX_EXTERN_C VX_IMPORT
#endif

typedef int BOOL;
typedef uint32_t DWORD;
typedef void* LPVOID;
typedef void* HINSTANCE;
#define TRUE 1
#define FALSE 0
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

VXOS_API DWORD TlsAlloc(void);
VXOS_API LPVOID TlsGetValue(DWORD slot);
VXOS_API BOOL TlsSetValue(DWORD slot, LPVOID value);
VXOS_API BOOL TlsFree(DWORD slot);

/* A library entry point in the Windows manner.  vxosRegisterLibrary arranges
 * that `entry` is called with DLL_THREAD_DETACH (on the exiting thread) for
 * every thread that stored a value in one of the library's slots, the way
 * the Windows loader calls DllMain for each ending thread. */
typedef BOOL (*VxLibraryEntry)(HINSTANCE module, DWORD reason, LPVOID reserved);
VXOS_API void vxosRegisterLibrary(VxLibraryEntry entry);
VXOS_API void vxosUnregisterLibrary(VxLibraryEntry entry);

#endif
#endif
