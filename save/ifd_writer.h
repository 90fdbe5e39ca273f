/* The IFD of one saved page: the tag table, every out-of-line value, the
 * strip tables, and afterwards the real strip offsets and byte counts.
 *
 * The whole directory (with the file header of a new file) is built in
 * memory in the file's byte order and written with one write: entry count,
 * entries sorted by tag, next-IFD offset 0, then the values that do not fit
 * in an entry in the order the entries name them, each on a word boundary,
 * then (more than one strip) the StripOffsets and StripByteCounts tables.
 * The strip data follows.  finishPage puts the offsets and byte counts
 * into place once the strips are written, from the positions recorded in
 * the IfdLayout, without reading anything back. */
#ifndef VXTIFF_SAVE_IFD_WRITER_H
#define VXTIFF_SAVE_IFD_WRITER_H

#include <stdint.h>

#include "frame/limits.h"
#include "vxtiff.h"

/* What the page's tags say, as the save driver decided it. */
typedef struct PageTags {
    uint32_t width;
    uint32_t height;
    uint16_t samplesPerPixel;
    uint16_t bitsPerSample[TIFF_MAX_SAMPLES];
    uint16_t compression;
    uint16_t photometric;
    uint16_t orientation;
    uint16_t fillOrder;       /* written for fax compressions only */
    uint32_t t4Options;       /* written with fillOrder */
    int32_t hasExtraSample;   /* ExtraSamples 2 for the last sample: unassociated (straight)
                                 alpha, as hosts and PNG hold it; "unspecified" (0) is
                                 taken as premultiplied by libtiff and as no alpha by others */
    int32_t ycbcr;            /* YCbCr 2x1 subsampling, co-sited, full-range reference */
    int32_t writeSubfileType; /* NewSubfileType 0 */
    int32_t exif;             /* EXIF and GPS sub-IFDs from the comments */
    uint32_t xResolution;     /* pixels per inch */
    uint32_t yResolution;
    const uint8_t* colorTable; /* 256 x red, green, blue; ColorMap of 2^bits colours, or null */
    uint32_t rowsPerStrip;
    uint32_t stripCount; /* at least 1 */
} PageTags;

/* Where the page's strip fields sit in the file once its IFD is written. */
typedef struct IfdLayout {
    char byteOrder;          /* 'I' or 'M' */
    uint32_t ifdOffset;      /* the IFD's entry count */
    uint32_t stripOffsetsAt; /* the StripOffsets value: in its entry (1 strip) or its table */
    uint32_t stripCountsAt;  /* the StripByteCounts value or table */
    uint32_t stripCount;
    uint32_t dataOffset; /* first byte behind the directory: strip 0 */
} IfdLayout;

/* Bytes the directory of `tags` with these comments and private tags
 * takes in the file (header included for a new file), or 0 when it is
 * larger than a classic TIFF can hold.  Needs no memory. */
uint64_t pageIfdSize(const PageTags* tags, const CommentTable* comments, const TagRecord* tagList,
                     int32_t newFile);

/* Writes the directory at the file's current position, which is `at`
 * (0 for a new file: the header comes first and the IFD at 8).  `at` must
 * be even.  On success the file stands at layout->dataOffset.  Results:
 * 1, FLT_NO_MEMORY, FLT_BAD_REQUEST (a directory no classic TIFF can hold),
 * FLT_WRITE_FAILED. */
FilterResult writePageIfd(int32_t file, uint32_t at, char byteOrder, int32_t newFile,
                          const PageTags* tags, const CommentTable* comments,
                          const TagRecord* tagList, IfdLayout* layout);

/* Puts the strip offsets (strip 0 at dataOffset, each next one behind the
 * one before) and the byte counts into the IFD.  1, FLT_SEEK_FAILED or
 * FLT_WRITE_FAILED.  The file position is left anywhere. */
FilterResult finishPage(int32_t file, const IfdLayout* layout, const uint32_t* byteCounts);

#endif
