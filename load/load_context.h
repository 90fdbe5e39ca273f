/* What one fltLoad call decides about its page, beside what the file says
 * (the page description, which a load only reads): how the rows are
 * decoded and converted, where they go, and the working bitmaps and tables
 * of the call.  The driver fills it; every decoding path gets it by one
 * pointer. */
#ifndef VXTIFF_LOAD_LOAD_CONTEXT_H
#define VXTIFF_LOAD_LOAD_CONTEXT_H

#include <stdint.h>

#include "vxtiff.h"
#include "convert/palette.h"
#include "convert/row_adapters.h"
#include "convert/ycbcr.h"
#include "reader/tiff_page.h"

/* Where the rows of the decoding path end up. */
enum OutputMode { OUTPUT_PLAIN = 0, OUTPUT_ROTATE_AFTER = 1, OUTPUT_HOST_VIEW = 2 };

/* LOAD_INTO_TARGET: the host's callback behind the adapter that stores
 * every batch in the target (storeIntoTarget, load_paths.h). */
typedef struct TargetStore {
    BitmapDesc* target;
    RowCallback callback;      /* the host's */
    void* userData;
    uint8_t* workRow;          /* one target row for run-length rows (bilevel targets) */
} TargetStore;

typedef struct LoadContext {
    LoadRequest* request;
    BitmapDesc* target;
    const TiffPage* page;      /* what the file says; never written by a load */
    int32_t file;              /* -1 when closed */
    uint32_t fileLength;
    int32_t bigEndian;         /* an "MM" file, from the walk's header */

    /* How the page's rows are read, as the load settles it. */
    int32_t photometric;       /* grey for 8- and 4-bit pages without a ColorMap,
                                  palette for 1-bit-per-ink CMYK */
    int32_t planarConfig;      /* 2 only when the page has more than one plane */
    int32_t rowsPerData;       /* output rows one row of data yields: YCbCr V, else 1 */
    int32_t colorCount;
    int32_t viewLayout;        /* VIEW_*: the layout the rows are delivered in */
    int32_t bytesPerRow;       /* one decoded row of data (a plane's on planar pages) */
    int32_t largestStripBytes; /* largest strip byte count, clipped to the file */
    int32_t clamp;             /* signed samples: negative ones become 0 */
    int32_t reduceBits;        /* 12 or 16: RGB samples delivered as their top 8 bits */
    int32_t reduceKeep;        /* samples kept per pixel when reducing: 3, or 4 with alpha */
    int32_t rgb555;            /* RGB of 5,5,5 bits: rows of packed pixels or of 16-bit words */
    int32_t unpack555;         /* the rows hold packed 15-bit pixels (bytesPerRow says so) */
    int32_t clip;              /* deliver only stored rows clipFirst .. clipLimit - 1 */
    int32_t clipFirst;
    int32_t clipLimit;
    PaletteEntry palette[PALETTE_ENTRIES];
    YcbcrTables ycbcr;

    /* Whom the rows go to in the end: the request's callback, or with
     * LOAD_INTO_TARGET the adapter that stores them in the target first. */
    int32_t intoTarget;
    TargetStore store;
    RowCallback callerCallback;
    void* callerUserData;

    /* Where the rows go: the target, the rotation bitmap (turned after the
     * page) or the host's view through the orientation adapter. */
    int32_t mode;              /* OUTPUT_* */
    BitmapDesc rotationBitmap;
    int32_t rotationAllocated;
    uint8_t* workRow;          /* the rotation bitmap's run-row expansion row */
    ReorientState reorient;
    BitmapDesc* output;
    RowCallback outputCallback;
    void* outputUserData;
    /* A clip of a page turned afterwards: the rotation bitmap holds only
     * stored rows gatherFirst ... (rotationBitmap's height of them); the
     * rows go to it through gatherShape, the whole page's shape without
     * storage, so that the decoding path sees the page it decodes. */
    int32_t gatherFirst;
    BitmapDesc gatherShape;

    /* What the decoding path writes into: the output, or the plane bitmap
     * that planar pages are gathered in. */
    BitmapDesc planeBitmap;
    int32_t planeAllocated;
    BitmapDesc* pathOutput;
    RowCallback pathCallback;
    void* pathUserData;
} LoadContext;

#endif
