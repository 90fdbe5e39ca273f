/* Raw IFD entries for the metadata queries: an entry found by its tag in
 * one IFD, read through the checked file reader, and the range test for its
 * value.  The queries read entries as they stand and decode no page. */
#ifndef VXTIFF_META_RAW_ENTRY_H
#define VXTIFF_META_RAW_ENTRY_H

#include <stdint.h>

#include "reader/file_reader.h"
#include "reader/tiff_names.h"
#include "vxtiff.h"

typedef struct RawEntry {
    uint16_t type;
    uint32_t count;
    uint8_t field[IFD_VALUE_BYTES]; /* the value field as it stands in the file */
} RawEntry;

/* Looks for `tag` among the entryCount entries that follow the entry count
 * at ifdOffset, read one by one: a truncated IFD still answers for the
 * entries before the cut.  1 found, 0 not there, FLT_READ_FAILED /
 * FLT_SEEK_FAILED when an entry cannot be read. */
FilterResult findRawEntry(FileReader* reader, uint32_t ifdOffset, uint32_t entryCount, uint16_t tag,
                          RawEntry* found);

/* The value field read as one 32-bit number: the value's offset when it
 * does not fit in the entry. */
uint32_t rawEntryOffset(const FileReader* reader, const RawEntry* entry);

/* 1 when a value of `size` bytes of this entry can be read: it fits in the
 * entry, or all of it lies inside the file at the entry's offset. */
int32_t rawValueInsideFile(const FileReader* reader, const RawEntry* entry, uint64_t size);

/* Copies the first `count` bytes of a value of `size` bytes (count <= size)
 * into buffer, as stored: from the entry when size fits there, else read at
 * the entry's offset.  1, or the reader's failure. */
FilterResult readRawValue(FileReader* reader, const RawEntry* entry, uint64_t size, void* buffer,
                          uint32_t count);

#endif
