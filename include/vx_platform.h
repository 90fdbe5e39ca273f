/* Calling convention and export decoration shared by the filter, the host
 * kernel and the fax codec.
 *
 * On 32-bit Windows every exported entry point and every callback that
 * crosses a library boundary (row callbacks, save callbacks) uses __stdcall,
 * the convention of the Win32 API itself; elsewhere the platform's default
 * C convention is used.  All exported names have C linkage. */
#ifndef VX_PLATFORM_H
#define VX_PLATFORM_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VX_CALL __stdcall
#else
#define VX_CALL
#endif

#if defined(_WIN32)
#define VX_EXPORT __declspec(dllexport)
#define VX_IMPORT __declspec(dllimport)
#else
#define VX_EXPORT __attribute__((visibility("default")))
#define VX_IMPORT
#endif

#ifdef __cplusplus
#define VX_EXTERN_C extern "C"
#else
#define VX_EXTERN_C
#endif

/* Checks that a field of a host-exchanged record sits at its fixed offset.
 * `ptrs` is the number of pointer fields in front of it: on the 32-bit build
 * every pointer is 4 bytes and the offset is exactly the documented one; on a
 * 64-bit build each pointer in front moves the field by 4 more bytes. */
#define VX_CHECK_OFFSET(type, field, offset32, ptrs) \
    static_assert(offsetof(type, field) == (offset32) + (ptrs) * (sizeof(void*) - 4), \
                  #type "." #field " is not at its documented offset")
#define VX_CHECK_SIZE(type, size32, ptrs) \
    static_assert(sizeof(type) == (size32) + (ptrs) * (sizeof(void*) - 4), \
                  #type " does not have its documented size")

#endif
