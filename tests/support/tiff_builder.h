/* A small in-code TIFF writer for test fixtures, well-formed or not.
 *
 * Pages are lists of entries; build() lays the file out as header, then for
 * each page its IFD followed by the values that do not fit in an entry and
 * the page's strip data.  Offsets are filled in by build(); the overrides
 * let a test break any of them.
 *
 *   TiffBuilder tiff('M');
 *   tiff.addPage().shorts(256, {3}).shorts(257, {2}).shorts(258, {8})
 *       .shorts(262, {1}).strip({1, 2, 3, 4, 5, 6});
 *   std::vector<uint8_t> bytes = tiff.build();
 *
 * Entries are written in the order they were added (sort nothing, so that
 * a test can put tags out of order on purpose). */
#ifndef VXTIFF_TESTS_SUPPORT_TIFF_BUILDER_H
#define VXTIFF_TESTS_SUPPORT_TIFF_BUILDER_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

/* TIFF field types. */
enum TiffType : uint16_t {
    kTiffByte = 1, kTiffAscii = 2, kTiffShort = 3, kTiffLong = 4, kTiffRational = 5,
    kTiffSByte = 6, kTiffUndefined = 7, kTiffSShort = 8, kTiffSLong = 9,
    kTiffSRational = 10, kTiffFloat = 11, kTiffDouble = 12,
};

class TiffBuilder {
public:
    explicit TiffBuilder(char byteOrder = 'I');

    /* Starts a new page; the calls below add to the last page started. */
    TiffBuilder& addPage();
    /* Makes page `index` (0-based) the one the calls below change. */
    TiffBuilder& selectPage(int index);

    TiffBuilder& shorts(uint16_t tag, const std::vector<uint32_t>& values);
    TiffBuilder& longs(uint16_t tag, const std::vector<uint32_t>& values);
    TiffBuilder& rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& values);
    TiffBuilder& bytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& values);
    TiffBuilder& ascii(uint16_t tag, const std::string& text);
    /* An entry of any type: `count` values whose bytes, already in the
     * file's byte order, are `data` (in the entry or out of line by size). */
    TiffBuilder& typed(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& data);
    /* An entry whose count and 4-byte value field are written as given (the
     * field in the file's byte order as a 32-bit number): for offsets that
     * point anywhere. */
    TiffBuilder& rawEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
    /* Strip data of the page; adds StripOffsets and StripByteCounts (one
     * LONG each) unless `addTags` is false. */
    TiffBuilder& strip(const std::vector<uint8_t>& data, bool addTags = true);
    /* Basic tags of an uncompressed chunky page: ImageWidth, ImageLength,
     * BitsPerSample (one value per sample), SamplesPerPixel,
     * PhotometricInterpretation, and zeroed strip data of the right size. */
    TiffBuilder& simplePage(uint32_t width, uint32_t height, uint32_t bitsPerSample = 8,
                            uint32_t samplesPerPixel = 1, uint32_t photometric = 1);

    /* Overrides of the current page. */
    TiffBuilder& entryCount(uint16_t count);        /* the IFD's count word */
    TiffBuilder& nextIfd(uint32_t offset);          /* the next-IFD field as given */
    TiffBuilder& nextIfdToPage(int pageIndex);      /* link to page pageIndex (0-based) */
    TiffBuilder& truncateAfterEntries(int kept);    /* file ends after `kept` entries of this IFD */

    /* Overrides of the header. */
    TiffBuilder& magic(uint8_t first, uint8_t second);
    TiffBuilder& version(uint16_t value);
    TiffBuilder& firstIfd(uint32_t offset);
    /* Zero bytes appended at the end of the file. */
    TiffBuilder& padEnd(uint32_t count);

    std::vector<uint8_t> build();
    /* File offset of each page's IFD in the last build(). */
    const std::vector<uint32_t>& ifdOffsets() const { return ifdOffsets_; }

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> data;  /* the values in the file's byte order */
        bool raw = false;
        uint32_t field = 0;
        bool stripOffsets = false;  /* value is the page's strip data offset */
    };
    struct Page {
        std::vector<Entry> entries;
        std::vector<uint8_t> stripData;
        int countOverride = -1;
        bool nextIsRaw = false;
        uint32_t nextRaw = 0;
        int nextPage = -1;
        int truncateAfter = -1;
    };
    void put16(std::vector<uint8_t>& out, uint32_t value) const;
    void put32(std::vector<uint8_t>& out, uint32_t value) const;
    void set32(std::vector<uint8_t>& out, size_t at, uint32_t value) const;
    Page& current();

    char order_;
    std::vector<Page> pages_;
    size_t current_ = 0;
    int magic0_ = -1, magic1_ = -1, version_ = 42;
    bool firstRaw_ = false;
    uint32_t first_ = 0;
    uint32_t pad_ = 0;
    std::vector<uint32_t> ifdOffsets_;
};

#endif
