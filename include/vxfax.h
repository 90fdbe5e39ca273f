/* VXFAXC32: CCITT Group 3 (one- and two-dimensional) and Group 4 codec.
 *
 * faxDecodePage reads the coded strips of a page through the host's file
 * services and delivers rows through a RowCallback, either as packed 1-bit
 * rows or as run-length rows flagged ROWS_RUNS (see vxhost.h).
 * faxEncodePage pulls rows through a save request's callbacks and writes the
 * coded page at the file's current position. */
#ifndef VXFAX_H
#define VXFAX_H

#include <stddef.h>
#include <stdint.h>

#include "vx_platform.h"
#include "vxhost.h"
#include "vxtiff.h"

#if defined(VXFAX_BUILD)
#define VXFAX_API VX_EXTERN_C VX_EXPORT
#else
#define VXFAX_API VX_EXTERN_C VX_IMPORT
#endif

/* Schemes (decode) and modes (encode). */
#define FAX_G3_1D 66
#define FAX_G3_2D 67
#define FAX_G4    68

/* FaxDecodeOptions.flags */
#define FAX_VIEW_TOP_LEFT    0x01u
#define FAX_INVERT           0x04u  /* photometric is not WhiteIsZero */
#define FAX_LSB_FIRST        0x08u  /* FillOrder 2 */
#define FAX_VIEW_RIGHT_TOP   0x10u
#define FAX_VIEW_LEFT_BOTTOM 0x20u

#pragma pack(push, 1)
typedef struct FaxDecodeOptions {
    int32_t scheme;        /* FAX_G3_1D, FAX_G3_2D or FAX_G4 */
    int32_t width;         /* output width */
    int32_t height;        /* output height */
    int32_t one;           /* always 1 */
    int32_t xResolution;
    int32_t yResolution;
    int32_t zero;          /* always 0 */
    uint32_t flags;        /* FAX_* flags */
} FaxDecodeOptions;

typedef struct FaxStripTable {
    int32_t tileWidth;
    int32_t rowsPerStrip;
    int32_t* stripOffsets;     /* ended by a 0 entry */
    int32_t* stripByteCounts;  /* one per offset; 0: a strip that holds nothing */
} FaxStripTable;
#pragma pack(pop)

#ifdef __cplusplus
VX_CHECK_SIZE(FaxDecodeOptions, 32, 0);
VX_CHECK_OFFSET(FaxDecodeOptions, flags, 28, 0);
VX_CHECK_OFFSET(FaxStripTable, stripOffsets, 8, 0);
VX_CHECK_OFFSET(FaxStripTable, stripByteCounts, 12, 1);
VX_CHECK_SIZE(FaxStripTable, 16, 2);
#endif

/* Decodes a whole page: 1 when every row was delivered, the callback's value
 * when it stopped the page, or a negative FLT_ code. */
VXFAX_API int32_t VX_CALL faxDecodePage(LoadRequest* request, int32_t file,
                                        const FaxDecodeOptions* options,
                                        const FaxStripTable* strips, void* callbackContext,
                                        BitmapDesc* output, RowCallback callback, int32_t one,
                                        void* userData);

/* Encodes the request's bitmap in `mode` at the file's current position and
 * stores the bytes written in *byteCount.  bitOrder 1 writes least
 * significant bit first (FillOrder 2).  1 on success. */
VXFAX_API int32_t VX_CALL faxEncodePage(SaveRequest* request, int32_t file, BitmapDesc* bitmap,
                                        int32_t one, int32_t mode, uint32_t saveFlags,
                                        void* userData, int32_t userValue, int32_t* byteCount,
                                        int32_t bitOrder, int32_t reserved1, int32_t reserved2);

#endif
