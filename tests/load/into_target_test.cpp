/* LOAD_INTO_TARGET: the filter stores every row in the target's storage
 * and tells the callback so.  Each page is loaded twice: the usual way
 * (the host-side helper copies every batch into its page) and with the
 * flag; the target must end the same, every batch of the flagged load
 * must point at its own rows in the target, and where the delivered rows
 * are the file's rows as libtiff decodes them, both must be libtiff's. */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "tests/load/driver_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace {

/* What the flagged load's callback saw. */
struct Seen {
    BitmapDesc* target = nullptr;
    std::vector<uint8_t> rows;     /* a copy of every batch, at its rows */
    int batches = 0;
    int lastBatches = 0;
    bool everyBatchStored = true;  /* ROWS_STORED, and not ROWS_RUNS */
    bool everyBatchInPlace = true; /* rows point at the target's own rows */
    int stopAtBatch = -1;
};

int32_t VX_CALL seeRows(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                        int32_t firstRow, int32_t rowCount, void* userData)
{
    Seen* seen = (Seen*)userData;
    if (context != seen || bitmap != seen->target)
        return FLT_BAD_REQUEST;
    uint32_t bytes = 0;
    uint8_t* stored = hostBitmapRowSpan(bitmap, firstRow, rowCount, &bytes);
    seen->everyBatchStored = seen->everyBatchStored && (flags & ROWS_STORED) && !(flags & ROWS_RUNS);
    seen->everyBatchInPlace = seen->everyBatchInPlace && stored && rows == stored;
    const size_t stride = (size_t)bitmap->bytesPerLine;
    if (seen->rows.empty())
        seen->rows.assign(stride * bitmap->height, 0);
    if (stored && (size_t)firstRow * stride + bytes <= seen->rows.size())
        memcpy(seen->rows.data() + (size_t)firstRow * stride, rows, bytes);
    if (flags & ROWS_LAST)
        seen->lastBatches++;
    return seen->batches++ == seen->stopAtBatch ? 0 : 1;
}

std::vector<uint8_t> storedRows(const BitmapDesc& target)
{
    const uint8_t* bits = hostBitmapBits(&target);
    return bits ? std::vector<uint8_t>(bits, bits + (size_t)target.height * target.bytesPerLine)
                : std::vector<uint8_t>();
}

struct TargetCase {
    const char* name;
    uint16_t compression;
    uint32_t width, height;
    uint16_t bits, samples, photometric;
    uint32_t rowsPerStrip, tile;   /* tile: square tiles of that side */
    uint16_t orientation, fillOrder, planar;
    char byteOrder;
    uint32_t optionFlags;          /* besides LOAD_INTO_TARGET */
    bool clip;
    bool asLibtiff;                /* the delivered rows are libtiff's decode */
    uint16_t predictor;            /* 2: horizontal differencing (LZW) */
};

const uint16_t NONE = 1, MH = 2, G4 = 4, LZW = 5, PACKBITS = 32773;
const uint32_t KEEP = LOAD_KEEP_ORIENTATION;

const TargetCase kCases[] = {
    /* rows read straight into the target: row bytes are the bitmap's */
    {"grey_strips_of_one_row", NONE, 16, 9, 8, 1, 1, 1, 0, 1, 0, 1, 'I', 0, false, true, 0},
    {"grey_short_last_strip", NONE, 16, 10, 8, 1, 1, 3, 0, 1, 0, 1, 'I', 0, false, true, 0},
    {"grey_one_strip", NONE, 16, 7, 8, 1, 1, 0, 0, 1, 0, 1, 'I', 0, false, true, 0},
    {"rgb_two_row_strips", NONE, 4, 9, 8, 3, 2, 2, 0, 1, 0, 1, 'I', 0, false, true, 0},
    {"bilevel_white_is_zero", NONE, 64, 9, 1, 1, 0, 4, 0, 1, 0, 1, 'I', 0, false, true, 0},
    {"bilevel_fill_order_2", NONE, 32, 6, 1, 1, 1, 2, 0, 1, 2, 1, 'I', 0, false, false, 0},
    {"grey16_big_endian", NONE, 8, 5, 16, 1, 1, 2, 0, 1, 0, 1, 'M', 0, false, true, 0},
    {"grey_bottom_left", NONE, 16, 6, 8, 1, 1, 2, 0, 4, 0, 1, 'I', 0, false, true, 0},
    /* rows converted or copied on their way into the target */
    {"grey_padded_width", NONE, 5, 7, 8, 1, 1, 2, 0, 1, 0, 1, 'I', 0, false, true, 0},
    {"rgb_padded_width", NONE, 5, 4, 8, 3, 2, 1, 0, 1, 0, 1, 'I', 0, false, false, 0},
    {"grey_clipped", NONE, 16, 12, 8, 1, 1, 2, 0, 1, 0, 1, 'I', 0, true, false, 0},
    {"grey_tiles", NONE, 40, 20, 8, 1, 1, 0, 16, 1, 0, 1, 'I', 0, false, true, 0},
    {"rgb_tiles_padded_width", NONE, 21, 18, 8, 3, 2, 0, 16, 1, 0, 1, 'I', 0, false, true, 0},
    /* tiles larger than the read block, rows across its refills; part
     * tiles at the right and at the bottom */
    {"rgb_tiles_beyond_a_read_block", NONE, 300, 260, 8, 3, 2, 0, 256, 1, 0, 1, 'I', 0, false,
     true, 0},
    {"grey_tiles_clipped", NONE, 40, 20, 8, 1, 1, 0, 16, 1, 0, 1, 'I', 0, true, false, 0},
    {"packbits_tiles", PACKBITS, 40, 20, 8, 1, 1, 0, 16, 1, 0, 1, 'I', 0, false, true, 0},
    {"lzw_tiles_turned_3", LZW, 40, 20, 8, 1, 1, 0, 16, 3, 0, 1, 'I', 0, false, false, 0},
    {"rgb_planar", NONE, 4, 6, 8, 3, 2, 2, 0, 1, 0, 2, 'I', 0, false, false, 0},
    {"grey12_tiles_odd_width", NONE, 37, 5, 12, 1, 1, 0, 16, 1, 0, 1, 'I', 0, false, false, 0},
    {"lzw_grey12_tiles_odd_width", LZW, 37, 5, 12, 1, 1, 0, 16, 1, 0, 1, 'M', 0, false, false, 0},
    {"grey_turned_6", NONE, 16, 8, 8, 1, 1, 2, 0, 6, 0, 1, 'I', 0, false, false, 0},
    {"grey_kept_5", NONE, 16, 8, 8, 1, 1, 2, 0, 5, 0, 1, 'I', KEEP, false, false, 0},
    {"grey_kept_mirrored_2", NONE, 16, 8, 8, 1, 1, 2, 0, 2, 0, 1, 'I', KEEP, false, false, 0},
    /* PackBits decoded into the target, or converted */
    {"packbits_grey", PACKBITS, 16, 11, 8, 1, 1, 4, 0, 1, 0, 1, 'I', 0, false, true, 0},
    {"packbits_rgb_one_strip", PACKBITS, 4, 9, 8, 3, 2, 0, 0, 1, 0, 1, 'I', 0, false, true, 0},
    {"packbits_bilevel", PACKBITS, 64, 9, 1, 1, 0, 2, 0, 1, 0, 1, 'I', 0, false, true, 0},
    {"packbits_grey16_big_endian", PACKBITS, 8, 5, 16, 1, 1, 2, 0, 1, 0, 1, 'M', 0, false, false, 0},
    {"packbits_padded_width", PACKBITS, 7, 6, 8, 1, 1, 4, 0, 1, 0, 1, 'I', 0, false, true, 0},
    /* other codecs: their rows are stored by the filter */
    {"lzw_rgb", LZW, 4, 9, 8, 3, 2, 4, 0, 1, 0, 1, 'I', 0, false, true, 0},
    /* LZW decoded into the target: strips into one slot each, a strip
     * larger than a batch of the target into several */
    {"lzw_grey_strips", LZW, 16, 11, 8, 1, 1, 4, 0, 1, 0, 1, 'I', 0, false, true, 0},
    {"lzw_rgb_predictor", LZW, 8, 9, 8, 3, 2, 3, 0, 1, 0, 1, 'I', 0, false, true, 2},
    {"lzw_grey_one_strip_beyond_a_batch", LZW, 4096, 300, 8, 1, 1, 0, 0, 1, 0, 1, 'I', 0, false,
     true, 0},
    {"lzw_grey_predictor_strips_beyond_a_batch", LZW, 4096, 300, 8, 1, 1, 280, 0, 1, 0, 1, 'I', 0,
     false, true, 2},
    {"lzw_rgb_padded_width", LZW, 5, 6, 8, 3, 2, 2, 0, 1, 0, 1, 'I', 0, false, false, 0},
    {"mh_bilevel", MH, 40, 9, 1, 1, 0, 3, 0, 1, 0, 1, 'I', 0, false, false, 0},
    {"g4_bilevel_runs", G4, 40, 9, 1, 1, 0, 0, 0, 1, 0, 1, 'I', 0, false, false, 0},
    {"g4_bilevel_turned_8", G4, 40, 9, 1, 1, 0, 0, 0, 8, 0, 1, 'I', 0, false, false, 0},
};

PageSpec formOf(const TargetCase& c)
{
    PageSpec form;
    form.width = c.width;
    form.height = c.height;
    form.bitsPerSample = c.bits;
    form.samplesPerPixel = c.samples;
    form.photometric = c.photometric;
    form.compression = c.compression;
    form.rowsPerStrip = c.rowsPerStrip;
    form.tileWidth = form.tileLength = c.tile;
    form.orientation = c.orientation == 1 ? 0 : c.orientation;
    form.fillOrder = c.fillOrder;
    form.planar = c.planar;
    form.predictor = c.predictor;
    const int planes = c.planar == 2 ? c.samples : 1;
    form.data = patternBytes(specRowBytes(form) * c.height * planes, c.width * 31 + c.height,
                             true);
    return form;
}

FilterResult loadPage(PageLoad* load, const std::string& path, uint32_t flags, const TargetCase& c,
                      RowCallback callback, void* userData)
{
    FilterResult r = describePage(load, linkedFilter(), path.c_str(), 1, flags);
    if (r != FLT_OK)
        return r;
    r = prepareTarget(load, TARGET_WITH_STORAGE);
    if (r != FLT_OK)
        return r;
    setRowReceiver(load, callback ? callback : storeRowsInTarget, callback ? userData : load);
    if (c.clip)
        setClip(load, 0, 3, (int32_t)c.width, 5);
    return runLoad(load);
}

class IntoTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(IntoTarget, StoresTheRowsTheUsualLoadDelivers)
{
    const TargetCase& c = GetParam();
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {formOf(c)}, c.byteOrder));
    HostSnapshot before = takeHostSnapshot();

    static PageLoad usual, flagged;
    ASSERT_EQ(loadPage(&usual, file.path, c.optionFlags, c, nullptr, nullptr), FLT_OK);
    const std::vector<uint8_t> expected = storedRows(usual.target);
    Seen seen;
    seen.target = &flagged.target;
    ASSERT_EQ(loadPage(&flagged, file.path, c.optionFlags | LOAD_INTO_TARGET, c, seeRows, &seen),
              FLT_OK);
    const std::vector<uint8_t> got = storedRows(flagged.target);

    EXPECT_EQ(got, expected);
    EXPECT_TRUE(seen.everyBatchStored);
    EXPECT_TRUE(seen.everyBatchInPlace);
    EXPECT_EQ(seen.rows, got) << "the rows the callback saw are the stored ones";
    EXPECT_EQ(seen.lastBatches, c.clip ? 0 : 1);
    EXPECT_GT(seen.batches, 0);
    EXPECT_EQ(flagged.target.viewLayout, usual.target.viewLayout);

    if (c.asLibtiff) {
        const std::vector<uint8_t> decoded = libtiffDecode(file.path);
        ASSERT_FALSE(decoded.empty());
        const size_t rowBytes = specRowBytes(formOf(c));
        const size_t stride = (size_t)flagged.target.bytesPerLine;
        for (uint32_t y = 0; y < c.height; y++)
            ASSERT_EQ(0, memcmp(got.data() + y * stride, decoded.data() + y * rowBytes, rowBytes))
                << "row " << y;
    }
    releasePageLoad(&usual);
    releasePageLoad(&flagged);
    EXPECT_TRUE(hostUnchangedSince(before));
}

INSTANTIATE_TEST_SUITE_P(Pages, IntoTarget, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TargetCase>& info) {
                             return std::string(info.param.name);
                         });

/* A page big enough for several batches and many strips read as one run. */
TEST(IntoTargetLoad, ACallbackStillStopsTheLoad)
{
    TargetCase c = kCases[0];
    c.width = 4096;
    c.height = 600;
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {formOf(c)}, 'I'));
    HostSnapshot before = takeHostSnapshot();
    static PageLoad load;
    Seen seen;
    seen.target = &load.target;
    seen.stopAtBatch = 1;
    EXPECT_EQ(loadPage(&load, file.path, LOAD_INTO_TARGET, c, seeRows, &seen), 0);
    EXPECT_EQ(seen.batches, 2);
    EXPECT_EQ(seen.lastBatches, 0);
    EXPECT_TRUE(seen.everyBatchStored && seen.everyBatchInPlace);
    releasePageLoad(&load);
    EXPECT_TRUE(hostUnchangedSince(before));
}

/* Strips stored one after another are read together into the target:
 * strips out of file order, or with bytes between them, are read apart;
 * a strip shorter than its rows ends the load where the usual load ends
 * it.  The same code, the same rows in the target (no half row), the
 * same rows seen. */
TEST(IntoTargetLoad, StripLayoutsLoadAsTheUsualLoad)
{
    const uint32_t width = 16, rowsPerStrip = 3;
    struct Layout {
        const char* name;
        uint16_t compression;
        uint32_t height;
        std::vector<uint32_t> stripBytes;  /* decoded bytes each strip holds */
        bool reversed;                     /* strips written last first */
        uint32_t gap;                      /* bytes after each strip's rows */
        FilterResult result;
    };
    const Layout layouts[] = {
        {"strips in file order", NONE, 9, {48, 48, 48}, false, 0, FLT_OK},
        {"strips last first", NONE, 9, {48, 48, 48}, true, 0, FLT_OK},
        {"strips with gaps", NONE, 9, {48, 48, 48}, false, 3, FLT_OK},
        {"short middle strip", NONE, 9, {48, 20, 48}, false, 0, FLT_READ_FAILED},
        {"short last strip", NONE, 9, {48, 48, 47}, false, 0, FLT_READ_FAILED},
        {"strip of a few bytes first", NONE, 6, {5, 48}, false, 0, FLT_READ_FAILED},
        {"PackBits: strips last first", PACKBITS, 9, {48, 48, 48}, true, 0, FLT_OK},
        {"PackBits: short middle strip", PACKBITS, 9, {48, 20, 48}, false, 0, FLT_READ_FAILED},
        {"PackBits: strip of a few bytes first", PACKBITS, 6, {5, 48}, false, 0, FLT_READ_FAILED},
        {"LZW: strips last first", LZW, 9, {48, 48, 48}, true, 0, FLT_OK},
        {"LZW: short middle strip", LZW, 9, {48, 20, 48}, false, 0, FLT_READ_FAILED},
        {"LZW: short last strip", LZW, 9, {48, 48, 47}, false, 0, FLT_READ_FAILED},
    };
    const TargetCase c = kCases[0];
    for (const Layout& d : layouts) {
        SCOPED_TRACE(d.name);
        TempFile file;
        TIFF* tif = TIFFOpen(file.path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, d.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, d.compression);
        const std::vector<uint8_t> data = patternBytes(width * d.height, 99);
        const size_t strips = d.stripBytes.size();
        for (size_t i = 0; i < strips; i++) {
            const size_t s = d.reversed ? strips - 1 - i : i;
            const uint8_t* from = data.data() + s * rowsPerStrip * width;
            if (d.compression == LZW) { /* libtiff's code stream of the strip's bytes */
                ASSERT_GE(TIFFWriteEncodedStrip(tif, (uint32_t)s, (void*)from,
                                                (tmsize_t)d.stripBytes[s]),
                          0);
                continue;
            }
            std::vector<uint8_t> raw(from, from + d.stripBytes[s]);
            if (d.compression == PACKBITS) /* one literal packet (at most 128 bytes) */
                raw.insert(raw.begin(), (uint8_t)(d.stripBytes[s] - 1));
            raw.resize(raw.size() + d.gap, 0xEE); /* counted, but no row's */
            ASSERT_GE(TIFFWriteRawStrip(tif, (uint32_t)s, raw.data(), (tmsize_t)raw.size()), 0);
        }
        TIFFClose(tif);
        HostSnapshot before = takeHostSnapshot();
        static PageLoad usual, flagged;
        EXPECT_EQ(loadPage(&usual, file.path, 0, c, nullptr, nullptr), d.result);
        Seen seen;
        seen.target = &flagged.target;
        EXPECT_EQ(loadPage(&flagged, file.path, LOAD_INTO_TARGET, c, seeRows, &seen), d.result);
        EXPECT_EQ(storedRows(flagged.target), storedRows(usual.target));
        if (seen.batches == 0)
            seen.rows.assign(storedRows(flagged.target).size(), 0);
        EXPECT_EQ(seen.rows, storedRows(flagged.target));
        EXPECT_EQ(seen.lastBatches, d.result == FLT_OK ? 1 : 0);
        if (d.result == FLT_OK) {
            EXPECT_EQ(0, memcmp(storedRows(flagged.target).data(), data.data(), data.size()));
        }
        releasePageLoad(&usual);
        releasePageLoad(&flagged);
        EXPECT_TRUE(hostUnchangedSince(before));
    }
}

/* Each host service failing at each call a flagged load makes (the work
 * row of a bilevel target, runs read into the target, PackBits decoded
 * into it): the load ends with the service's code, or absorbs the failure
 * and stores the clean rows; nothing is left behind. */
TEST(IntoTargetLoad, AFailingServiceEndsTheLoadWithItsCode)
{
    struct Kind {
        const char* name;
        int32_t kind, shortBy;
        std::vector<FilterResult> codes;
    };
    const Kind kinds[] = {
        {"alloc", HOST_FAULT_ALLOC, 0, {FLT_NO_MEMORY}},
        {"read", HOST_FAULT_READ, 0, {FLT_READ_FAILED}},
        {"short read", HOST_FAULT_READ, 1, {FLT_READ_FAILED}},
        {"seek", HOST_FAULT_SEEK, 0, {FLT_SEEK_FAILED, FLT_READ_FAILED}},
    };
    const char* const pages[] = {"grey_strips_of_one_row", "packbits_bilevel", "g4_bilevel_runs",
                                 "grey_tiles", "rgb_padded_width"};
    for (const char* name : pages) {
        const TargetCase* c = nullptr;
        for (const TargetCase& row : kCases)
            if (!strcmp(row.name, name))
                c = &row;
        ASSERT_NE(c, nullptr);
        TempFile file;
        ASSERT_TRUE(writeTiffPages(file.path, {formOf(*c)}, c->byteOrder));
        static PageLoad load;
        ASSERT_EQ(loadPage(&load, file.path, LOAD_INTO_TARGET, *c, nullptr, nullptr), FLT_OK);
        const std::vector<uint8_t> clean = storedRows(load.target);
        releasePageLoad(&load);
        for (const Kind& kind : kinds) {
            bool beyond = false;
            for (int k = 1; k < 1000 && !beyond; k++) {
                SCOPED_TRACE(std::string(name) + ", " + kind.name + " failing at call " +
                             std::to_string(k));
                ScopedFaultReset reset;
                HostSnapshot before = takeHostSnapshot();
                ASSERT_EQ(describePage(&load, linkedFilter(), file.path.c_str(), 1, LOAD_INTO_TARGET),
                          FLT_OK);
                ASSERT_EQ(prepareTarget(&load, TARGET_WITH_STORAGE), FLT_OK);
                setRowReceiver(&load, storeRowsInTarget, &load);
                const int32_t probe = hostOpen(file.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
                hostInjectFault(kind.kind, k, kind.shortBy);
                FilterResult result = runLoad(&load);
                /* A call of the service after the load meets the armed fault
                 * only when the load made fewer than k calls. */
                if (kind.kind == HOST_FAULT_ALLOC) {
                    void* block = hostAlloc(1);
                    beyond = block == nullptr;
                    hostFree(block);
                } else {
                    uint8_t byte = 0;
                    beyond = kind.kind == HOST_FAULT_SEEK ? hostSeek(probe, 0, 0) != 0
                                                         : hostRead(probe, &byte, 1) != 1;
                }
                hostClearFaults();
                EXPECT_FALSE(load.tally.contractBroken);
                if (result == FLT_OK) {
                    EXPECT_EQ(storedRows(load.target), clean);
                } else {
                    EXPECT_NE(std::find(kind.codes.begin(), kind.codes.end(), result),
                              kind.codes.end())
                        << "code " << result;
                }
                hostClose(probe);
                releasePageLoad(&load);
                EXPECT_TRUE(hostUnchangedSince(before));
            }
            EXPECT_TRUE(beyond) << name << ", " << kind.name;
        }
    }
}

/* A target the filter could not store every row in is refused before the
 * file is opened: FLT_BAD_REQUEST, nothing delivered, nothing held. */
TEST(IntoTargetLoad, RefusesATargetWithoutRoomForItsRows)
{
    TargetCase c = kCases[0];
    TempFile file;
    ASSERT_TRUE(writeTiffPages(file.path, {formOf(c)}, 'I'));
    struct Shape {
        const char* name;
        bool storage;
        int32_t heightChange, strideChange;
    };
    const Shape shapes[] = {
        {"no storage", false, 0, 0},
        {"taller than its storage", true, 1, 0},
        {"stride wider than its storage", true, 0, 4},
        {"stride narrower than its storage", true, 0, -4},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        static PageLoad load;
        ASSERT_EQ(describePage(&load, linkedFilter(), file.path.c_str(), 1, LOAD_INTO_TARGET),
                  FLT_OK);
        ASSERT_EQ(prepareTarget(&load, shape.storage ? TARGET_WITH_STORAGE : TARGET_WITHOUT_STORAGE),
                  FLT_OK);
        load.target.height += shape.heightChange;
        load.target.bytesPerLine += shape.strideChange;
        Seen seen;
        seen.target = &load.target;
        setRowReceiver(&load, seeRows, &seen);
        HostSnapshot before = takeHostSnapshot();
        EXPECT_EQ(runLoad(&load), FLT_BAD_REQUEST);
        EXPECT_EQ(seen.batches, 0);
        EXPECT_TRUE(hostUnchangedSince(before));
        load.target.height -= shape.heightChange;
        load.target.bytesPerLine -= shape.strideChange;
        releasePageLoad(&load);
    }
}

}  // namespace
