/* Internal to the IFD decoder: one entry as prepared for the tag actions,
 * and the state of one decode. */
#ifndef VXTIFF_READER_IFD_FIELDS_H
#define VXTIFF_READER_IFD_FIELDS_H

#include <stdint.h>

#include "reader/file_reader.h"
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"


typedef struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;      /* the value field read as one 32-bit number */
    uint16_t shorts[2];  /* SHORT entries holding two values: both, in host order */
    uint8_t bytes[4];    /* the value field as stored (BYTE values) */
} IfdEntry;

typedef struct IfdDecode {
    FileReader reader;
    TiffPage* page;
    int32_t fullMode;
    int32_t keepOrientation;   /* LOAD_KEEP_ORIENTATION: stored dimensions, view layout reported */
    uint32_t resolutionUnit;
    int32_t swapPending;
    int32_t photometricGiven;  /* a PhotometricInterpretation entry was seen */
    uint32_t offsetsCount;     /* values of the last offsets table read */
    uint32_t byteCountsCount;  /* values of the last byte-count table read; */
    int32_t byteCountsRead;    /* ... and whether there was one */
} IfdDecode;

/* The tag actions return 1 to go on; 0 when what the IFD says cannot be
 * decoded; a negative result (the host failing: FLT_NO_MEMORY,
 * FLT_READ_FAILED, FLT_SEEK_FAILED; or a layout refused) ends the decode
 * with it. */

/* Sample sizes (ifd_samples.cpp). */
int32_t takeBitsPerSample(IfdDecode* decode, const IfdEntry* entry);
int32_t takeSamplesPerPixel(IfdDecode* decode, const IfdEntry* entry);
void takeExtraSamples(IfdDecode* decode, const IfdEntry* entry);
int32_t takeSampleFormat(IfdDecode* decode, const IfdEntry* entry);
/* After the last entry: every sample's size, the bits per pixel as stored
 * and as delivered, and the sample layouts refused (FLT_UNSUPPORTED_LAYOUT,
 * FLT_BAD_BITS_PER_PIXEL). */
int32_t settleSamples(IfdDecode* decode);

/* Strip and tile tables (ifd_strip_tables.cpp). */
int32_t takeStripTable(IfdDecode* decode, const IfdEntry* entry, int32_t** table, uint32_t* valueCount);
int32_t completeByteCounts(IfdDecode* decode);
int32_t settleStripLayout(IfdDecode* decode);

/* YCbCr parameters (ifd_ycbcr.cpp). */
int32_t takeYCbCrSubSampling(IfdDecode* decode, const IfdEntry* entry);
int32_t takeYCbCrCoefficients(IfdDecode* decode, const IfdEntry* entry);
int32_t takeReferenceBlackWhite(IfdDecode* decode, const IfdEntry* entry);

#endif
