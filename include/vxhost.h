/* VXHOST32: the host imaging kernel's memory, file and bitmap services.
 *
 * The filter and the fax codec take memory, file access and bitmap work only
 * through these calls.  Records here are shared with the host and have fixed
 * layouts of little-endian 32-bit fields; the offsets are checked at compile
 * time below. */
#ifndef VXHOST_H
#define VXHOST_H

#include <stddef.h>
#include <stdint.h>

#include "vx_platform.h"

#if defined(VXHOST_BUILD)
#define VXHOST_API VX_EXTERN_C VX_EXPORT
#else
#define VXHOST_API VX_EXTERN_C VX_IMPORT
#endif

#pragma pack(push, 1)

/* Bitmap descriptor.  Fields named host* belong to the host kernel: the
 * filter never reads or writes them.  Our kernel keeps its storage record
 * behind hostStorage (8 bytes, room for a pointer on 64-bit builds). */
typedef struct BitmapDesc {
    uint8_t hostStorage[8];   /*   0 host */
    int32_t width;            /*   8 */
    int32_t height;           /*  12 */
    int32_t bitsPerPixel;     /*  16 */
    int32_t bytesPerLine;     /*  20 */
    uint8_t hostReserved24[8];/*  24 host */
    uint32_t flags;           /*  32 BITMAP_SIGNED */
    int32_t colorCount;       /*  36 */
    uint32_t palette;         /*  40 palette handle from hostCreatePalette */
    int32_t viewLayout;       /*  44 VIEW_* */
    int32_t colorOrder;       /*  48 PIXEL_* */
    uint8_t hostReserved52[16];/* 52 host */
    int32_t xResolution;      /*  68 pixels per inch, 0 = not given */
    int32_t yResolution;      /*  72 */
    uint8_t hostReserved76[24];/* 76 host */
    int32_t lowBit;           /* 100 -1 = not set */
    int32_t highBit;          /* 104 */
    uint8_t hostReserved108[12];/*108 host */
    int32_t minValue;         /* 120 */
    int32_t maxValue;         /* 124 */
    int32_t valueLowBit;      /* 128 */
    int32_t valueHighBit;     /* 132 */
} BitmapDesc;

/* One palette colour, in the order the host stores it. */
typedef struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
} PaletteEntry;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(BitmapDesc) == 136, "BitmapDesc is 136 bytes");
static_assert(offsetof(BitmapDesc, width) == 8, "BitmapDesc.width");
static_assert(offsetof(BitmapDesc, bitsPerPixel) == 16, "BitmapDesc.bitsPerPixel");
static_assert(offsetof(BitmapDesc, bytesPerLine) == 20, "BitmapDesc.bytesPerLine");
static_assert(offsetof(BitmapDesc, flags) == 32, "BitmapDesc.flags");
static_assert(offsetof(BitmapDesc, colorCount) == 36, "BitmapDesc.colorCount");
static_assert(offsetof(BitmapDesc, palette) == 40, "BitmapDesc.palette");
static_assert(offsetof(BitmapDesc, viewLayout) == 44, "BitmapDesc.viewLayout");
static_assert(offsetof(BitmapDesc, colorOrder) == 48, "BitmapDesc.colorOrder");
static_assert(offsetof(BitmapDesc, xResolution) == 68, "BitmapDesc.xResolution");
static_assert(offsetof(BitmapDesc, yResolution) == 72, "BitmapDesc.yResolution");
static_assert(offsetof(BitmapDesc, lowBit) == 100, "BitmapDesc.lowBit");
static_assert(offsetof(BitmapDesc, highBit) == 104, "BitmapDesc.highBit");
static_assert(offsetof(BitmapDesc, minValue) == 120, "BitmapDesc.minValue");
static_assert(offsetof(BitmapDesc, valueHighBit) == 132, "BitmapDesc.valueHighBit");
static_assert(sizeof(PaletteEntry) == 4, "PaletteEntry is 4 bytes");
#endif

/* BitmapDesc.flags */
#define BITMAP_SIGNED 0x200u

/* View layouts: how the stored rows map onto the displayed image. */
#define VIEW_TOP_LEFT     0
#define VIEW_BOTTOM_LEFT  2
#define VIEW_RIGHT_TOP    4
#define VIEW_LEFT_BOTTOM  8

/* Colour orders. */
#define PIXEL_RGB  0
#define PIXEL_BGR  1
#define PIXEL_GRAY 2

/* Row-batch flags handed to a RowCallback. */
#define ROWS_BASE  0x03u
#define ROWS_FIRST 0x04u
#define ROWS_LAST  0x08u
#define ROWS_RUNS  0x10u
/* With LOAD_INTO_TARGET: the batch's rows are in the target's storage
 * already (rows points at them there); the host need not copy them. */
#define ROWS_STORED 0x20u

/* Row callback: receives decoded rows in batches.  1 continues the load; any
 * other value stops it and becomes the load's result.
 *
 * Run-length rows (ROWS_RUNS): each row is a uint32 count c followed by c
 * uint16 run lengths, little-endian, 4 + 2c bytes per row, rows packed one
 * after another.  Runs alternate white, black, white, ... starting with
 * white (a first run of 0 means the row starts black) and add up to the row
 * width.  "White" is the background colour: pixel value 0 in the delivered
 * 1-bit row.  */
typedef int32_t (VX_CALL *RowCallback)(void* context, BitmapDesc* bitmap, uint8_t* rows,
                                       uint32_t flags, int32_t firstRow, int32_t rowCount,
                                       void* userData);

/* Open flags and permissions of hostOpen. */
#define HOST_OPEN_READWRITE 0x0002u
#define HOST_OPEN_CREATE    0x0100u
#define HOST_OPEN_TRUNCATE  0x0200u
#define HOST_OPEN_BINARY    0x8000u
#define HOST_PERM_READ      0x100u
#define HOST_PERM_WRITE     0x080u

/* ---- memory ---- */
VXHOST_API void* VX_CALL hostAlloc(uint32_t size);
VXHOST_API void* VX_CALL hostAllocZeroed(uint32_t count, uint32_t elementSize);
VXHOST_API void* VX_CALL hostRealloc(void* block, uint32_t newSize);
VXHOST_API void VX_CALL hostFree(void* block);
/* Memory limit: once the bytes of live blocks and bitmap storage together
 * would exceed `bytes`, hostAlloc, hostAllocZeroed and hostRealloc return
 * null and hostAllocBitmap and hostRotateBitmap fail, as when memory runs
 * out; 0 means no limit (the default).  A limit below what is live already
 * refuses every further request until enough is freed.  Returns the
 * previous limit. */
VXHOST_API uint64_t VX_CALL hostSetMemoryLimit(uint64_t bytes);
/* Bytes that may still be allocated under the memory limit (0 when the
 * limit is reached or passed), or UINT64_MAX when there is no limit.  A
 * caller that needs several large buffers at once asks first, so that it
 * can fail before doing work it could not finish. */
VXHOST_API uint64_t VX_CALL hostMemoryRoom(void);

/* Seek origins of hostSeek and hostSeekTo. */
#define HOST_SEEK_START   0
#define HOST_SEEK_CURRENT 1
#define HOST_SEEK_END     2

/* ---- files: a handle is a non-negative integer ---- */
VXHOST_API int32_t VX_CALL hostOpen(const char* name, uint32_t flags, uint32_t permission);
VXHOST_API void VX_CALL hostClose(int32_t handle);
VXHOST_API int32_t VX_CALL hostRead(int32_t handle, void* buffer, int32_t count);
VXHOST_API int32_t VX_CALL hostWrite(int32_t handle, const void* buffer, int32_t count);
/* origin 0 start, 1 current, 2 end; returns the new position or -1.  A
 * position above INT32_MAX cannot be returned and is refused (-1); reading
 * files of 2 GiB and more takes hostSeekTo. */
VXHOST_API int32_t VX_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin);
/* Moves to origin + offset (origin 0 start, 1 current, 2 end).  1 with the
 * new position in *position (when position is not null); 0 when the handle
 * is not open, the origin is unknown, or the target lies outside
 * 0..UINT32_MAX, the most a classic TIFF offset addresses: the position is
 * then unchanged.  The offset is 64-bit so that "current + 12 x count"
 * cannot wrap on the way.  Seeking past the end succeeds; origin 2 with
 * offset 0 gives the file's length, and fails for a file of 4 GiB or
 * more. */
VXHOST_API int32_t VX_CALL hostSeekTo(int32_t handle, int64_t offset, int32_t origin,
                                      uint32_t* position);

/* ---- bitmaps ----
 * hostInitBitmap clears the whole descriptor (free any storage first), sets
 * width, height, bitsPerPixel, lowBit = highBit = -1, and bytesPerLine =
 * rows padded to a multiple of 4 bytes, as in a device-independent bitmap
 * (0 for an invalid shape).  hostAllocBitmap gives zero-filled storage and
 * returns 1, or 0 for an invalid or oversized shape; the storage record,
 * not the descriptor, bounds every later row access.  hostGetBitmapRow
 * returns the bytes copied (at most bytesPerLine), 0 on bad arguments. */
VXHOST_API void VX_CALL hostInitBitmap(BitmapDesc* bitmap, int32_t width, int32_t height,
                                       int32_t bitsPerPixel);
VXHOST_API int32_t VX_CALL hostAllocBitmap(BitmapDesc* bitmap, int32_t mode);
VXHOST_API void VX_CALL hostAccessBitmap(BitmapDesc* bitmap);
VXHOST_API void VX_CALL hostReleaseBitmap(BitmapDesc* bitmap);
VXHOST_API void VX_CALL hostFreeBitmap(BitmapDesc* bitmap);
VXHOST_API int32_t VX_CALL hostGetBitmapRow(BitmapDesc* bitmap, void* buffer, int32_t row,
                                            int32_t byteCount);
/* Stores byteCount bytes of rows (at the bitmap's bytesPerLine stride)
 * starting at firstRow; returns the rows stored (>= 1) or a value < 1. */
VXHOST_API int32_t VX_CALL hostPutBitmapRows(BitmapDesc* bitmap, const void* rows, int32_t firstRow,
                                             int32_t byteCount);
/* Expands rowCount run-length rows into 1-bit rows (workRow holds one row of
 * bytesPerLine bytes) and stores them from firstRow on. */
VXHOST_API int32_t VX_CALL hostPutRunRows(BitmapDesc* bitmap, uint8_t* workRow, const void* runRows,
                                          int32_t firstRow, int32_t rowCount);
VXHOST_API void VX_CALL hostMirrorBitmap(BitmapDesc* bitmap);
/* angle +90 turns clockwise, -90 counter-clockwise; width and height swap. */
VXHOST_API int32_t VX_CALL hostRotateBitmap(BitmapDesc* bitmap, int32_t angle, int32_t mode);
VXHOST_API void VX_CALL hostMirrorRow(uint8_t* row, int32_t width, int32_t bitsPerPixel);
/* Run-row transforms into a destination area: rows in reverse order, or each
 * row mirrored (a mirrored row may need one more run value, 2 more bytes). */
VXHOST_API int32_t VX_CALL hostReverseRunRows(const void* runRows, void* destination, int32_t rowCount);
VXHOST_API int32_t VX_CALL hostMirrorRunRows(const void* runRows, void* destination, int32_t rowCount);
VXHOST_API uint32_t VX_CALL hostCreatePalette(const PaletteEntry* entries, int32_t colorCount);
VXHOST_API int32_t VX_CALL hostIsGrayPalette(const BitmapDesc* bitmap);

/* ---- services of our kernel beyond the filter's interface ---- */

/* Storage of an allocated bitmap: row r starts at hostBitmapBits(b) + r * bytesPerLine. */
VXHOST_API uint8_t* VX_CALL hostBitmapBits(const BitmapDesc* bitmap);
/* The storage of rows firstRow .. firstRow + rowCount - 1 of an allocated
 * bitmap, for reading and writing: row r of the range starts r * stride
 * bytes in, stride being the storage's bytesPerLine.  *byteCount gets the
 * bytes the range holds (rowCount * stride); nothing past them may be
 * written.  Null (and *byteCount 0) for a bitmap without storage or a range
 * outside its rows. */
VXHOST_API uint8_t* VX_CALL hostBitmapRowSpan(const BitmapDesc* bitmap, int32_t firstRow,
                                              int32_t rowCount, uint32_t* byteCount);
/* Colour table behind a palette handle (256 entries) and its colour count;
 * null for an unknown handle. */
VXHOST_API const PaletteEntry* VX_CALL hostPaletteEntries(uint32_t palette, int32_t* colorCount);
VXHOST_API void VX_CALL hostFreePalette(uint32_t palette);

/* Accounting, so that tests can assert that a call left nothing behind. */
typedef struct HostStats {
    int64_t liveBlocks;     /* blocks obtained and not yet freed */
    int64_t liveBytes;
    int64_t peakBytes;      /* largest liveBytes seen since the last reset */
    int64_t totalAllocs;    /* successful allocations since the last reset */
    int64_t openHandles;    /* files open */
    int64_t liveBitmaps;    /* bitmaps with storage */
    int64_t livePalettes;
} HostStats;
VXHOST_API void VX_CALL hostGetStats(HostStats* stats);
VXHOST_API void VX_CALL hostResetPeak(void);

/* Fault injection: make the k-th call (1-based, counted from this call) of a
 * service fail; 0 disarms.  A negative nthCall -k makes the k-th call and
 * every later one fail until hostClearFaults.  For reads and writes
 * `shortBy` > 0 makes the call fall short by that many bytes instead of
 * failing outright.  Counting is process-wide. */
typedef enum HostFaultKind {
    HOST_FAULT_ALLOC = 0,   /* hostAlloc, hostAllocZeroed, hostRealloc together */
    HOST_FAULT_OPEN,
    HOST_FAULT_READ,
    HOST_FAULT_WRITE,
    HOST_FAULT_SEEK,        /* hostSeek and hostSeekTo */
    HOST_FAULT_BITMAP,      /* hostAllocBitmap */
    HOST_FAULT_KIND_COUNT
} HostFaultKind;
VXHOST_API void VX_CALL hostInjectFault(int32_t kind, int32_t nthCall, int32_t shortBy);
VXHOST_API void VX_CALL hostClearFaults(void);

/* ---- the host side of a save ----
 * A save's three callbacks over a bitmap with storage (the SaveRequest's
 * bitmap): beginRows prepares a working bitmap at the requested depth, a
 * row buffer and a conversion record; getRow copies stored row `rowIndex`
 * of the bitmap into the row buffer at that depth (palette or grey to
 * grey levels, colour to grey by luma, grey to bilevel at level 128, 8
 * bits to 24 or 32 through the palette, 24 and 32 bits in the order the
 * save asks for: blue first when it sets save flag 0x1000, else red
 * first; 16-bit grey and 5-5-5 pixels as they are); endRows releases what
 * beginRows made.  The conversion record's colour table is the bitmap's
 * palette when the depth is unchanged, else the grey ramp of the depth. */
typedef struct HostConversion {
    uint32_t reserved[2];
    PaletteEntry colors[256];   /* at byte 8 */
} HostConversion;
VXHOST_API int32_t VX_CALL hostSaveBeginRows(BitmapDesc* bitmap, BitmapDesc** workingBitmap,
                                             int32_t bitsPerPixel, uint32_t* saveFlags,
                                             uint8_t** rowBuffer, int32_t oneRowAtATime,
                                             void* userData, int32_t userValue,
                                             void** conversionRecord);
VXHOST_API int32_t VX_CALL hostSaveGetRow(BitmapDesc* bitmap, BitmapDesc* workingBitmap,
                                          uint8_t* rowBuffer, int32_t rowIndex, int32_t oneRow,
                                          uint32_t saveFlags, void* userData, int32_t userValue,
                                          void* conversionRecord);
VXHOST_API int32_t VX_CALL hostSaveEndRows(BitmapDesc* bitmap, BitmapDesc** workingBitmap,
                                           uint32_t* saveFlags, uint8_t** rowBuffer,
                                           void** conversionRecord);

#endif
