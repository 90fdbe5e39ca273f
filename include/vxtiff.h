/* VXTIFF32: the TIFF file-format filter.
 *
 * Nine entry points, each taking the address of a parameter block owned by
 * the host and returning a FilterResult.  Parameter blocks have fixed
 * layouts of little-endian 32-bit fields (pointers are 32-bit on the 32-bit
 * build, which is the reference layout; the offsets are checked below).
 * Exports use VX_CALL (__stdcall on 32-bit Windows). */
#ifndef VXTIFF_H
#define VXTIFF_H

#include <stddef.h>
#include <stdint.h>

#include "vx_platform.h"
#include "vxhost.h"

#if defined(VXTIFF_BUILD) && defined(_WIN32)
/* The DLL's exports (names and ordinals) come from win/vxtiff32.def alone. */
#define VXTIFF_API VX_EXTERN_C
#elif defined(VXTIFF_BUILD)
#define VXTIFF_API VX_EXTERN_C VX_EXPORT
#else
#define VXTIFF_API VX_EXTERN_C VX_IMPORT
#endif

typedef int32_t FilterResult;

/* Result codes. */
#define FLT_OK                      1
#define FLT_NOT_HANDLED             0
#define FLT_NO_MEMORY              (-1)
#define FLT_SEEK_FAILED            (-4)
#define FLT_WRITE_FAILED           (-5)
#define FLT_READ_FAILED            (-7)
#define FLT_NO_FILE_NAME           (-8)
#define FLT_INVALID_FILE           (-9)
#define FLT_OPEN_FAILED            (-10)
#define FLT_BAD_SUBSAMPLING        (-11)
#define FLT_UNSUPPORTED_LAYOUT     (-12)
#define FLT_BAD_REQUEST            (-13)
#define FLT_CREATE_FAILED          (-14)
#define FLT_BAD_COMPRESSION        (-15)
#define FLT_BAD_STREAM_COMPRESSION (-16)
#define FLT_BAD_BITS_PER_PIXEL     (-27)
#define FLT_NO_STAMP               (-65)
#define FLT_BAD_FIELD_TYPE         (-140)

/* Format codes. */
#define FMT_TIFF               3
#define FMT_TIFF_LZW           17
#define FMT_TIFF_CCITT         25
#define FMT_TIFF_G3_1D         27
#define FMT_TIFF_G3_2D         28
#define FMT_TIFF_G4            29
#define FMT_TIFF_CMYK          85
#define FMT_TIFF_LZW_CMYK      86
#define FMT_TIFF_PACKBITS      87
#define FMT_TIFF_PACKBITS_CMYK 88
#define FMT_TIFF_YCC           93
#define FMT_TIFF_LZW_YCC       94
#define FMT_TIFF_PACKBITS_YCC  95
#define FMT_EXIF               96
#define FMT_EXIF_YCC           97

/* FileOptions.optionFlags bits read by a load. */
#define LOAD_KEEP_ORIENTATION 0x400u
#define LOAD_KEEP_SIGNED      0x2000u
/* The target has storage (hostAllocBitmap) and the filter stores every
 * delivered row in it: uncompressed rows are read and PackBits rows decoded
 * straight into it where the file's rows are the bitmap's, rows of tiles
 * are put together in it, others are stored as converted.  Every batch
 * still goes to the callback, flagged ROWS_STORED, its rows pointing into
 * the target.  After a load that fails, rows past the last batch delivered
 * may hold part of what was decoded.  A target without storage of its own
 * height and bytesPerLine is refused with FLT_BAD_REQUEST before the file
 * is opened.  (No save bit uses 0x10000.) */
#define LOAD_INTO_TARGET      0x10000u

/* ImageInfo.infoFlags bits. */
#define INFO_FAX             0x40u
#define INFO_GRAY_NO_PALETTE 0x80u
#define INFO_REORIENT        0x100u

#pragma pack(push, 1)

typedef struct FileOptions {
    int32_t defaultXResolution;   /*  0 fax pages without a resolution get this */
    int32_t defaultYResolution;   /*  4 */
    uint32_t optionFlags;         /*  8 LOAD_* and save bits */
    uint32_t hostReserved;        /* 12 not read by the filter */
    int32_t pageNumber;           /* 16 counted from 1; below 2 selects the first page */
} FileOptions;

typedef struct ImageInfo {
    int32_t format;               /*    0 FMT_* */
    uint8_t hostReserved4[16];
    int32_t width;                /*   20 */
    int32_t height;               /*   24 */
    int32_t bitsPerPixel;         /*   28 */
    uint8_t hostReserved32[4];
    int32_t sizeInBytes;          /*   36 rows padded to 4 bytes */
    char compressionName[20];     /*   40 zero-terminated; not written for uncompressed pages */
    int32_t viewLayout;           /*   60 */
    int32_t colorOrder;           /*   64 */
    int32_t pageNumber;           /*   68 pages reached, at most the page asked for */
    int32_t xResolution;          /*   72 */
    int32_t yResolution;          /*   76 */
    uint32_t infoFlags;           /*   80 INFO_*; bits are only added */
    uint8_t hostReserved84[1124 - 84];
} ImageInfo;

typedef struct InfoRequest {
    uint32_t hostReserved0;       /*  0 */
    int32_t fileHandle;           /*  4 opened by the host */
    ImageInfo* info;              /*  8 */
    FileOptions options;          /* 12 */
} InfoRequest;

typedef struct LoadRequest {
    const char* fileName;         /*    0 */
    BitmapDesc* target;           /*    4 */
    RowCallback callback;         /*    8 */
    void* userData;               /*   12 */
    FileOptions options;          /*   16 */
    uint8_t hostReserved36[1104 - 36];
    int32_t clipEnabled;          /* 1104 uncompressed pages only */
    int32_t clipLeft;             /* 1108 view coordinates */
    int32_t clipTop;              /* 1112 */
    int32_t clipWidth;            /* 1116 */
    int32_t clipHeight;           /* 1120 */
    int32_t viewWidth;            /* 1124 */
    int32_t viewHeight;           /* 1128 */
    void* callbackContext;        /* 1132 first argument of every row callback */
} LoadRequest;

#pragma pack(pop)

#ifdef __cplusplus
VX_CHECK_SIZE(FileOptions, 20, 0);
VX_CHECK_OFFSET(FileOptions, optionFlags, 8, 0);
VX_CHECK_OFFSET(FileOptions, pageNumber, 16, 0);
VX_CHECK_SIZE(ImageInfo, 1124, 0);
VX_CHECK_OFFSET(ImageInfo, width, 20, 0);
VX_CHECK_OFFSET(ImageInfo, height, 24, 0);
VX_CHECK_OFFSET(ImageInfo, bitsPerPixel, 28, 0);
VX_CHECK_OFFSET(ImageInfo, sizeInBytes, 36, 0);
VX_CHECK_OFFSET(ImageInfo, compressionName, 40, 0);
VX_CHECK_OFFSET(ImageInfo, viewLayout, 60, 0);
VX_CHECK_OFFSET(ImageInfo, colorOrder, 64, 0);
VX_CHECK_OFFSET(ImageInfo, pageNumber, 68, 0);
VX_CHECK_OFFSET(ImageInfo, xResolution, 72, 0);
VX_CHECK_OFFSET(ImageInfo, yResolution, 76, 0);
VX_CHECK_OFFSET(ImageInfo, infoFlags, 80, 0);
VX_CHECK_OFFSET(InfoRequest, fileHandle, 4, 0);
VX_CHECK_OFFSET(InfoRequest, info, 8, 0);
VX_CHECK_OFFSET(InfoRequest, options, 12, 1);
VX_CHECK_SIZE(InfoRequest, 32, 1);
VX_CHECK_OFFSET(LoadRequest, target, 4, 1);
VX_CHECK_OFFSET(LoadRequest, callback, 8, 2);
VX_CHECK_OFFSET(LoadRequest, userData, 12, 3);
VX_CHECK_OFFSET(LoadRequest, options, 16, 4);
VX_CHECK_OFFSET(LoadRequest, clipEnabled, 1104, 4);
VX_CHECK_OFFSET(LoadRequest, viewHeight, 1128, 4);
VX_CHECK_OFFSET(LoadRequest, callbackContext, 1132, 4);
VX_CHECK_SIZE(LoadRequest, 1136, 5);
#endif

/* Host callbacks of a save.  All arguments are 32-bit on the reference
 * build; an argument written as a pointer to a variable may be filled by the
 * host. */
/* SaveRequest.saveFlags bits the filter reads or sets; the others belong to
 * the host's callbacks. */
#define SAVE_APPEND          0x04u    /* add the page to an existing file */
#define SAVE_SOURCE_BGR      0x400u   /* set: a 24-bit bitmap in blue, green, red order */
#define SAVE_SAMPLE_ROWS     0x1000u  /* set: 16-bit, CMYK and YCbCr saves */
#define SAVE_STAMP_CLEARED   0x2000u  /* cleared for an EXIF save's stamp page */
#define SAVE_GRAY16_ROWS     0x4000u  /* set instead of 0x1000 for 16-bit grey */

/* FileOptions.optionFlags bits read by a save. */
#define SAVE_FILL_LSB_FIRST   0x01u   /* fax pages: FillOrder 2 */
#define SAVE_NO_SUBFILE_TYPE  0x02u   /* no NewSubfileType entry */
#define SAVE_GRAY_NO_COLORMAP 0x40u   /* an 8-bit grey-ramp page without ColorMap */
#define SAVE_STAMP_YCBCR      0x200u  /* EXIF saves: the stamp page in YCbCr, not as delivered */

/* The host's texts for a page: data pointers, then their lengths in bytes
 * (a text's length counts its terminating zero).  A null pointer is an
 * absent entry.  Entries 0-9 are the ASCII tags of the page. */
#define COMMENT_SLOTS       158
#define COMMENT_ARTIST        0
#define COMMENT_COPYRIGHT     1
#define COMMENT_DATE_TIME     2
#define COMMENT_DESCRIPTION   3
#define COMMENT_HOST_COMPUTER 4
#define COMMENT_MAKE          5
#define COMMENT_MODEL         6
#define COMMENT_DOCUMENT_NAME 7
#define COMMENT_PAGE_NAME     8
#define COMMENT_SOFTWARE      9

/* Offset of the colour table (256 x blue, green, red, unused) in the
 * conversion record a save's beginRows hands over. */
#define SAVE_CONVERSION_COLORS 8

#pragma pack(push, 1)
typedef struct CommentTable {
    const void* data[COMMENT_SLOTS];   /*   0 */
    uint32_t length[COMMENT_SLOTS];    /* 632 */
} CommentTable;

/* One private tag of a save: values in host byte order. */
typedef struct TagRecord {
    uint16_t tag;                 /*  0 */
    uint16_t type;                /*  2 TIFF field type 1-12 */
    uint32_t count;               /*  4 values */
    const void* data;             /*  8 */
    struct TagRecord* next;       /* 12 null ends the list */
} TagRecord;
#pragma pack(pop)

#ifdef __cplusplus
VX_CHECK_OFFSET(CommentTable, length, 632, COMMENT_SLOTS);
VX_CHECK_SIZE(CommentTable, 1264, COMMENT_SLOTS);
VX_CHECK_OFFSET(TagRecord, count, 4, 0);
VX_CHECK_OFFSET(TagRecord, data, 8, 0);
VX_CHECK_OFFSET(TagRecord, next, 12, 1);
VX_CHECK_SIZE(TagRecord, 16, 2);
#endif

typedef int32_t (VX_CALL *SaveBeginRows)(BitmapDesc* bitmap, BitmapDesc** workingBitmap,
                                         int32_t bitsPerPixel, uint32_t* saveFlags,
                                         uint8_t** rowBuffer, int32_t oneRowAtATime,
                                         void* userData, int32_t userValue,
                                         void** conversionRecord);
typedef int32_t (VX_CALL *SaveEndRows)(BitmapDesc* bitmap, BitmapDesc** workingBitmap,
                                       uint32_t* saveFlags, uint8_t** rowBuffer,
                                       void** conversionRecord);
typedef int32_t (VX_CALL *SaveGetRow)(BitmapDesc* bitmap, BitmapDesc* workingBitmap,
                                      uint8_t* rowBuffer, int32_t rowIndex, int32_t oneRow,
                                      uint32_t saveFlags, void* userData, int32_t userValue,
                                      void* conversionRecord);

#pragma pack(push, 1)
typedef struct SaveRequest {
    const char* fileName;         /*    0 */
    BitmapDesc* bitmap;           /*    4 */
    int32_t bitsPerPixel;         /*    8 */
    int32_t formatCode;           /*   12 rewritten to the stored form */
    uint32_t saveFlags;           /*   16 0x04 append */
    void* userData;               /*   20 */
    int32_t userValue;            /*   24 */
    uint32_t hostReserved28[4];
    FileOptions options;          /*   44 */
    uint32_t hostReserved64[264];
    SaveBeginRows beginRows;      /* 1120 */
    SaveEndRows endRows;          /* 1124 */
    SaveGetRow getRow;            /* 1128 */
    uint32_t hostReserved1132;
    CommentTable* comments;       /* 1136 never null */
    BitmapDesc* secondBitmap;     /* 1140 the stamp, may be null */
    TagRecord* tagList;           /* 1144 may be null */
} SaveRequest;
#pragma pack(pop)

#ifdef __cplusplus
VX_CHECK_OFFSET(SaveRequest, bitsPerPixel, 8, 2);
VX_CHECK_OFFSET(SaveRequest, userData, 20, 2);
VX_CHECK_OFFSET(SaveRequest, options, 44, 3);
VX_CHECK_OFFSET(SaveRequest, beginRows, 1120, 3);
VX_CHECK_OFFSET(SaveRequest, getRow, 1128, 5);
VX_CHECK_OFFSET(SaveRequest, comments, 1136, 6);
VX_CHECK_OFFSET(SaveRequest, tagList, 1144, 8);
VX_CHECK_SIZE(SaveRequest, 1148, 9);
#endif

/* fltGetTag: one tag of a page's IFD, its type, count and values in host
 * byte order.  A host learns type and count first (data null), then sizes
 * the data buffer: n bytes for BYTE, ASCII, SBYTE and UNDEFINED, 2n for
 * SHORT and SSHORT, 4n for LONG, SLONG and FLOAT, 8n for RATIONAL,
 * SRATIONAL and DOUBLE, none for other types. */
#pragma pack(push, 1)
typedef struct TagRequest {
    const char* fileName;         /*    0 */
    uint16_t tag;                 /*    4 */
    uint16_t* typeOut;            /*    6 may be null */
    uint32_t* countOut;           /*   10 may be null */
    void* data;                   /*   14 may be null */
    FileOptions options;          /*   18 only pageNumber (at 34) is read */
    uint8_t hostReserved38[1090 - 38];
    int32_t format;               /* 1090 the host's FMT_ code of the file */
} TagRequest;
#pragma pack(pop)

#ifdef __cplusplus
VX_CHECK_OFFSET(TagRequest, tag, 4, 1);
VX_CHECK_OFFSET(TagRequest, typeOut, 6, 1);
VX_CHECK_OFFSET(TagRequest, countOut, 10, 2);
VX_CHECK_OFFSET(TagRequest, data, 14, 3);
VX_CHECK_OFFSET(TagRequest, options, 18, 4);
VX_CHECK_OFFSET(TagRequest, format, 1090, 4);
VX_CHECK_SIZE(TagRequest, 1094, 4);
#endif

/* fltComment: one comment item of a page, by its slot: 0-9 the page's text
 * tags, 21-40 fields of its EXIF sub-IFD, 41-67 fields of its GPS sub-IFD
 * (slot 41 + GPS tag number); 10-20 name nothing.  The result is the item's
 * full size in bytes; a null buffer asks for the size alone, and a smaller
 * buffer receives its first bufferSize bytes, as stored in the file (no
 * terminating zero is added to a text). */
#define COMMENT_FIRST_UNUSED 10u
#define COMMENT_LAST_UNUSED  20u
#define COMMENT_LAST         67u

#pragma pack(push, 1)
typedef struct CommentRequest {
    const char* fileName;         /*    0 */
    uint32_t commentIndex;        /*    4 */
    void* buffer;                 /*    8 null: size only */
    uint32_t bufferSize;          /*   12 */
    FileOptions options;          /*   16 only pageNumber is read */
    uint8_t hostReserved36[1096 - 36];
    int32_t format;               /* 1096 the host's FMT_ code of the file */
} CommentRequest;
#pragma pack(pop)

#ifdef __cplusplus
VX_CHECK_OFFSET(CommentRequest, commentIndex, 4, 1);
VX_CHECK_OFFSET(CommentRequest, buffer, 8, 1);
VX_CHECK_OFFSET(CommentRequest, bufferSize, 12, 2);
VX_CHECK_OFFSET(CommentRequest, options, 16, 2);
VX_CHECK_OFFSET(CommentRequest, format, 1096, 2);
VX_CHECK_SIZE(CommentRequest, 1100, 2);
#endif

/* fltGetStamp: the stamp (a file's second page) loaded by the host's own
 * calls.  The filter points the host's options record at page 2, asks the
 * information call for that page and, when the file has one, the load call
 * to load it into `target`; the record's page number is restored on return.
 * The information call receives a zeroed ImageInfo; the load call receives
 * 0 and 1 as its last two arguments. */
typedef int32_t (VX_CALL *StampInfoCallback)(const char* fileName, ImageInfo* info);
typedef int32_t (VX_CALL *StampLoadCallback)(const char* fileName, void* target, int32_t reserved,
                                             int32_t one);

#pragma pack(push, 1)
typedef struct StampRequest {
    const char* fileName;         /*    0 */
    void* target;                 /*    4 the host's destination, passed to loadCallback */
    uint8_t hostReserved8[1080 - 8];
    StampInfoCallback infoCallback; /* 1080 */
    uint32_t hostReserved1084;
    FileOptions* optionsPointer;  /* 1088 the record the host's calls read */
    StampLoadCallback loadCallback; /* 1092 */
} StampRequest;
#pragma pack(pop)

#ifdef __cplusplus
VX_CHECK_OFFSET(StampRequest, target, 4, 1);
VX_CHECK_OFFSET(StampRequest, infoCallback, 1080, 2);
VX_CHECK_OFFSET(StampRequest, optionsPointer, 1088, 3);
VX_CHECK_OFFSET(StampRequest, loadCallback, 1092, 4);
VX_CHECK_SIZE(StampRequest, 1096, 5);
#endif

/* FileOptions.optionFlags bit of a streamed page: its Group 3 data
 * (Compression 3) is two-dimensionally coded, T4Options 1.  Clear: one-
 * dimensional, T4Options 0.  Read by fltStartSaveData only. */
#define STREAM_G3_2D 0x04u

/* The streaming save: a page whose data the caller has already compressed,
 * written as one strip.  fltStartSaveData reads the fields up to yResolution
 * (but not the host's words) and writes the IFD; each fltSaveData appends
 * data[0..dataLength) to the strip; fltStopSaveData puts the byte count in
 * place and links the page into the file's chain, last of all.  The last
 * three fields are the stream's own state between the calls: the host sets
 * nothing there and leaves them alone.
 *   fltStartSaveData: 1; FLT_BAD_REQUEST, FLT_NO_FILE_NAME or
 *     FLT_BAD_STREAM_COMPRESSION before any file is opened; or the failure
 *     to open the file or write the IFD.
 *   fltSaveData: 1; FLT_BAD_REQUEST for a piece that cannot be read (the
 *     stream goes on); FLT_WRITE_FAILED or FLT_SEEK_FAILED end the stream.
 *   fltStopSaveData: 1 when every call of the stream and the link
 *     succeeded, else the failure that ended it (also on a later call).
 * A stream that failed never links its page: the file's chain (a new
 * file's header) names only complete pages. */
#pragma pack(push, 1)
typedef struct StreamSaveRequest {
    const char* fileName;         /*    0 */
    int32_t compression;          /*    4 2, 3, 4, 5 or 32773 */
    uint32_t hostReserved8[2];
    int32_t width;                /*   16 */
    int32_t height;               /*   20 also RowsPerStrip: one strip */
    int32_t bitsPerPixel;         /*   24 1-8, 16, 24, 32 */
    const uint8_t* colorTable;    /*   28 red, green, blue per colour; bits <= 8 */
    uint32_t colorCount;          /*   32 at least 2^bits for bits <= 8 */
    int32_t append;               /*   36 non-zero: add the page to the file */
    FileOptions options;          /*   40 SAVE_FILL_LSB_FIRST, SAVE_NO_SUBFILE_TYPE,
                                            STREAM_G3_2D; pageNumber above 1: append */
    uint32_t hostReserved60[263];
    CommentTable* comments;       /* 1112 never null */
    TagRecord* tagList;           /* 1116 may be null */
    uint32_t hostReserved1120;
    int32_t xResolution;          /* 1124 pixels per inch */
    int32_t yResolution;          /* 1128 */
    const void* data;             /* 1132 the piece fltSaveData writes */
    int32_t dataLength;           /* 1136 */
    int32_t bytesWritten;         /* 1140 the strip so far (unsigned 32-bit bits) */
    int32_t ifdPosition;          /* 1144 the page's IFD (0: a new file's first;
                                            unsigned 32-bit bits, so a position of
                                            2 GiB or more reads negative);
                                            -1 to -256: the failure that ended it */
    int32_t fileHandle;           /* 1148 -1 when no file is open */
} StreamSaveRequest;
#pragma pack(pop)

#ifdef __cplusplus
VX_CHECK_OFFSET(StreamSaveRequest, compression, 4, 1);
VX_CHECK_OFFSET(StreamSaveRequest, width, 16, 1);
VX_CHECK_OFFSET(StreamSaveRequest, bitsPerPixel, 24, 1);
VX_CHECK_OFFSET(StreamSaveRequest, colorTable, 28, 1);
VX_CHECK_OFFSET(StreamSaveRequest, colorCount, 32, 2);
VX_CHECK_OFFSET(StreamSaveRequest, append, 36, 2);
VX_CHECK_OFFSET(StreamSaveRequest, options, 40, 2);
VX_CHECK_OFFSET(StreamSaveRequest, comments, 1112, 2);
VX_CHECK_OFFSET(StreamSaveRequest, tagList, 1116, 3);
VX_CHECK_OFFSET(StreamSaveRequest, xResolution, 1124, 4);
VX_CHECK_OFFSET(StreamSaveRequest, data, 1132, 4);
VX_CHECK_OFFSET(StreamSaveRequest, dataLength, 1136, 5);
VX_CHECK_OFFSET(StreamSaveRequest, bytesWritten, 1140, 5);
VX_CHECK_OFFSET(StreamSaveRequest, ifdPosition, 1144, 5);
VX_CHECK_OFFSET(StreamSaveRequest, fileHandle, 1148, 5);
VX_CHECK_SIZE(StreamSaveRequest, 1152, 5);
#endif

/* Entry points (export ordinals in parentheses). */
VXTIFF_API FilterResult VX_CALL fltInfo(InfoRequest* request);                 /* 100 */
VXTIFF_API FilterResult VX_CALL fltLoad(LoadRequest* request);                 /* 101 */
VXTIFF_API FilterResult VX_CALL fltSave(SaveRequest* request);                 /* 102 */
VXTIFF_API FilterResult VX_CALL fltComment(CommentRequest* request);           /* 103 */
VXTIFF_API FilterResult VX_CALL fltGetStamp(StampRequest* request);            /* 104 */
VXTIFF_API FilterResult VX_CALL fltGetTag(TagRequest* request);                /* 105 */
VXTIFF_API FilterResult VX_CALL fltStartSaveData(StreamSaveRequest* request);  /* 106 */
VXTIFF_API FilterResult VX_CALL fltSaveData(StreamSaveRequest* request);       /* 107 */
VXTIFF_API FilterResult VX_CALL fltStopSaveData(StreamSaveRequest* request);   /* 108 */

#endif
