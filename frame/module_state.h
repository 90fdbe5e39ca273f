/* The module-wide state: the thread-local storage slot that holds each
 * thread's ThreadContext, and the library entry point that manages it. */
#ifndef VXTIFF_FRAME_MODULE_STATE_H
#define VXTIFF_FRAME_MODULE_STATE_H

#include "os/vxos.h"

/* Obtained at process attach, before any entry point runs; TLS_OUT_OF_INDEXES
 * until then and after process detach. */
extern DWORD contextSlot;

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
#else
/* Called by the ELF constructor and destructor of the library and, through
 * vxosRegisterLibrary, on every ending thread that holds a block. */
extern "C" BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
#endif

#endif
