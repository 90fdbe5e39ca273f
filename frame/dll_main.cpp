/* The library entry point: the thread-local slot and the attaching thread's
 * block at process attach, each thread's block at thread detach, the slot at
 * process detach.
 *
 * On Windows the loader calls DllMain.  Elsewhere an ELF constructor and
 * destructor stand in for process attach and detach, and the OS layer
 * (vxosRegisterLibrary) calls DllMain with DLL_THREAD_DETACH on each ending
 * thread that stored a block. */
#include "frame/module_state.h"
#include "frame/thread_context.h"

DWORD contextSlot = TLS_OUT_OF_INDEXES;

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
#else
extern "C" BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
#endif
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return createThreadContext(1) ? TRUE : FALSE;
    case DLL_THREAD_ATTACH:
        return TRUE;                 /* a new thread gets its block on first use */
    case DLL_THREAD_DETACH:
        releaseThreadContext(0);
        return TRUE;
    case DLL_PROCESS_DETACH:
        releaseThreadContext(1);     /* the slot only, as the loader expects */
        return TRUE;
    default:
        return TRUE;
    }
}

#if !defined(_WIN32)
/* A shared object cannot refuse to load from its constructor; when the
 * attach fails the slot stays unset and every call works with the fallback
 * block. */
__attribute__((constructor)) static void attachToProcess(void)
{
    if (DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr))
        vxosRegisterLibrary(DllMain);
}

__attribute__((destructor)) static void detachFromProcess(void)
{
    vxosUnregisterLibrary(DllMain);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}
#endif
