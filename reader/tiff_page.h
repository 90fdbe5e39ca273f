/* The page descriptor and the IFD cursor: what the reader knows about one
 * page of a TIFF file, and where it stands in the IFD chain. */
#ifndef VXTIFF_READER_TIFF_PAGE_H
#define VXTIFF_READER_TIFF_PAGE_H

#include <stdint.h>

#include "vxtiff.h"
#include "frame/limits.h"
#include "reader/field_types.h"

/* TiffPage.pageFlags */
#define PAGE_NO_COLORMAP    0x80u
#define PAGE_REORIENT       0x100u
#define PAGE_SIGNED_SAMPLES 0x200u
#define PAGE_EXIF           0x80000000u

/* Colours of a ColorMap kept in the page description: a host palette
 * holds no more. */
#define PAGE_COLOR_MAP_COLORS 256

/* decodeIfd modes */
#define IFD_MODE_SUMMARY 0
#define IFD_MODE_FULL    1

/* Internal records, laid out by the compiler: the host never sees them. */
typedef struct IfdCursor {
    char byteOrder;        /* 'I' little-endian, 'M' big-endian */
    int16_t version;       /* 42 once the header is accepted */
    uint32_t ifdOffset;    /* file offset of the current IFD (classic offsets are unsigned) */
    int16_t entryCount;    /* 12-byte entries in the current IFD */
    /* Filled by readTiffHeader; the chain walk's own bookkeeping. */
    uint32_t fileLength;   /* bytes in the file: up to 4 GiB - 1 */
    int32_t pagesStepped;  /* IFDs reached by stepToNextIfd so far */
    uint32_t visited[IFD_VISITED_EXACT]; /* offsets of the first IFDs of the chain */
    uint32_t loopMark;     /* Brent's cycle check past the exact set: a remembered offset */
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
    uint32_t fileLength;       /* set by the caller before the walk */
    int32_t tileWidth;         /* equals the width on stripped pages */
    int32_t orientation;       /* 1..8 */
    int32_t imageWidth;        /* as stored, never exchanged */
    int32_t imageLength;
    int32_t bitsPerSample[TIFF_MAX_SAMPLES]; /* as stored (12 and 16 too on reduced RGB pages) */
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
    int32_t tiled;             /* 1 when the page is tiled (full mode: a tile tag was seen) */
    int32_t extraSampleCount;  /* ExtraSamples values (at most TIFF_MAX_SAMPLES); 0 = none */
    int32_t sampleFormat;      /* SampleFormat of the first sample (SAMPLE_FORMAT_*) */
    /* The ColorMap's values (full mode): red, green and blue of the first
     * colorMapKept colours, and the largest value anywhere in the map. */
    uint16_t colorMap[3][PAGE_COLOR_MAP_COLORS];
    int32_t colorMapKept;
    uint32_t colorMapLargest;
} TiffPage;

/* ---- header and chain (header_reader.cpp, ifd_chain.cpp) ---- */

/* 1 when the file starts with a valid header and the first IFD's entry count
 * was read; the file then stands at its first entry.  0 when the file is
 * not TIFF (shorter than the header, bad byte order mark or version, first
 * IFD inside the header or past the end).  FLT_READ_FAILED or
 * FLT_SEEK_FAILED when the host fails on bytes the file holds. */
int32_t readTiffHeader(int32_t file, IfdCursor* cursor);
/* From the current IFD to the next one: 1 when the cursor now describes
 * it; 0 when the file's structure ends the chain there, with the reason
 * (WALK_* of page_walk.h) in *stop when stop is not null: an offset below
 * 8, one in the file's last IFD_TAIL_BYTES or past it, an IFD visited
 * before, IFD_MAX_PAGES pages reached, a link past the end of the file,
 * or IFDs laid over one another (their entries add up to more bytes than
 * the file holds).  FLT_READ_FAILED or FLT_SEEK_FAILED when the host fails
 * to read the link or the next entry count, which the file holds: that is
 * no end of the chain.  The next-IFD field is found from the cursor, so
 * the handle's position does not matter.  On anything but 1 the cursor
 * still describes the current IFD. */
int32_t stepToNextIfd(int32_t file, IfdCursor* cursor, uint32_t fileLength, int32_t* stop);
/* File offset of the current IFD's next-IFD field. */
uint32_t nextIfdLink(const IfdCursor* cursor);
/* Reverses count values of a TIFF field type in place (big <-> little endian). */
void swapValuesByType(void* buffer, int32_t fieldType, int32_t count);

/* ---- IFD decoding (ifd_decoder.cpp) ---- */

/* 1, 0 (what the IFD says cannot be decoded), FLT_NO_MEMORY (the entry
 * buffer or a strip table cannot be allocated), FLT_READ_FAILED or
 * FLT_SEEK_FAILED (the host fails on values the file holds; values that lie
 * outside the file are the file's fault: 0, or for a resolution the value
 * 0), FLT_UNSUPPORTED_LAYOUT or
 * FLT_BAD_SUBSAMPLING (YCbCrSubSampling), FLT_UNSUPPORTED_LAYOUT (floating
 * point or complex samples; three or more samples marked grey without
 * ExtraSamples for them), FLT_INVALID_FILE (width or height missing, <= 0
 * or above TIFF_MAX_DIMENSION; a tiled page without sane tile sizes),
 * FLT_BAD_BITS_PER_PIXEL (no sample bits, or above
 * TIFF_MAX_BITS_PER_PIXEL), in full mode the failures of
 * readColorMapValues.  Every field starts from its default: nothing of a
 * page decoded before into the same record carries over.  The entries are read at cursor->ifdOffset + 2
 * and bounded by cursor->fileLength.  On success the file stands at the
 * next-IFD field.  After a full decode either stripOffsets is null (the page
 * has no data) or both tables hold at least stripCount entries and a 0;
 * rowsPerStrip of a stripped page is within 1..height.  keepOrientation
 * (LOAD_KEEP_ORIENTATION given) keeps the stored width and height of
 * orientations 5-8 and reports their view layout instead. */
int32_t decodeIfd(int32_t file, const IfdCursor* cursor, TiffPage* page, int32_t mode,
                  int32_t keepOrientation);
/* Reads the ColorMap at colorMapOffset (colorMapCount values) into the
 * page's colorMap, colorMapKept and colorMapLargest.  1; FLT_READ_FAILED
 * when there is no map or it does not lie whole in the file (page->
 * fileLength, learnt from the handle when 0) or cannot be read;
 * FLT_SEEK_FAILED; FLT_NO_MEMORY.  The full decode calls it. */
FilterResult readColorMapValues(int32_t file, char byteOrder, TiffPage* page);
/* Releases the strip tables of a page and clears the pointers. */
void releaseStripTables(TiffPage* page);

#endif
