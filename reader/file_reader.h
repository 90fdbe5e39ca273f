/* The one checked door for file data.
 *
 * Every byte the filter takes from a TIFF file comes through these calls.
 * Each read names its range up front and is refused, before anything is
 * read, unless the whole range lies inside the file; a read that then falls
 * short is a failure too.  Offsets and counts are unsigned 32-bit and the
 * range test cannot wrap, so a hostile offset or count is stopped here. */
#ifndef VXTIFF_READER_FILE_READER_H
#define VXTIFF_READER_FILE_READER_H

#include <stdint.h>

#include "vxtiff.h"

typedef struct FileReader {
    int32_t file;          /* host file handle, owned by the caller */
    uint32_t fileLength;   /* bytes in the file */
    uint32_t position;     /* where readBytes starts; moved by every read and seek here */
    char byteOrder;        /* 'I' little-endian, 'M' big-endian: used by the u16/u32 reads */
} FileReader;

/* Learns the file length by seeking to the end, then stands at offset 0.
 * FLT_SEEK_FAILED when the handle cannot seek. */
FilterResult openFileReader(FileReader* reader, int32_t file, char byteOrder);
/* Over a handle whose length is already known; makes no call. */
void attachFileReader(FileReader* reader, int32_t file, uint32_t fileLength,
                      uint32_t position, char byteOrder);

/* 1 when the count bytes from offset all lie inside the file, else 0. */
int32_t fileRangeInside(const FileReader* reader, uint32_t offset, uint32_t count);

/* Reads exactly count bytes at offset (seeking there first).  1, or
 * FLT_READ_FAILED when the range leaves the file or the read falls short,
 * FLT_SEEK_FAILED when the seek does not land on offset. */
FilterResult readBytesAt(FileReader* reader, uint32_t offset, void* buffer, uint32_t count);
/* Reads exactly count bytes at the reader's position (no seek). */
FilterResult readBytes(FileReader* reader, void* buffer, uint32_t count);
/* As readBytesAt, telling the file's own structure from the host failing:
 * 0 when the range does not lie whole inside the file (nothing is read),
 * FLT_READ_FAILED or FLT_SEEK_FAILED only when the host fails on bytes the
 * file holds.  A chain or IFD that points outside the file ends quietly;
 * the host failing on data that is there is an error of the call. */
FilterResult readBytesInFile(FileReader* reader, uint32_t offset, void* buffer, uint32_t count);
FilterResult readU16InFile(FileReader* reader, uint32_t offset, uint16_t* value);
FilterResult readU32InFile(FileReader* reader, uint32_t offset, uint32_t* value);

/* 1 for the results that mean the host failed rather than the file:
 * FLT_NO_MEMORY, FLT_READ_FAILED, FLT_SEEK_FAILED. */
int32_t isHostFailure(FilterResult result);

/* Moves to offset (at most the file length). */
FilterResult seekReader(FileReader* reader, uint32_t offset);

/* Numbers in the file's byte order. */
FilterResult readU16At(FileReader* reader, uint32_t offset, uint16_t* value);
FilterResult readU32At(FileReader* reader, uint32_t offset, uint32_t* value);
FilterResult readU16(FileReader* reader, uint16_t* value);
FilterResult readU32(FileReader* reader, uint32_t* value);

/* Numbers from bytes already in memory, in the given byte order. */
uint16_t decodeU16(char byteOrder, const uint8_t* bytes);
uint32_t decodeU32(char byteOrder, const uint8_t* bytes);

#endif
