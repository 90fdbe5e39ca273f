/* The IFD writer: a page's directory built in memory, in the file's byte
 * order, and written at once; the strip fields put in place afterwards. */
#include "save/ifd_writer.h"

#include <string.h>

#include <algorithm>

#include "reader/file_reader.h"
#include "reader/tiff_names.h"
#include "reader/tiff_page.h"
#include "save/exif_ifd.h"
#include "save/file_output.h"

namespace
{

/* Entries a page can have besides its private tags: 24 fixed and optional
 * tags of the table, the ten comment tags and the two sub-IFD links. */
const uint32_t kStandardEntriesMax = 40;
const uint32_t kEntryBytes = 12;
const uint32_t kHeaderBytes = 8;
const uint16_t kTiffVersion = 42;
/* ReferenceBlackWhite of full-range YCbCr: Y 0-255, Cb and Cr 128 +- 127. */
const uint32_t kReferenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};

/* Bytes of each number that is swapped as a unit in an "MM" file: RATIONALs
 * are two LONGs, DOUBLEs one eight-byte number. */
uint32_t swapUnit(uint16_t type)
{
    if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL)
        return 4;
    return fieldTypeBytes(type);
}

/* The output being built.  With data null nothing is stored and only the
 * positions advance, which sizes the directory with the same code that
 * writes it. */
struct Output {
    uint8_t* data;
    uint32_t base;     /* file offset of data[0] */
    uint64_t position; /* file offset of the next value byte */
    char byteOrder;
};

void storeU16(char order, uint8_t* at, uint16_t v)
{
    if (order == 'M') {
        at[0] = (uint8_t)(v >> 8);
        at[1] = (uint8_t)v;
    } else {
        at[0] = (uint8_t)v;
        at[1] = (uint8_t)(v >> 8);
    }
}

void storeU32(char order, uint8_t* at, uint32_t v)
{
    if (order == 'M') {
        at[0] = (uint8_t)(v >> 24);
        at[1] = (uint8_t)(v >> 16);
        at[2] = (uint8_t)(v >> 8);
        at[3] = (uint8_t)v;
    } else {
        at[0] = (uint8_t)v;
        at[1] = (uint8_t)(v >> 8);
        at[2] = (uint8_t)(v >> 16);
        at[3] = (uint8_t)(v >> 24);
    }
}

/* Host-order values copied into the file's order, unit by unit. */
void storeValues(char order, uint8_t* at, const uint8_t* values, uint32_t bytes, uint32_t unit)
{
    memcpy(at, values, bytes);
    if (order != 'M' || unit < 2)
        return;
    for (uint32_t i = 0; i + unit <= bytes; i += unit)
        std::reverse(at + i, at + i + unit);
}

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t value[4]; /* in the file's byte order */
};

struct Directory {
    Entry* entries;
    uint32_t count;
    Output* out;
};

Entry* addEntry(Directory* d, uint16_t tag, uint16_t type, uint32_t count)
{
    Entry* e = &d->entries[d->count++];
    e->tag = tag;
    e->type = type;
    e->count = count;
    memset(e->value, 0, 4);
    return e;
}

void addShort(Directory* d, uint16_t tag, uint16_t v)
{
    storeU16(d->out->byteOrder, addEntry(d, tag, TIFF_SHORT, 1)->value, v);
}

void addLong(Directory* d, uint16_t tag, uint32_t v)
{
    storeU32(d->out->byteOrder, addEntry(d, tag, TIFF_LONG, 1)->value, v);
}

/* Out-of-line space of `bytes` (padded to a word) for entry e; returns
 * where to store the value, or null in a sizing pass. */
uint8_t* placeValue(Directory* d, Entry* e, uint32_t bytes)
{
    Output* out = d->out;
    storeU32(out->byteOrder, e->value, (uint32_t)out->position);
    uint8_t* at = out->data ? out->data + (out->position - out->base) : nullptr;
    out->position += bytes + (bytes & 1);
    if (at && (bytes & 1))
        at[bytes] = 0;
    return at;
}

/* A value of `count` numbers of `type` from host-order bytes: in the entry
 * when it fits in 4 bytes, else out of line. */
void addValues(Directory* d, uint16_t tag, uint16_t type, uint32_t count, const void* values)
{
    const uint32_t bytes = count * fieldTypeBytes(type);
    Entry* e = addEntry(d, tag, type, count);
    if (bytes <= 4) {
        storeValues(d->out->byteOrder, e->value, (const uint8_t*)values, bytes, swapUnit(type));
        return;
    }
    uint8_t* at = placeValue(d, e, bytes);
    if (at)
        storeValues(d->out->byteOrder, at, (const uint8_t*)values, bytes, swapUnit(type));
}

void addComment(Directory* d, const CommentTable* comments, int32_t slot, uint16_t tag)
{
    if (!comments || !comments->data[slot] || comments->length[slot] == 0 ||
        comments->length[slot] > SAVE_MAX_VALUE_BYTES)
        return;
    addValues(d, tag, TIFF_ASCII, comments->length[slot], comments->data[slot]);
}

/* A directory's entry count, built entries and next-IFD offset 0, stored
 * at `p` in the file's byte order. */
void storeTable(char order, uint8_t* p, const Entry* entries, uint32_t n)
{
    storeU16(order, p, (uint16_t)n);
    p += 2;
    for (uint32_t i = 0; i < n; i++, p += kEntryBytes) {
        storeU16(order, p, entries[i].tag);
        storeU16(order, p + 2, entries[i].type);
        storeU32(order, p + 4, entries[i].count);
        memcpy(p + 8, entries[i].value, 4);
    }
    storeU32(order, p, 0);
}

/* An EXIF or GPS sub-IFD at the current position, linked from a LONG
 * entry `linkTag` of the page; nothing when it has no fields (GPS).  Its
 * values follow its table, in the order of its entries. */
void addSubIfd(Directory* d, uint16_t linkTag, int32_t which, const CommentTable* comments)
{
    SubIfdField fields[SUB_IFD_FIELDS_MAX];
    const uint32_t n = subIfdFields(which, comments, fields);
    if (n == 0)
        return;
    Output* out = d->out;
    addLong(d, linkTag, (uint32_t)out->position);
    const uint64_t tableAt = out->position;
    out->position += 2 + (uint64_t)kEntryBytes * n + 4;
    Entry entries[SUB_IFD_FIELDS_MAX];
    Directory sub = {entries, 0, out};
    for (uint32_t i = 0; i < n; i++)
        addValues(&sub, fields[i].tag, fields[i].type, fields[i].count, fields[i].data);
    if (out->data)
        storeTable(out->byteOrder, out->data + (tableAt - out->base), entries, n);
}

/* A private-tag record a save writes: a private number that is not one of
 * the tags the filter writes itself, a known type, values present. */
int32_t privateTagWritten(const TagRecord* r)
{
    if (r->tag < 32768 || r->tag == TAG_COPYRIGHT || r->tag == TAG_EXIF_IFD ||
        r->tag == TAG_GPS_IFD)
        return 0;
    const uint32_t size = fieldTypeBytes(r->type);
    return size != 0 && r->count > 0 && r->data &&
           (uint64_t)r->count * size <= SAVE_MAX_VALUE_BYTES;
}

/* The private tags written, one record per tag number (the last record of
 * a number wins, as a reader keeps the last of repeated tags), in list
 * order.  FLT_BAD_REQUEST for a list longer than any real one (a loop). */
struct PrivateTags {
    const TagRecord** records;
    uint32_t count;
};

FilterResult collectPrivateTags(const TagRecord* list, PrivateTags* tags)
{
    tags->records = nullptr;
    tags->count = 0;
    uint32_t n = 0;
    for (const TagRecord* r = list; r; r = r->next) {
        if (++n > SAVE_MAX_TAG_RECORDS)
            return FLT_BAD_REQUEST;
    }
    if (n == 0)
        return FLT_OK;
    const TagRecord** all = (const TagRecord**)hostAlloc(n * (uint32_t)sizeof(*all));
    if (!all)
        return FLT_NO_MEMORY;
    uint32_t kept = 0;
    for (const TagRecord* r = list; r; r = r->next) {
        if (!privateTagWritten(r))
            continue;
        /* A later record of the same number replaces the earlier one. */
        uint32_t i = 0;
        while (i < kept && all[i]->tag != r->tag)
            i++;
        if (i < kept) {
            memmove(all + i, all + i + 1, (kept - i - 1) * sizeof(*all));
            kept--;
        }
        all[kept++] = r;
    }
    tags->records = all;
    tags->count = kept;
    return FLT_OK;
}

/* Builds every entry and value; with out->data null only sizes them. */
void buildEntries(Directory* d, const PageTags* t, const CommentTable* comments,
                  const PrivateTags* privates)
{
    Output* out = d->out;
    const char order = out->byteOrder;
    if (t->writeSubfileType)
        addLong(d, TAG_NEW_SUBFILE_TYPE, 0);
    addLong(d, TAG_IMAGE_WIDTH, t->width);
    addLong(d, TAG_IMAGE_LENGTH, t->height);
    {
        uint16_t bits[TIFF_MAX_SAMPLES];
        memcpy(bits, t->bitsPerSample, sizeof bits);
        addValues(d, TAG_BITS_PER_SAMPLE, TIFF_SHORT, t->samplesPerPixel, bits);
    }
    addShort(d, TAG_COMPRESSION, t->compression);
    addShort(d, TAG_PHOTOMETRIC, t->photometric);
    const int32_t fax =
        t->compression == COMPRESSION_CCITT_G3 || t->compression == COMPRESSION_CCITT_G4;
    if (fax)
        addShort(d, TAG_FILL_ORDER, t->fillOrder);
    addComment(d, comments, COMMENT_DOCUMENT_NAME, TAG_DOCUMENT_NAME);
    addComment(d, comments, COMMENT_DESCRIPTION, TAG_IMAGE_DESCRIPTION);
    addComment(d, comments, COMMENT_MAKE, TAG_MAKE);
    addComment(d, comments, COMMENT_MODEL, TAG_MODEL);
    Entry* offsets = addEntry(d, TAG_STRIP_OFFSETS, TIFF_LONG, t->stripCount);
    addShort(d, TAG_ORIENTATION, t->orientation);
    addShort(d, TAG_SAMPLES_PER_PIXEL, t->samplesPerPixel);
    addLong(d, TAG_ROWS_PER_STRIP, t->rowsPerStrip);
    Entry* counts = addEntry(d, TAG_STRIP_BYTE_COUNTS, TIFF_LONG, t->stripCount);
    {
        Entry* x = addEntry(d, TAG_X_RESOLUTION, TIFF_RATIONAL, 1);
        Entry* y = addEntry(d, TAG_Y_RESOLUTION, TIFF_RATIONAL, 1);
        uint8_t* at = placeValue(d, x, 8);
        if (at) {
            storeU32(order, at, t->xResolution);
            storeU32(order, at + 4, 1);
        }
        at = placeValue(d, y, 8);
        if (at) {
            storeU32(order, at, t->yResolution);
            storeU32(order, at + 4, 1);
        }
    }
    addShort(d, TAG_PLANAR_CONFIG, PLANAR_CHUNKY);
    addComment(d, comments, COMMENT_PAGE_NAME, TAG_PAGE_NAME);
    /* Each fax compression carries its own options tag only: T4Options on
     * a Group 4 page (or T6Options on Group 3) is a tag of another codec,
     * which readers report as unknown. */
    if (t->compression == COMPRESSION_CCITT_G3)
        addLong(d, TAG_T4_OPTIONS, t->t4Options);
    if (t->compression == COMPRESSION_CCITT_G4)
        addLong(d, TAG_T6_OPTIONS, 0);
    addShort(d, TAG_RESOLUTION_UNIT, RESOLUTION_UNIT_INCH);
    addComment(d, comments, COMMENT_SOFTWARE, TAG_SOFTWARE);
    addComment(d, comments, COMMENT_DATE_TIME, TAG_DATE_TIME);
    addComment(d, comments, COMMENT_ARTIST, TAG_ARTIST);
    addComment(d, comments, COMMENT_HOST_COMPUTER, TAG_HOST_COMPUTER);
    Entry* colorMap = nullptr;
    const uint32_t bits = t->bitsPerSample[0];
    if (t->colorTable && t->samplesPerPixel == 1 && bits >= 1 && bits <= 8)
        colorMap = addEntry(d, TAG_COLOR_MAP, TIFF_SHORT, 3u << bits);
    if (t->hasExtraSample)
        addShort(d, TAG_EXTRA_SAMPLES, EXTRA_SAMPLE_UNASSOCIATED);
    if (t->ycbcr) {
        Entry* e = addEntry(d, TAG_YCBCR_SUBSAMPLING, TIFF_SHORT, 2);
        storeU16(order, e->value, 2);
        storeU16(order, e->value + 2, 1);
        addShort(d, TAG_YCBCR_POSITIONING, YCBCR_POSITION_COSITED);
        e = addEntry(d, TAG_REFERENCE_BLACK_WHITE, TIFF_RATIONAL, 6);
        uint8_t* at = placeValue(d, e, 48);
        for (int32_t i = 0; at && i < 6; i++) {
            storeU32(order, at + 8 * i, kReferenceBlackWhite[i]);
            storeU32(order, at + 8 * i + 4, 1);
        }
    }
    addComment(d, comments, COMMENT_COPYRIGHT, TAG_COPYRIGHT);
    if (t->exif) {
        addSubIfd(d, TAG_EXIF_IFD, SUB_IFD_EXIF, comments);
        addSubIfd(d, TAG_GPS_IFD, SUB_IFD_GPS, comments);
    }
    for (uint32_t i = 0; i < privates->count; i++) {
        const TagRecord* r = privates->records[i];
        addValues(d, r->tag, r->type, r->count, r->data);
    }
    if (colorMap) {
        /* 2^bits reds, then greens, then blues, each the 8-bit component
         * in the high byte of a 16-bit value. */
        const uint32_t colors = 1u << bits;
        uint8_t* at = placeValue(d, colorMap, 6 * colors);
        for (uint32_t c = 0; at && c < colors; c++)
            for (uint32_t k = 0; k < 3; k++)
                storeU16(order, at + 2 * (k * colors + c),
                         (uint16_t)(t->colorTable[3 * c + k] << 8));
    }
    /* Strip tables (zero until finishPage), or the one strip's values in
     * their entries. */
    if (t->stripCount > 1) {
        storeU32(order, offsets->value, (uint32_t)out->position);
        out->position += 4ull * t->stripCount;
        storeU32(order, counts->value, (uint32_t)out->position);
        out->position += 4ull * t->stripCount;
    }
}

int32_t compareEntries(const Entry& a, const Entry& b)
{
    return a.tag < b.tag;
}

/* A sizing pass over the entries the filter writes itself: their number
 * and the bytes their out-of-line values take. */
uint32_t standardEntryCount(const PageTags* t, const CommentTable* comments, uint64_t* valueBytes)
{
    Entry scratch[kStandardEntriesMax];
    Output out = {nullptr, 0, 0, 'I'};
    Directory d = {scratch, 0, &out};
    PrivateTags none = {nullptr, 0};
    buildEntries(&d, t, comments, &none);
    if (valueBytes)
        *valueBytes = out.position;
    return d.count;
}

} // namespace

uint64_t pageIfdSize(const PageTags* tags, const CommentTable* comments, const TagRecord* tagList,
                     int32_t newFile)
{
    /* Sized without the dedup of repeated private tags: an upper bound. */
    uint64_t values = 0;
    uint64_t n = standardEntryCount(tags, comments, &values);
    uint32_t records = 0;
    for (const TagRecord* r = tagList; r && records <= SAVE_MAX_TAG_RECORDS;
         r = r->next, records++) {
        if (!privateTagWritten(r))
            continue;
        n++;
        const uint64_t bytes = (uint64_t)r->count * fieldTypeBytes(r->type);
        if (bytes > 4)
            values += bytes + (bytes & 1);
    }
    const uint64_t total = (newFile ? kHeaderBytes : 0) + 2 + kEntryBytes * n + 4 + values;
    return total > SAVE_MAX_FILE_BYTES ? 0 : total;
}

FilterResult writePageIfd(int32_t file, uint32_t at, char byteOrder, int32_t newFile,
                          const PageTags* tags, const CommentTable* comments,
                          const TagRecord* tagList, IfdLayout* layout)
{
    if ((at & 1) || tags->stripCount == 0 || tags->samplesPerPixel == 0 ||
        tags->samplesPerPixel > TIFF_MAX_SAMPLES)
        return FLT_BAD_REQUEST;
    PrivateTags privates;
    FilterResult result = collectPrivateTags(tagList, &privates);
    if (result != FLT_OK)
        return result;

    const uint32_t entryCount = standardEntryCount(tags, comments, nullptr) + privates.count;
    const uint64_t ifdOffset = (uint64_t)at + (newFile ? kHeaderBytes : 0);
    const uint64_t valuesStart = ifdOffset + 2 + (uint64_t)kEntryBytes * entryCount + 4;

    /* A sizing pass gives where the directory ends. */
    Entry* entries = (Entry*)hostAlloc(entryCount * (uint32_t)sizeof(Entry));
    if (!entries) {
        hostFree(privates.records);
        return FLT_NO_MEMORY;
    }
    Output out = {nullptr, (uint32_t)at, valuesStart, byteOrder};
    Directory d = {entries, 0, &out};
    buildEntries(&d, tags, comments, &privates);
    const uint64_t end = out.position;
    uint8_t* block = nullptr;
    if (end > SAVE_MAX_FILE_BYTES || entryCount > 0xFFFF)
        result = FLT_BAD_REQUEST;
    else if (!(block = (uint8_t*)hostAllocZeroed((uint32_t)(end - at), 1)))
        result = FLT_NO_MEMORY;
    if (result == FLT_OK) {
        out.data = block;
        out.position = valuesStart;
        d.count = 0;
        buildEntries(&d, tags, comments, &privates);
        std::stable_sort(entries, entries + d.count, compareEntries);

        uint8_t* p = block;
        if (newFile) {
            p[0] = p[1] = (uint8_t)byteOrder;
            storeU16(byteOrder, p + 2, kTiffVersion);
            storeU32(byteOrder, p + 4, kHeaderBytes);
            p += kHeaderBytes;
        }
        /* The next-IFD offset stays 0: this page ends the chain. */
        storeTable(byteOrder, p, entries, d.count);
        p += 2;
        uint32_t stripOffsetsAt = 0, stripCountsAt = 0;
        for (uint32_t i = 0; i < d.count; i++, p += kEntryBytes) {
            const Entry* e = &entries[i];
            const uint32_t field = (uint32_t)(at + (p - block) + 8);
            const uint32_t tableAt = decodeU32(byteOrder, e->value);
            if (e->tag == TAG_STRIP_OFFSETS)
                stripOffsetsAt = tags->stripCount > 1 ? tableAt : field;
            else if (e->tag == TAG_STRIP_BYTE_COUNTS)
                stripCountsAt = tags->stripCount > 1 ? tableAt : field;
        }
        result = writeAll(file, block, (uint32_t)(end - at));
        layout->byteOrder = byteOrder;
        layout->ifdOffset = (uint32_t)ifdOffset;
        layout->stripOffsetsAt = stripOffsetsAt;
        layout->stripCountsAt = stripCountsAt;
        layout->stripCount = tags->stripCount;
        layout->dataOffset = (uint32_t)end;
    }
    hostFree(block);
    hostFree(entries);
    hostFree(privates.records);
    return result;
}

FilterResult finishPage(int32_t file, const IfdLayout* layout, const uint32_t* byteCounts)
{
    /* Written in pieces from a small buffer: a page of one strip per row
     * has as many strips as rows. */
    uint8_t piece[1024];
    const uint32_t perPiece = sizeof piece / 4;
    for (int32_t table = 0; table < 2; table++) {
        const uint32_t at = table == 0 ? layout->stripOffsetsAt : layout->stripCountsAt;
        if (seekTo(file, at) != FLT_OK)
            return FLT_SEEK_FAILED;
        uint64_t offset = layout->dataOffset;
        for (uint32_t first = 0; first < layout->stripCount; first += perPiece) {
            uint32_t n = layout->stripCount - first;
            if (n > perPiece)
                n = perPiece;
            for (uint32_t i = 0; i < n; i++) {
                const uint32_t count = byteCounts[first + i];
                storeU32(layout->byteOrder, piece + 4 * i, table == 0 ? (uint32_t)offset : count);
                offset += count;
            }
            if (offset > SAVE_MAX_FILE_BYTES)
                return FLT_WRITE_FAILED;
            FilterResult result = writeAll(file, piece, 4 * n);
            if (result != FLT_OK)
                return result;
        }
    }
    return FLT_OK;
}
