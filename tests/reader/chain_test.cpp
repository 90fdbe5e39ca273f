// The header reader, the chain step and the by-type byte swap, called
// directly.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "reader/page_walk.h"
#include "reader/tiff_page.h"
#include "tests/support/filter_info.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "vxhost.h"

namespace {

// Owns a temporary file and a read-only host handle on it. The destructor body runs before the
// temp member is destroyed, so the handle is closed first. A negative handle counts as not open
// and is left alone.
struct OpenBytes {
    TempFile temp;
    int32_t handle = -1;
    explicit OpenBytes(const std::vector<uint8_t>& bytes) {
        temp.write(bytes);
        handle = hostOpen(temp.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    }
    ~OpenBytes() {
        if (handle >= 0) hostClose(handle);
    }
};

// Seeks zero bytes from the current place, which reports the position without moving the handle. A
// failed seek is recorded as a test failure and the helper goes on.
uint32_t positionOf(int32_t handle) {
    uint32_t at = 0;
    EXPECT_EQ(1, hostSeekTo(handle, 0, HOST_SEEK_CURRENT, &at));
    return at;
}

TEST(Chain, HeaderFillsTheCursorAndStandsAtTheFirstEntry) {
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        tiff.addPage().simplePage(4, 3);
        std::vector<uint8_t> bytes = tiff.build();
        OpenBytes file(bytes);
        IfdCursor cursor;
        // Zeroed first, so the values checked below must have come from readTiffHeader.
        memset(&cursor, 0, sizeof cursor);
        ASSERT_EQ(1, readTiffHeader(file.handle, &cursor));
        // EXPECT_EQ takes its arguments by reference; the unary plus hands it a temporary, so no
        // reference is bound to the cursor's own field.
        EXPECT_EQ(order, +cursor.byteOrder);
        EXPECT_EQ(42, +cursor.version);
        EXPECT_EQ(tiff.ifdOffsets()[0], +cursor.ifdOffset);
        EXPECT_EQ(7, +cursor.entryCount);
        EXPECT_EQ((uint32_t)bytes.size(), +cursor.fileLength);
        // The entry count takes the two bytes at ifdOffset, so the first entry starts two bytes
        // further on.
        EXPECT_EQ(cursor.ifdOffset + 2, positionOf(file.handle));
    }
}

TEST(Chain, StepFollowsTheChainAndStops) {
    for (char order : {'I', 'M'}) {
        TiffBuilder tiff(order);
        tiff.addPage().simplePage(4, 3);
        tiff.addPage().simplePage(2, 2).shorts(274, {1});
        tiff.addPage().simplePage(1, 1);
        tiff.padEnd(64);
        std::vector<uint8_t> bytes = tiff.build();
        OpenBytes file(bytes);
        IfdCursor cursor;
        memset(&cursor, 0, sizeof cursor);
        ASSERT_EQ(1, readTiffHeader(file.handle, &cursor));
        // The step finds the next-IFD field from the cursor wherever the
        // handle stands.
        hostSeek(file.handle, 3, 0);
        ASSERT_EQ(1, stepToNextIfd(file.handle, &cursor, (uint32_t)bytes.size(), nullptr));
        EXPECT_EQ(tiff.ifdOffsets()[1], +cursor.ifdOffset);
        // The same seven entries as a plain page, plus the added tag 274 (Orientation).
        EXPECT_EQ(8, +cursor.entryCount);
        EXPECT_EQ(cursor.ifdOffset + 2, positionOf(file.handle));
        ASSERT_EQ(1, stepToNextIfd(file.handle, &cursor, (uint32_t)bytes.size(), nullptr));
        EXPECT_EQ(tiff.ifdOffsets()[2], +cursor.ifdOffset);
        // The third IFD is the last, so the step returns 0. The stop argument may be null when the
        // caller does not want the reason.
        EXPECT_EQ(0, stepToNextIfd(file.handle, &cursor, (uint32_t)bytes.size(), nullptr));
    }
}

TEST(Chain, CycleEndsTheChainWithItsReason) {
    TiffBuilder tiff('I');
    tiff.addPage().simplePage(4, 3);
    tiff.addPage().simplePage(2, 2);
    tiff.addPage().simplePage(1, 1).nextIfdToPage(1);
    tiff.padEnd(64);
    std::vector<uint8_t> bytes = tiff.build();
    OpenBytes file(bytes);
    IfdCursor cursor;
    memset(&cursor, 0, sizeof cursor);
    ASSERT_EQ(1, readTiffHeader(file.handle, &cursor));
    EXPECT_EQ(1, stepToNextIfd(file.handle, &cursor, (uint32_t)bytes.size(), nullptr));
    EXPECT_EQ(1, stepToNextIfd(file.handle, &cursor, (uint32_t)bytes.size(), nullptr));
    // Starts at a value other than the expected one, so the check below passes only if the step
    // stores its reason.
    int32_t stop = WALK_REACHED;
    EXPECT_EQ(0, stepToNextIfd(file.handle, &cursor, (uint32_t)bytes.size(), &stop));
    EXPECT_EQ(WALK_CYCLE, stop);
    // The refused step leaves the cursor on the third IFD, the last one reached, and not on the
    // earlier page the link points back to.
    EXPECT_EQ(tiff.ifdOffsets()[2], +cursor.ifdOffset);
}

/* 40 IFDs 12 bytes apart, each of 50 entries, so that each one's entries
 * cover most of the next one's: every IFD decodes (the last two entries
 * all of them see are ImageWidth and ImageLength), and the chain links
 * them in order.  A walk over them would read the same area once per
 * page; it is refused once the entries reached add up to more than the
 * file. */
std::vector<uint8_t> overlaidChain(int ifds, int entries) {
    // IFD i has its entries in cells i to i + entries - 1 and its next-IFD field at the start of
    // cell entries + i. With 40 IFDs of 50 entries the last field is in cell 89, so 90 cells are
    // needed and the file is 10 + 1080 + 64 = 1154 bytes.
    const size_t cells = (size_t)entries + ifds;  /* 12-byte cells from offset 10 */
    std::vector<uint8_t> bytes(10 + 12 * cells + 64, 0);
    auto put16 = [&](size_t at, uint32_t v) { bytes[at] = (uint8_t)v; bytes[at + 1] = (uint8_t)(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
    bytes[0] = 'I';
    bytes[1] = 'I';
    put16(2, 42);
    put32(4, 8);
    auto cell = [](size_t m) { return 10 + 12 * m; };
    // Width and length go in cells entries - 2 and entries - 1. The last IFD starts at cell ifds -
    // 1, so ifds must not exceed entries - 1 or that IFD would miss the width. Here it starts at
    // cell 39 and the width is in cell 48.
    for (int m = 0; m < entries; m++) {  /* SHORT entries of one value */
        uint32_t tag = m == entries - 2 ? 256 : m == entries - 1 ? 257 : 0;
        put16(cell(m), tag);
        put16(cell(m) + 2, 3);
        put32(cell(m) + 4, 1);
        put16(cell(m) + 8, tag ? 1 : 0);
    }
    for (int i = 0; i < ifds; i++) {
        // A single SHORT fills only the first two bytes of an entry's four-byte value field, so
        // the count of the following IFD fits in the other two without changing the value.
        put16(8 + 12 * (size_t)i, (uint32_t)entries);  /* the count, bytes 10-11 of a cell */
        uint32_t next = i + 1 < ifds ? 8 + 12 * (uint32_t)(i + 1) : 0;
        // For IFD 0 this writes 20 at offset 610, the start of cell 50. Later IFDs see the same
        // bytes as an entry; the offsets stay below 65536, so its type half is 0. The last IFD
        // gets 0, which ends the chain.
        put32(cell((size_t)entries + i), next);        /* the next-IFD field: tag and type 0 */
    }
    return bytes;
}

TEST(Chain, IfdsLaidOverOneAnotherEndTheChain) {
    const std::vector<uint8_t> bytes = overlaidChain(40, 50);
    ImageInfo info;
    EXPECT_EQ(FLT_OK, filterInfoOfBytes(bytes, 1, 0, &info));
    EXPECT_EQ(1, info.width);
    // Asking for page 40 still succeeds, but describes the page where the walk ended. The bounds
    // leave the exact page open: one IFD has 600 bytes of entries, so two already exceed the 1154
    // bytes of the file.
    EXPECT_EQ(FLT_OK, filterInfoOfBytes(bytes, 40, 0, &info));
    EXPECT_GE(info.pageNumber, 1);
    EXPECT_LT(info.pageNumber, 40);

    OpenBytes file(bytes);
    PageWalk walk;
    ASSERT_EQ(1, pageWalkStart(&walk, file.handle, 0));
    // The walk returns 1 even though it ends early; walk.stop tells why, and pagesReached must
    // match the page the information query described.
    ASSERT_EQ(1, pageWalkTo(&walk, 40, WALK_STRUCTURE, nullptr));
    EXPECT_EQ(WALK_OVERLAPPING, walk.stop);
    EXPECT_EQ(info.pageNumber, walk.pagesReached);
}

TEST(Chain, SwapValuesByType) {
    // Every byte differs, so a misplaced one shows. The rows use at most the first eight; the
    // other eight are there to catch writes past the values.
    const uint8_t source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct {
        int32_t type;
        // Counts values, not bytes: two SHORTs swap four bytes, while one RATIONAL swaps eight as
        // two separate halves. A count of 0 or below changes nothing, and neither does an unknown
        // type such as 99.
        int32_t count;
        std::vector<uint8_t> expected;
    } cases[] = {
        {3, 2, {2, 1, 4, 3, 5, 6, 7, 8}},
        {8, 1, {2, 1, 3, 4, 5, 6, 7, 8}},
        {4, 2, {4, 3, 2, 1, 8, 7, 6, 5}},
        {9, 1, {4, 3, 2, 1, 5, 6, 7, 8}},
        {11, 1, {4, 3, 2, 1, 5, 6, 7, 8}},
        {5, 1, {4, 3, 2, 1, 8, 7, 6, 5}},   // numerator and denominator
        {10, 1, {4, 3, 2, 1, 8, 7, 6, 5}},
        {12, 1, {8, 7, 6, 5, 4, 3, 2, 1}},  // all eight bytes
        {2, 8, {1, 2, 3, 4, 5, 6, 7, 8}},   // ASCII untouched
        {1, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {7, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {99, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {4, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {4, -1, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& row : cases) {
        uint8_t buffer[16];
        memcpy(buffer, source, sizeof buffer);
        swapValuesByType(buffer, row.type, row.count);
        EXPECT_EQ(row.expected, std::vector<uint8_t>(buffer, buffer + 8)) << "type " << row.type;
        EXPECT_EQ(0, memcmp(buffer + 8, source + 8, 8)) << "type " << row.type << " wrote past its values";
    }
}

}  // namespace
