/* The page descriptor and the IFD cursor: what the reader knows about one
 * page of a TIFF file, and where it stands in the IFD chain. */
#ifndef VXTIFF_READER_TIFF_PAGE_H
#define VXTIFF_READER_TIFF_PAGE_H

#include <stdint.h>

#include "vxtiff.h"
#include "frame/limits.h"

/* TiffPage.pageFlags */
#define PAGE_NO_COLORMAP    0x80u
#define PAGE_REORIENT       0x100u
#define PAGE_SIGNED_SAMPLES 0x200u
#define PAGE_EXIF           0x80000000u

/* decodeIfd modes */
#define IFD_MODE_SUMMARY 0
#define IFD_MODE_FULL    1


#pragma pack(push, 1)

typedef struct IfdCursor {
    char byteOrder;        /* 'I' little-endian, 'M' big-endian */
    int16_t version;       /* 42 once the header is accepted */
    int32_t ifdOffset;     /* file offset of the current IFD */
    int16_t entryCount;    /* 12-byte entries in the current IFD */
    /* Filled by readTiffHeader; the chain walk's own bookkeeping. */
    int32_t fileLength;    /* bytes in the file */
    int32_t pagesStepped;  /* IFDs reached by stepToNextIfd so far */
    int32_t visited[IFD_VISITED_EXACT]; /* offsets of the first IFDs of the chain */
    int32_t loopMark;      /* Brent's cycle check past the exact set: a remembered offset */
    int32_t loopSpan;      /* steps until the mark moves on (doubles each time) */
    int32_t loopSteps;     /* steps since the mark was set */
    uint32_t entryBytesSeen; /* 12 x entry count of every IFD reached so far */
} IfdCursor;

typedef struct TiffPage {
    int32_t width;             /* as reported (exchanged with height for orientations 5-8) */
    int32_t height;
    int32_t bitsPerPixel;      /* as delivered to the host */
    uint32_t compression;
    int32_t* stripOffsets;     /* StripOffsets/TileOffsets, ended by a 0 entry; full mode */
    int32_t* stripByteCounts;  /* StripByteCounts/TileByteCounts, ended by a 0 entry */
    int32_t stripCount;
    int32_t samplesPerPixel;
    int32_t rowsPerStrip;      /* RowsPerStrip, or TileLength for tiled pages */
    uint32_t colorMapOffset;
    int32_t colorMapCount;     /* ColorMap values, three per colour; 0 = none */
    int32_t colorCount;
    int32_t photometric;
    int32_t planarConfig;      /* 0 when never set (chunky) */
    int32_t viewLayout;        /* VIEW_* */
    int32_t predictor;
    uint32_t t4Options;
    uint32_t t6Options;
    int32_t fillOrder;
    int32_t xResolution;       /* pixels per inch after the end steps */
    int32_t yResolution;
    int32_t fileLength;        /* set by the caller before the walk */
    int32_t tileWidth;         /* equals the width on stripped pages */
    int32_t orientation;       /* 1..8 */
    int32_t imageWidth;        /* as stored, never exchanged */
    int32_t imageLength;
    int32_t bitsPerSample[TIFF_MAX_SAMPLES];
    int32_t bitsPerSampleCount;
    int32_t fileBitsPerPixel;
    int32_t extraSampleBits;
    uint32_t pageFlags;        /* PAGE_* */
    int32_t ycbcrSubsampleH;
    int32_t ycbcrSubsampleV;
    uint32_t refBlackY, refWhiteY;
    uint32_t refBlackCb, refWhiteCb;
    uint32_t refBlackCr, refWhiteCr;
    int32_t lumaRed, lumaGreen, lumaBlue;
    FileOptions* loadOptions;
    int32_t tiled;             /* 1 when the page is tiled (full mode: a tile tag was seen) */
} TiffPage;

#pragma pack(pop)

/* ---- header and chain (header_reader.cpp, ifd_chain.cpp) ---- */

/* 1 when the file starts with a valid header and the first IFD's entry count
 * was read; the file then stands at its first entry.  0 otherwise (bad byte
 * order mark or version, first IFD inside the header or past the end). */
int32_t readTiffHeader(int32_t file, IfdCursor* cursor);
/* From the next-IFD field of the current IFD to the first entry of the next
 * one; 0 at the end of the chain; FLT_INVALID_FILE when the chain runs in a
 * cycle, goes on past IFD_MAX_PAGES pages, or its IFDs lie over one another
 * (their entries add up to more bytes than the file holds).  The next-IFD field is found
 * from the cursor, so the handle's position does not matter. */
int32_t stepToNextIfd(int32_t file, IfdCursor* cursor, int32_t fileLength);
/* Reverses count values of a TIFF field type in place (big <-> little endian). */
void swapValuesByType(void* buffer, int32_t fieldType, int32_t count);

/* ---- IFD decoding (ifd_decoder.cpp) ---- */

/* 1, 0 (page cannot be decoded), FLT_UNSUPPORTED_LAYOUT or
 * FLT_BAD_SUBSAMPLING (YCbCrSubSampling), FLT_INVALID_FILE (width or height
 * missing, <= 0 or above TIFF_MAX_DIMENSION; a tiled page without sane tile
 * sizes), FLT_BAD_BITS_PER_PIXEL (no sample bits, or above
 * TIFF_MAX_BITS_PER_PIXEL).  The entries are read at cursor->ifdOffset + 2
 * and bounded by cursor->fileLength.  On success the file stands at the
 * next-IFD field.  After a full decode either stripOffsets is null (the page
 * has no data) or both tables hold at least stripCount entries and a 0;
 * rowsPerStrip of a stripped page is within 1..height. */
int32_t decodeIfd(int32_t file, IfdCursor* cursor, TiffPage* page, int32_t mode);
int32_t decodeFullIfd(int32_t file, IfdCursor* cursor, TiffPage* page);
/* Releases the strip tables of a page and clears the pointers. */
void releaseStripTables(TiffPage* page);

#endif
