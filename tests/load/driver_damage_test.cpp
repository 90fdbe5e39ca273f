/* Damaged pages: every decoding path delivers the whole rows decoded before
 * the damage, each as libtiff decodes the undamaged file, sends no batch
 * flagged ROWS_LAST after it, and returns FLT_READ_FAILED (the data ends
 * before the rows it must hold) or FLT_INVALID_FILE (the coded data cannot
 * be decoded); layouts that cannot be walked are refused before any row.
 * Pages that are gathered in a working bitmap before delivery (planar
 * pages, pages turned afterwards) have no finished row before the whole
 * page is decoded: they give the code alone.  Nothing stays allocated or
 * open. */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "tests/load/driver_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"

namespace {

uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b[at + k] = (uint8_t)(v >> (8 * k));
}

/* The first IFD's entry for `tag` in a little-endian file: its position,
 * or 0 when absent. */
size_t entryAt(const std::vector<uint8_t>& b, uint16_t tag)
{
    uint32_t ifd = get32(b, 4);
    uint16_t count = b[ifd] | (b[ifd + 1] << 8);
    for (uint16_t i = 0; i < count; i++) {
        size_t e = ifd + 2 + 12 * (size_t)i;
        if ((b[e] | (b[e + 1] << 8)) == tag)
            return e;
    }
    return 0;
}

/* Where value i of a LONG or SHORT array entry lies. */
size_t valueAt(const std::vector<uint8_t>& b, uint16_t tag, uint32_t i)
{
    size_t e = entryAt(b, tag);
    uint16_t type = b[e + 2] | (b[e + 3] << 8);
    uint32_t count = get32(b, e + 4);
    size_t width = type == 3 ? 2 : 4;
    if (count * width <= 4)
        return e + 8 + i * width;
    return get32(b, e + 8) + i * width;
}

uint32_t value(const std::vector<uint8_t>& b, uint16_t tag, uint32_t i)
{
    size_t at = valueAt(b, tag, i);
    uint16_t type = b[entryAt(b, tag) + 2];
    return type == 3 ? (uint32_t)(b[at] | (b[at + 1] << 8)) : get32(b, at);
}

void setValue(std::vector<uint8_t>& b, uint16_t tag, uint32_t i, uint32_t v)
{
    size_t at = valueAt(b, tag, i);
    if (b[entryAt(b, tag) + 2] == 3) {
        b[at] = (uint8_t)v;
        b[at + 1] = (uint8_t)(v >> 8);
    } else {
        put32(b, at, v);
    }
}

const uint16_t kOffsets = 273, kCounts = 279, kTileOffsets = 324, kTileCounts = 325;

struct DamageCase {
    const char* name;
    PageSpec form;
    std::function<void(std::vector<uint8_t>&)> damage;
    FilterResult result;
    int minRows, maxRows;   /* whole rows delivered before the result */
    uint32_t loadHeight = 0; /* the damaged page's height when the damage changes it */
};

PageSpec page(uint16_t compression, uint16_t bits, uint32_t width, uint32_t height,
              uint32_t rowsPerStrip, uint16_t photometric = 1)
{
    PageSpec form;
    form.compression = compression;
    form.bitsPerSample = bits;
    form.photometric = photometric;
    form.width = width;
    form.height = height;
    form.rowsPerStrip = rowsPerStrip;
    return form;
}

PageSpec tiled(PageSpec form, uint32_t size)
{
    form.rowsPerStrip = 0;
    form.tileWidth = form.tileLength = size;
    return form;
}

PageSpec oriented(PageSpec form, uint16_t orientation)
{
    form.orientation = orientation;
    return form;
}

PageSpec planarRgb(uint16_t compression)
{
    PageSpec form = page(compression, 8, 30, 12, 4, 2);
    form.samplesPerPixel = 3;
    form.planar = 2;
    return form;
}

/* The file ends in the middle of strip `strip`: the strip's first half is
 * moved to the end of the file (libtiff writes the IFD after the data) and
 * its count still says the whole strip, so it runs past the end. */
std::function<void(std::vector<uint8_t>&)> cutInStrip(uint32_t strip, uint16_t offsets = kOffsets,
                                                      uint16_t counts = kCounts)
{
    return [=](std::vector<uint8_t>& b) {
        uint32_t at = value(b, offsets, strip), n = value(b, counts, strip);
        std::vector<uint8_t> half(b.begin() + at, b.begin() + at + n / 2);
        std::fill(b.begin() + at, b.begin() + at + n, 0);
        setValue(b, offsets, strip, (uint32_t)b.size());
        b.insert(b.end(), half.begin(), half.end());
    };
}

std::function<void(std::vector<uint8_t>&)> fillStrip(uint32_t strip, uint8_t byte,
                                                     uint16_t offsets = kOffsets,
                                                     uint16_t counts = kCounts)
{
    return [=](std::vector<uint8_t>& b) {
        uint32_t at = value(b, offsets, strip), n = value(b, counts, strip);
        std::fill(b.begin() + at, b.begin() + at + n, byte);
    };
}

std::function<void(std::vector<uint8_t>&)> setTag(uint16_t tag, uint32_t index, uint32_t v)
{
    return [=](std::vector<uint8_t>& b) { setValue(b, tag, index, v); };
}

DamageCase kCases[] = {
    /* uncompressed */
    {"raw_count_beyond_file_data_whole", page(1, 8, 20, 20, 5), setTag(kCounts, 3, 0x7FFFFF00),
     FLT_OK, 20, 20},
    {"raw_offset_beyond_file", page(1, 8, 20, 20, 5), setTag(kOffsets, 2, 0x7FFFFF00),
     FLT_READ_FAILED, 10, 10},
    {"raw_strip_shorter_than_rows", page(1, 8, 20, 20, 5), setTag(kCounts, 2, 50),
     FLT_READ_FAILED, 12, 12},
    {"raw_zero_byte_count", page(1, 8, 20, 20, 5), setTag(kCounts, 1, 0), FLT_READ_FAILED, 5, 5},
    {"raw_zero_offset", page(1, 8, 20, 20, 5), setTag(kOffsets, 3, 0), FLT_READ_FAILED, 15, 15},
    {"raw_tiles_wider_than_stored", tiled(page(1, 8, 40, 40, 0), 16), setTag(322, 0, 32),
     FLT_READ_FAILED, 0, 0},
    {"raw_tile_width_zero", tiled(page(1, 8, 40, 40, 0), 16), setTag(322, 0, 0),
     FLT_INVALID_FILE, 0, 0},
    /* 256 rows of tiles 32768 wide would decode 128 MiB for a 160 KiB page. */
    {"raw_tiles_far_wider_than_the_page", tiled(page(1, 8, 40, 4096, 0), 16),
     setTag(322, 0, 32768), FLT_INVALID_FILE, 0, 0},
    {"lzw_tile_length_zero", tiled(page(5, 8, 40, 40, 0), 16), setTag(323, 0, 0),
     FLT_INVALID_FILE, 0, 0},
    {"raw_tile_short", tiled(page(1, 8, 40, 40, 0), 16), setTag(kTileCounts, 4, 100),
     FLT_READ_FAILED, 16, 16},
    {"raw_planar_missing_planes", []{ PageSpec s = planarRgb(1); return s; }(),
     [](std::vector<uint8_t>& b) {
         /* Only the first plane's strips remain in the tables. */
         put32(b, entryAt(b, kOffsets) + 4, 3);
         put32(b, entryAt(b, kCounts) + 4, 3);
     },
     FLT_READ_FAILED, 0, 0},
    /* Pages gathered in a working bitmap first give no rows at all. */
    {"raw_planar_second_plane_short", planarRgb(1), setTag(kCounts, 4, 10), FLT_READ_FAILED, 0, 0},
    {"lzw_rotated_strip_garbage", oriented(page(5, 8, 20, 24, 6), 6), fillStrip(2, 0xFF),
     FLT_INVALID_FILE, 0, 0},
    /* LZW */
    {"lzw_count_beyond_file_data_whole", page(5, 8, 64, 24, 6), setTag(kCounts, 3, 0x7FFFFF00),
     FLT_OK, 24, 24},
    {"lzw_strip_cut", page(5, 8, 64, 24, 6), cutInStrip(2), FLT_READ_FAILED, 12, 17},
    {"lzw_strip_garbage", page(5, 8, 64, 24, 6), fillStrip(2, 0xFF), FLT_INVALID_FILE, 12, 12},
    {"lzw_strip_short_count", page(5, 8, 64, 24, 6),
     [](std::vector<uint8_t>& b) { setValue(b, kCounts, 1, value(b, kCounts, 1) / 3); },
     FLT_READ_FAILED, 6, 11},
    {"lzw_strip_holds_more_than_its_rows", page(5, 8, 64, 24, 16), setTag(257, 0, 20), FLT_OK,
     20, 20, 20},
    {"lzw_tile_garbage", tiled(page(5, 8, 40, 40, 0), 16), fillStrip(3, 0xFF, kTileOffsets, kTileCounts),
     FLT_INVALID_FILE, 16, 16},
    /* PackBits */
    {"packbits_count_beyond_file_data_whole", page(32773, 8, 64, 24, 6),
     setTag(kCounts, 2, 0x7FFFFF00), FLT_OK, 24, 24},
    {"packbits_strip_cut", page(32773, 8, 64, 24, 6), cutInStrip(1), FLT_READ_FAILED, 6, 11},
    {"packbits_zero_offset", page(32773, 8, 64, 24, 6), setTag(kOffsets, 2, 0), FLT_READ_FAILED,
     12, 12},
    {"packbits_noop_strip", page(32773, 8, 64, 24, 6), fillStrip(3, 0x80), FLT_READ_FAILED, 18, 18},
    /* Modified Huffman */
    {"mh_strip_cut", page(2, 1, 99, 24, 6, 0), cutInStrip(2), FLT_READ_FAILED, 12, 17},
    {"mh_strip_not_codes", page(2, 1, 99, 24, 6, 0), fillStrip(1, 0x00), FLT_INVALID_FILE, 6, 6},
};

class DriverDamage : public ::testing::TestWithParam<size_t> {};

TEST_P(DriverDamage, RowsBeforeTheDamageThenACode)
{
    DamageCase& c = kCases[GetParam()];
    PageSpec form = c.form;
    int planes = form.planar == 2 ? form.samplesPerPixel : 1;
    form.data = patternBytes(specRowBytes(form) * form.height * planes, form.width + 3, true);
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {form}));
    std::vector<uint8_t> decoded = libtiffDecode(file.path);
    ASSERT_FALSE(decoded.empty());
    std::vector<uint8_t> bytes = readFileBytes(file.path);
    c.damage(bytes);
    ASSERT_TRUE(writeFileBytes(file.path, bytes));

    HostSnapshot before = takeHostSnapshot();
    RunOptions options;
    options.width = (int)form.width;
    options.height = (int)(c.loadHeight ? c.loadHeight : form.height);
    if (form.orientation >= 5)
        std::swap(options.width, options.height);
    options.bitsPerPixel = form.bitsPerSample * form.samplesPerPixel;
    LoadRun run = runLoad(file.path, options);
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_EQ(run.result, c.result);

    /* The rows delivered are a run from row 0, each as libtiff decodes the
     * undamaged page; only a complete load flags ROWS_LAST. */
    int32_t next = 0;
    bool last = false;
    for (const Batch& b : run.batches) {
        EXPECT_EQ(b.firstRow, next);
        next = b.firstRow + b.rowCount;
        last = last || (b.flags & ROWS_LAST);
    }
    EXPECT_GE(next, c.minRows);
    EXPECT_LE(next, c.maxRows);
    EXPECT_EQ(last, c.result == FLT_OK);
    if (planes == 1) {
        size_t rowBytes = specRowBytes(form);
        for (int y = 0; y < next; y++)
            ASSERT_EQ(runRow(run, y, rowBytes),
                      std::vector<uint8_t>(decoded.begin() + y * rowBytes,
                                           decoded.begin() + (y + 1) * rowBytes))
                << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverDamage,
                         ::testing::Range<size_t>(0, sizeof kCases / sizeof kCases[0]),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(kCases[info.param].name);
                         });

/* Coded data that overruns what it should fill is cut where it must end,
 * and the page loads as libtiff decodes it. */
struct OverrunCase {
    const char* name;
    uint32_t compression, width, height, rowsPerStrip;
    std::vector<std::vector<uint8_t>> strips;
};

/* libtiff's decode strip by strip (TIFFReadEncodedStrip), as it reads
 * whole strips: packets may cross rows there.  Empty on failure. */
std::vector<uint8_t> libtiffStrips(const std::string& path)
{
    std::vector<uint8_t> out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return out;
    std::vector<uint8_t> strip((size_t)TIFFStripSize(tif));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); s++) {
        tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), (tmsize_t)strip.size());
        if (got < 0) {
            out.clear();
            break;
        }
        out.insert(out.end(), strip.begin(), strip.begin() + got);
    }
    TIFFClose(tif);
    return out;
}

std::vector<uint8_t> mhBits(const std::string& bits)
{
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            out[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    return out;
}

TEST(DriverOverrun, CodedDataPastItsRowsIsCut)
{
    std::vector<uint8_t> literal = {0x09, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> acrossRows = {0xED, 0x55};          /* a run of 20 over two rows */
    acrossRows.insert(acrossRows.end(), literal.begin(), literal.end());
    /* MH rows of width 10: white 64 (makeup 11011) + white 0 (00110101)
     * runs past the width; then a plain row white 4 (1011), black 6 (0010). */
    std::vector<uint8_t> pastWidth = mhBits("1101100110101");
    std::vector<uint8_t> plainRow = mhBits("10110010");
    std::vector<uint8_t> mhStrip = pastWidth;
    mhStrip.insert(mhStrip.end(), plainRow.begin(), plainRow.end());
    const OverrunCase cases[] = {
        {"packbits_run_across_rows", 32773, 10, 3, 3, {acrossRows}},
        {"packbits_run_past_strip_end", 32773, 10, 2, 1, {{0x81, 7}, {0x81, 9}}},
        {"packbits_literal_past_strip_end", 32773, 4, 2, 1, {{0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0x03, 4, 3, 2, 1}}},
        {"mh_run_past_width", 2, 10, 2, 2, {mhStrip}},
    };
    for (const OverrunCase& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder tiff('I');
        tiff.addPage().shorts(256, {c.width}).shorts(257, {c.height}).shorts(258, {c.compression == 2 ? 1u : 8u})
            .shorts(259, {c.compression}).shorts(262, {c.compression == 2 ? 0u : 1u})
            .shorts(278, {c.rowsPerStrip});
        std::vector<uint8_t> data;
        std::vector<uint32_t> offsets, counts;
        for (const std::vector<uint8_t>& strip : c.strips) {
            offsets.push_back((uint32_t)data.size());
            counts.push_back((uint32_t)strip.size());
            data.insert(data.end(), strip.begin(), strip.end());
        }
        /* Offsets of the same size in both builds: the layout stays, and the
         * second build points them at the data the first one placed. */
        tiff.longs(273, offsets).longs(279, counts).strip(data, false);
        std::vector<uint8_t> bytes = tiff.build();
        size_t found = std::search(bytes.begin() + 8, bytes.end(), data.begin(), data.end()) - bytes.begin();
        ASSERT_LT(found, bytes.size());
        std::vector<uint32_t> absolute;
        for (uint32_t o : offsets)
            absolute.push_back((uint32_t)found + o);
        TiffBuilder again('I');
        again.addPage().shorts(256, {c.width}).shorts(257, {c.height}).shorts(258, {c.compression == 2 ? 1u : 8u})
            .shorts(259, {c.compression}).shorts(262, {c.compression == 2 ? 0u : 1u})
            .shorts(278, {c.rowsPerStrip}).longs(273, absolute).longs(279, counts).strip(data, false);
        bytes = again.build();
        ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + found, bytes.begin() + found + data.size()), data)
            << "the data lies where the offsets say";
        TempFile file;
        ASSERT_TRUE(writeFileBytes(file.path, bytes));
        std::vector<uint8_t> decoded = libtiffStrips(file.path);
        ASSERT_FALSE(decoded.empty());
        HostSnapshot before = takeHostSnapshot();
        LoadRun run = runLoad(file.path);
        EXPECT_TRUE(hostUnchangedSince(before));
        ASSERT_EQ(run.result, FLT_OK);
        size_t rowBytes = c.compression == 2 ? (c.width + 7) / 8 : c.width;
        for (uint32_t y = 0; y < c.height; y++)
            EXPECT_EQ(runRow(run, (int)y, rowBytes),
                      std::vector<uint8_t>(decoded.begin() + y * rowBytes, decoded.begin() + (y + 1) * rowBytes))
                << "row " << y;
    }
}

/* A ColorMap with fewer entries than the depth can index: the page loads
 * with the entries it has and black for every other index the depth can
 * hold (colorCount covers them all); the indexes arrive as stored. */
TEST(DriverOverrun, ShortColorMapGivesItsEntriesOnly)
{
    std::vector<uint32_t> map(3 * 16);
    for (uint32_t i = 0; i < 16; i++) {
        map[i] = i * 4096;
        map[16 + i] = 65535 - i * 4096;
        map[32 + i] = 32768;
    }
    std::vector<uint8_t> pixels(6 * 3);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (uint8_t)(i * 15);
    TiffBuilder tiff('I');
    tiff.addPage().shorts(256, {6}).shorts(257, {3}).shorts(258, {8}).shorts(262, {3})
        .shorts(320, map).strip(pixels);
    TempFile file;
    ASSERT_TRUE(file.write(tiff.build()));
    HostSnapshot before = takeHostSnapshot();
    RunOptions options;
    options.keepPalette = false;
    LoadRun run = runLoad(file.path, options);
    EXPECT_TRUE(hostUnchangedSince(before));
    ASSERT_EQ(run.result, FLT_OK);
    int32_t colorCount = run.target.colorCount;
    EXPECT_EQ(colorCount, 256);
    ASSERT_GE(run.palette.size(), 17u);
    EXPECT_EQ(run.palette[1].red, 16);
    EXPECT_EQ(run.palette[1].green, 239);
    EXPECT_EQ(run.palette[1].blue, 128);
    for (size_t i = 16; i < 256; i++)
        EXPECT_EQ(run.palette[i].red | run.palette[i].green | run.palette[i].blue, 0) << i;
    for (int y = 0; y < 3; y++)
        EXPECT_EQ(runRow(run, y, 6), std::vector<uint8_t>(pixels.begin() + 6 * y, pixels.begin() + 6 * y + 6));
}

}  // namespace
