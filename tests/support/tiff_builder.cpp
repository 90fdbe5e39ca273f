/*
 * Collects pages of TIFF entries in memory and serialises them into one byte vector. The chained
 * calls only record data and overrides on the current page or the header; build() then lays
 * everything out in one pass and fills in links between IFDs in a second, when all offsets are
 * known. Values are encoded in the file's byte order as they are added, so the order is fixed at
 * construction.
 */
#include "tests/support/tiff_builder.h"

TiffBuilder::TiffBuilder(char byteOrder) : order_(byteOrder == 'M' ? 'M' : 'I') {}

TiffBuilder::Page& TiffBuilder::current() {
    // Entry calls made before any addPage() start the first page themselves.
    if (pages_.empty()) addPage();
    return pages_[current_];
}

TiffBuilder& TiffBuilder::addPage() {
    pages_.emplace_back();
    current_ = pages_.size() - 1;
    return *this;
}

TiffBuilder& TiffBuilder::selectPage(int index) {
    // An index out of range leaves the selection as it was.
    if (index >= 0 && (size_t)index < pages_.size()) current_ = (size_t)index;
    return *this;
}

// Writes the low 16 bits and drops the rest: 0x12345 goes out as 23 45 in 'M' order and 45 23 in
// 'I' order.
void TiffBuilder::put16(std::vector<uint8_t>& out, uint32_t value) const {
    if (order_ == 'M') {
        out.push_back((uint8_t)(value >> 8));
        out.push_back((uint8_t)value);
    } else {
        out.push_back((uint8_t)value);
        out.push_back((uint8_t)(value >> 8));
    }
}

void TiffBuilder::put32(std::vector<uint8_t>& out, uint32_t value) const {
    if (order_ == 'M') {
        put16(out, value >> 16);
        put16(out, value & 0xFFFF);
    } else {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    }
}

void TiffBuilder::set32(std::vector<uint8_t>& out, size_t at, uint32_t value) const {
    std::vector<uint8_t> bytes;
    put32(bytes, value);
    // Overwrites in place, so the four bytes at `at` must already exist.
    for (size_t i = 0; i < 4; ++i) out[at + i] = bytes[i];
}

TiffBuilder& TiffBuilder::shorts(uint16_t tag, const std::vector<uint32_t>& values) {
    Entry entry{tag, kTiffShort, (uint32_t)values.size(), {}};
    for (uint32_t value : values) put16(entry.data, value);
    current().entries.push_back(entry);
    return *this;
}

TiffBuilder& TiffBuilder::longs(uint16_t tag, const std::vector<uint32_t>& values) {
    Entry entry{tag, kTiffLong, (uint32_t)values.size(), {}};
    for (uint32_t value : values) put32(entry.data, value);
    current().entries.push_back(entry);
    return *this;
}

TiffBuilder& TiffBuilder::rationals(uint16_t tag,
                                    const std::vector<std::pair<uint32_t, uint32_t>>& values) {
    Entry entry{tag, kTiffRational, (uint32_t)values.size(), {}};
    for (const auto& value : values) {
        put32(entry.data, value.first);
        put32(entry.data, value.second);
    }
    current().entries.push_back(entry);
    return *this;
}

TiffBuilder& TiffBuilder::bytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& values) {
    current().entries.push_back(Entry{tag, type, (uint32_t)values.size(), values});
    return *this;
}

TiffBuilder& TiffBuilder::typed(uint16_t tag, uint16_t type, uint32_t count,
                                const std::vector<uint8_t>& data) {
    current().entries.push_back(Entry{tag, type, count, data});
    return *this;
}

TiffBuilder& TiffBuilder::ascii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    // The terminating NUL is part of the data and so of the entry's count: "abc" has count 4.
    data.push_back(0);
    return bytes(tag, kTiffAscii, data);
}

TiffBuilder& TiffBuilder::rawEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    Entry entry{tag, type, count, {}};
    entry.raw = true;
    entry.field = field;
    current().entries.push_back(entry);
    return *this;
}

// A second call on the same page replaces the data but, with addTags, appends another pair of
// tags.
TiffBuilder& TiffBuilder::strip(const std::vector<uint8_t>& data, bool addTags) {
    current().stripData = data;
    if (addTags) {
        Entry offsets{273, kTiffLong, 1, {}};
        // The offset is unknown until build() places the data, so the entry is only marked here;
        // the byte count is known already.
        offsets.stripOffsets = true;
        current().entries.push_back(offsets);
        longs(279, {(uint32_t)data.size()});
    }
    return *this;
}

TiffBuilder& TiffBuilder::simplePage(uint32_t width, uint32_t height, uint32_t bitsPerSample,
                                     uint32_t samplesPerPixel, uint32_t photometric) {
    shorts(256, {width});
    shorts(257, {height});
    shorts(258, std::vector<uint32_t>(samplesPerPixel, bitsPerSample));
    shorts(262, {photometric});
    shorts(277, {samplesPerPixel});
    // Each row is rounded up to whole bytes: 10 pixels of one 1-bit sample give (10 + 7) / 8 = 2
    // bytes.
    uint64_t rowBytes = ((uint64_t)width * bitsPerSample * samplesPerPixel + 7) / 8;
    return strip(std::vector<uint8_t>((size_t)(rowBytes * height), 0));
}

TiffBuilder& TiffBuilder::entryCount(uint16_t count) {
    current().countOverride = count;
    return *this;
}

TiffBuilder& TiffBuilder::nextIfd(uint32_t offset) {
    // A raw offset wins over nextIfdToPage() whatever the order of the calls.
    current().nextIsRaw = true;
    current().nextRaw = offset;
    return *this;
}

TiffBuilder& TiffBuilder::nextIfdToPage(int pageIndex) {
    current().nextPage = pageIndex;
    return *this;
}

TiffBuilder& TiffBuilder::truncateAfterEntries(int kept) {
    current().truncateAfter = kept;
    return *this;
}

TiffBuilder& TiffBuilder::magic(uint8_t first, uint8_t second) {
    magic0_ = first;
    magic1_ = second;
    return *this;
}

TiffBuilder& TiffBuilder::version(uint16_t value) {
    version_ = value;
    return *this;
}

TiffBuilder& TiffBuilder::firstIfd(uint32_t offset) {
    firstRaw_ = true;
    first_ = offset;
    return *this;
}

TiffBuilder& TiffBuilder::padEnd(uint32_t count) {
    pad_ = count;
    return *this;
}

std::vector<uint8_t> TiffBuilder::build() {
    std::vector<uint8_t> out;
    // A negative magic means no override, and the byte order letter is written instead.
    out.push_back(magic0_ >= 0 ? (uint8_t)magic0_ : (uint8_t)order_);
    out.push_back(magic1_ >= 0 ? (uint8_t)magic1_ : (uint8_t)order_);
    put16(out, (uint32_t)version_);
    // Placeholder for the first IFD offset at byte 4, set once the pages are placed.
    put32(out, 0);

    ifdOffsets_.assign(pages_.size(), 0);
    std::vector<size_t> nextFields(pages_.size(), 0);
    size_t truncateAt = 0;
    for (size_t p = 0; p < pages_.size(); ++p) {
        Page& page = pages_[p];
        if (out.size() & 1) out.push_back(0);  /* IFDs start on a word boundary */
        ifdOffsets_[p] = (uint32_t)out.size();
        size_t count = page.entries.size();
        // The override changes only this word; the layout below still uses the real number of
        // entries.
        put16(out, page.countOverride >= 0 ? (uint32_t)page.countOverride : (uint32_t)count);
        size_t entriesAt = out.size();
        // Reserves 12 bytes per entry and 4 for the next-IFD field before any value is appended,
        // so out-of-line data lands after the IFD. With two entries and the IFD at 8, entries
        // start at 10, the link is at 34 and data begins at 38.
        out.resize(out.size() + 12 * count + 4, 0);
        nextFields[p] = entriesAt + 12 * count;
        // When several pages ask for truncation, the last one decides.
        if (page.truncateAfter >= 0) truncateAt = entriesAt + 12 * (size_t)page.truncateAfter;

        std::vector<size_t> stripFields;
        for (size_t e = 0; e < count; ++e) {
            const Entry& entry = page.entries[e];
            std::vector<uint8_t> head;
            put16(head, entry.tag);
            put16(head, entry.type);
            put32(head, entry.count);
            size_t at = entriesAt + 12 * e;
            for (size_t i = 0; i < 8; ++i) out[at + i] = head[i];
            if (entry.raw) {
                set32(out, at + 8, entry.field);
            } else if (entry.stripOffsets) {
                stripFields.push_back(at + 8);
            } else if (entry.data.size() <= 4) {
                // Short values sit at the start of the field in either byte order, and the unused
                // bytes stay zero from the resize.
                for (size_t i = 0; i < entry.data.size(); ++i) out[at + 8 + i] = entry.data[i];
            } else {
                // Out-of-line values start on an even offset, padded by one byte if needed.
                if (out.size() & 1) out.push_back(0);
                set32(out, at + 8, (uint32_t)out.size());
                out.insert(out.end(), entry.data.begin(), entry.data.end());
            }
        }
        uint32_t stripAt = (uint32_t)out.size();
        out.insert(out.end(), page.stripData.begin(), page.stripData.end());
        // The strip data follows the page's last out-of-line value, so its offset can only be
        // patched in now.
        for (size_t field : stripFields) set32(out, field, stripAt);
    }
    for (size_t p = 0; p < pages_.size(); ++p) {
        const Page& page = pages_[p];
        uint32_t next = 0;
        // A raw offset comes first, then a valid page index, then the following page; otherwise 0
        // ends the chain. A page index may point backwards, which makes a loop.
        if (page.nextIsRaw) next = page.nextRaw;
        else if (page.nextPage >= 0 && page.nextPage < (int)pages_.size()) next = ifdOffsets_[page.nextPage];
        else if (p + 1 < pages_.size()) next = ifdOffsets_[p + 1];
        set32(out, nextFields[p], next);
    }
    set32(out, 4, firstRaw_ ? first_ : (pages_.empty() ? 0 : ifdOffsets_[0]));
    out.insert(out.end(), pad_, 0);
    // Truncation comes after the padding, so it cuts that off too. Zero can mean "none" because
    // entries never start before byte 10.
    if (truncateAt != 0) out.resize(truncateAt);
    return out;
}
