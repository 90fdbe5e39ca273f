/* The saved page's directory as bytes: tag order, comments, private tags,
 * values in the file's byte order, word boundaries, the flags that drop or
 * change entries. */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "tests/save/save_fixtures.h"
#include "tests/support/temp_file.h"

namespace
{

// Saves small bitmaps through saveBitmap and takes the resulting file apart by hand, so that the
// directory is judged without trusting a TIFF library's reading of it. parseIfd walks the chain of
// directories to the page asked, using get for every number in the file's own byte order and
// typeBytes to tell values held in the entry from those stored elsewhere. The tests then compare
// the parsed tags and value bytes with what went into the SaveCall. The first runs once per byte
// order, the second once per combination of format, view layout and option flag.
struct RawEntry {
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t valueAt = 0;       /* file offset of the value bytes */
    std::vector<uint8_t> bytes; /* the value, as in the file */
};

struct RawIfd {
    char order = 0;
    uint32_t offset = 0;
    // Kept beside the map because a map sorts its keys and merges duplicates; wrong order or a
    // repeated tag in the file can be seen only here.
    std::vector<uint16_t> tags; /* in file order */
    std::map<uint16_t, RawEntry> entries;
    uint32_t next = 0;
};

// Bytes per value of a TIFF field type, indexed by the type number. Type 0 and types from 13 up
// give 0, so parseIfd treats such an entry as having an empty value.
uint32_t typeBytes(uint16_t type)
{
    static const uint32_t sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? sizes[type] : 0;
}

// Builds an n-byte unsigned number, n at most 4, from offset `at`. The bytes 01 02 give 0x0102 for
// 'M' and 0x0201 for 'I'. It also works on a RawEntry's bytes, which are still in file order.
uint32_t get(const std::vector<uint8_t>& f, char order, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v |= (uint32_t)f[at + i] << (8 * (order == 'I' ? i : n - 1 - i));
    return v;
}

/* The IFD of page `page` (1-based). */
RawIfd parseIfd(const std::vector<uint8_t>& f, int page)
{
    RawIfd ifd;
    ifd.order = (char)f[0];
    // The header holds the first directory's offset at byte 4. Each pass below skips the 2-byte
    // entry count and the 12-byte entries to reach the link to the next directory, so the page
    // asked must exist.
    uint32_t at = get(f, ifd.order, 4, 4);
    for (int p = 1; p < page; p++) {
        const uint32_t n = get(f, ifd.order, at, 2);
        at = get(f, ifd.order, at + 2 + 12 * n, 4);
    }
    ifd.offset = at;
    const uint32_t n = get(f, ifd.order, at, 2);
    for (uint32_t i = 0; i < n; i++) {
        const size_t e = at + 2 + 12 * i;
        const uint16_t tag = (uint16_t)get(f, ifd.order, e, 2);
        RawEntry r;
        r.type = (uint16_t)get(f, ifd.order, e + 2, 2);
        r.count = get(f, ifd.order, e + 4, 4);
        const uint32_t size = typeBytes(r.type) * r.count;
        // A value of up to 4 bytes sits in the entry's last field, 8 bytes in; a longer one leaves
        // its file offset there. Two SHORTs (4 bytes) are read in place, three LONGs (12 bytes)
        // through the offset.
        r.valueAt = size <= 4 ? (uint32_t)(e + 8) : get(f, ifd.order, e + 8, 4);
        r.bytes.assign(f.begin() + r.valueAt, f.begin() + r.valueAt + size);
        ifd.tags.push_back(tag);
        ifd.entries[tag] = r;
    }
    ifd.next = get(f, ifd.order, at + 2 + 12 * n, 4);
    return ifd;
}

TEST(IfdWriter, CommentsAndPrivateTagsInBothByteOrders)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        TempFile file;
        // A new file gives the II case. For MM, a big-endian page is written first and the save
        // appends to it, so the new page has to adopt that order and is parsed as page 2.
        if (bigEndian) {
            ASSERT_TRUE(writeLibtiffPages(file.path, true, 1, 1));
        }
        SourceBitmap source(10, 4, 24, PIXEL_BGR, 1);

        CommentTable comments;
        // Zeroing first leaves the comments not set below with a null pointer and length 0.
        memset(&comments, 0, sizeof comments);
        comments.data[COMMENT_MAKE] = "abc"; /* 4 bytes with its zero: in the entry */
        comments.length[COMMENT_MAKE] = 4;
        comments.data[COMMENT_DESCRIPTION] = "odd!"; /* 5 bytes: out of line, padded */
        comments.length[COMMENT_DESCRIPTION] = 5;
        comments.data[COMMENT_COPYRIGHT] = "(c) us";
        comments.length[COMMENT_COPYRIGHT] = 7;

        uint16_t shorts[2] = {0x0102, 0x0304};
        uint32_t longs[3] = {0x01020304, 5, 6};
        uint32_t replaced[1] = {111};
        uint32_t winner[1] = {222};
        const uint8_t bytes[3] = {9, 8, 7};
        TagRecord list[8] = {
            {40000, 3, 2, shorts, nullptr},   /* SHORT x2: in the entry, each swapped */
            {32800, 4, 3, longs, nullptr},    /* out of line, below Copyright in order */
            {50000, 4, 1, replaced, nullptr}, /* repeated: the last record wins */
            {305, 2, 4, "abc", nullptr},      /* not private: passed over */
            {33432, 2, 4, "xyz", nullptr},    /* Copyright is the comment's: passed over */
            {41000, 13, 1, longs, nullptr},   /* unknown type: passed over */
            {50000, 4, 1, winner, nullptr},
            {42000, 1, 3, bytes, nullptr}, /* 3 bytes: in the entry */
        };
        // Links the records in array order, which is deliberately not tag order; the last keeps
        // its null link and ends the list.
        for (int i = 0; i < 7; i++)
            list[i].next = &list[i + 1];
        SaveCall call;
        call.comments = &comments;
        call.tags = list;
        call.saveFlags = bigEndian ? SAVE_APPEND : 0;
        ASSERT_EQ(saveBitmap(file.path, source, call), 1);
        /* The host's values are left in host order. */
        EXPECT_EQ(shorts[0], 0x0102);
        // Together with the check before it, this shows that swapping for the other byte order is
        // done on a copy and not in the caller's arrays.
        EXPECT_EQ(longs[0], 0x01020304u);

        const std::vector<uint8_t> f = readFileBytes(file.path);
        const RawIfd ifd = parseIfd(f, bigEndian ? 2 : 1);
        EXPECT_EQ(ifd.order, bigEndian ? 'M' : 'I');
        EXPECT_EQ(ifd.offset % 2, 0u);
        EXPECT_EQ(ifd.next, 0u);
        EXPECT_TRUE(std::is_sorted(ifd.tags.begin(), ifd.tags.end()));
        // Two records carry tag 50000, so this fails if both reach the file; the value 222 checked
        // further down shows which one stayed.
        EXPECT_EQ(std::adjacent_find(ifd.tags.begin(), ifd.tags.end()), ifd.tags.end());
        const auto& e = ifd.entries;
        EXPECT_EQ(e.count(305), 0u);
        EXPECT_EQ(e.count(41000), 0u);
        EXPECT_EQ(e.count(254), 1u);
        ASSERT_EQ(e.count(271), 1u);
        EXPECT_EQ(e.at(271).bytes, std::vector<uint8_t>({'a', 'b', 'c', 0}));
        ASSERT_EQ(e.count(270), 1u);
        EXPECT_EQ(e.at(270).count, 5u);
        EXPECT_EQ(e.at(270).valueAt % 2, 0u);
        // The value starts at an even offset and takes 5 bytes, so the byte at +5 fills up to the
        // next word boundary and must be zero.
        EXPECT_EQ(f[e.at(270).valueAt + 5], 0) << "odd values are padded";
        ASSERT_EQ(e.count(33432), 1u);
        EXPECT_EQ(std::string(e.at(33432).bytes.begin(), e.at(33432).bytes.end()),
                  std::string("(c) us", 7));
        ASSERT_EQ(e.count(40000), 1u);
        // In an MM file the entry holds 01 02 03 04, in an II file 02 01 04 03. Swapping the 4
        // bytes as one unit would exchange the two numbers.
        EXPECT_EQ(get(e.at(40000).bytes, ifd.order, 0, 2), 0x0102u);
        EXPECT_EQ(get(e.at(40000).bytes, ifd.order, 2, 2), 0x0304u);
        ASSERT_EQ(e.count(32800), 1u);
        EXPECT_EQ(get(e.at(32800).bytes, ifd.order, 0, 4), 0x01020304u);
        EXPECT_EQ(get(e.at(32800).bytes, ifd.order, 8, 4), 6u);
        ASSERT_EQ(e.count(50000), 1u);
        EXPECT_EQ(get(e.at(50000).bytes, ifd.order, 0, 4), 222u);
        ASSERT_EQ(e.count(42000), 1u);
        EXPECT_EQ(e.at(42000).bytes, std::vector<uint8_t>({9, 8, 7}));
        ASSERT_EQ(e.count(282), 1u);
        // Resolutions are RATIONALs, and the first 4 bytes are the numerator. The two axes differ,
        // so exchanging them would fail; unit 2 means inches.
        EXPECT_EQ(get(e.at(282).bytes, ifd.order, 0, 4), 300u);
        EXPECT_EQ(get(e.at(283).bytes, ifd.order, 0, 4), 200u);
        EXPECT_EQ(get(e.at(296).bytes, ifd.order, 0, 2), 2u);
    }
}

TEST(IfdWriter, OptionFlagsAndViewLayouts)
{
    const struct {
        const char* name;
        int viewLayout;
        uint32_t optionFlags;
        int code;
        bool subfileType;
        uint32_t orientation;
        uint32_t fillOrder; /* 0: no FillOrder entry */
        // Compared only for the Group 3 forms, where bit 0 stands for two-dimensional coding. The
        // other rows' value is not read.
        uint32_t t4Options;
    } kCases[] = {
        {"plain", VIEW_TOP_LEFT, 0, FMT_TIFF, true, 1, 0, 0},
        {"no_subfile_type", VIEW_TOP_LEFT, SAVE_NO_SUBFILE_TYPE, FMT_TIFF, false, 1, 0, 0},
        {"bottom_up_is_stored_top_down", VIEW_BOTTOM_LEFT, 0, FMT_TIFF, true, 1, 0, 0},
        {"right_top", VIEW_RIGHT_TOP, 0, FMT_TIFF_LZW, true, 6, 0, 0},
        {"left_bottom", VIEW_LEFT_BOTTOM, 0, FMT_TIFF_PACKBITS, true, 8, 0, 0},
        {"g3_lsb_first", VIEW_TOP_LEFT, SAVE_FILL_LSB_FIRST, FMT_TIFF_G3_1D, true, 1, 2, 0},
        {"g3_2d", VIEW_TOP_LEFT, 0, FMT_TIFF_G3_2D, true, 1, 1, 1},
        {"g4", VIEW_TOP_LEFT, 0, FMT_TIFF_G4, true, 1, 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The fax codings take one bit per pixel, so those cases get a 1-bit source and the rest
        // an 8-bit one.
        const bool bilevel =
            c.code == FMT_TIFF_G3_1D || c.code == FMT_TIFF_G3_2D || c.code == FMT_TIFF_G4;
        SourceBitmap source(9, 5, bilevel ? 1 : 8, PIXEL_BGR, 2);
        source.desc.viewLayout = c.viewLayout;
        TempFile file;
        SaveCall call;
        call.formatCode = c.code;
        call.optionFlags = c.optionFlags;
        ASSERT_EQ(saveBitmap(file.path, source, call), 1);
        const RawIfd ifd = parseIfd(readFileBytes(file.path), 1);
        const auto& e = ifd.entries;
        EXPECT_EQ(e.count(254), c.subfileType ? 1u : 0u);
        EXPECT_EQ(get(e.at(274).bytes, ifd.order, 0, 2), c.orientation);
        // FillOrder is expected with the fax codings alone. Those pages also carry one options
        // tag, 292 for Group 3 or 293 for Group 4, and must not carry the other.
        EXPECT_EQ(e.count(266), c.fillOrder ? 1u : 0u);
        if (c.fillOrder) {
            EXPECT_EQ(get(e.at(266).bytes, ifd.order, 0, 2), c.fillOrder);
            const bool g4 = c.code == FMT_TIFF_G4;
            EXPECT_EQ(e.count(292), g4 ? 0u : 1u);
            EXPECT_EQ(e.count(293), g4 ? 1u : 0u);
            if (!g4) {
                EXPECT_EQ(get(e.at(292).bytes, ifd.order, 0, 4), c.t4Options);
            }
        }
        if (c.viewLayout == VIEW_BOTTOM_LEFT) {
            /* Stored row 0 of a bottom-up bitmap is the page's last row. */
            const ReadBack page = libtiffReadPage(file.path, 1, KIND_COLOR);
            ASSERT_TRUE(page.ok);
            std::vector<uint32_t> flipped;
            // Rebuilds the expected page from the last row up: y = 4 copies pixels 36 to 44 first,
            // y = 0 copies 0 to 8 last.
            for (int y = 4; y >= 0; y--)
                flipped.insert(flipped.end(), source.pixels.begin() + y * 9,
                               source.pixels.begin() + (y + 1) * 9);
            EXPECT_EQ(comparePixels(flipped, page.pixels, 9, KIND_COLOR, 0), "");
        }
    }
}

} // namespace
