/* What fltSave refuses, and what it refuses before touching a file. */
#include <gtest/gtest.h>
#include <string.h>
#include <tiffio.h>

#include "tests/save/save_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace
{

// Checks which requests fltSave turns down, that a refusal leaves the disk as it was, and what the
// caller finds in the request after a save that worked. Bad codes and depths go through
// saveBitmap, while the tests that need their own beginRows or a look at the finished request fill
// it in by hand. The broken beginRows variants mostly let the host's version run first and then
// spoil its result, so fltSave has real resources to give back. fopen in read mode is used to see
// whether a file exists, as it does not create one.
bool fileExists(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f)
        fclose(f);
    return f != nullptr;
}

// bits goes into the request and, apart from 12, is also the depth of the bitmap.
struct Refused {
    const char* name;
    int code;
    int bits;
    FilterResult expected;
};

TEST(SaveRequest, RefusedCodesAndDepthsNeverOpenTheFile)
{
    const Refused kCases[] = {
        {"unknown_code", 50, 8, FLT_NOT_HANDLED},
        {"exif_at_12_bits", FMT_EXIF, 12, FLT_BAD_BITS_PER_PIXEL},
        {"exif_ycc_at_8_bits", FMT_EXIF_YCC, 8, FLT_BAD_BITS_PER_PIXEL},
        {"mh_at_8_bits", FMT_TIFF_CCITT, 8, FLT_BAD_BITS_PER_PIXEL},
        {"g3_2d_at_4_bits", FMT_TIFF_G3_2D, 4, FLT_BAD_BITS_PER_PIXEL},
        {"cmyk_at_16_bits", FMT_TIFF_CMYK, 16, FLT_BAD_BITS_PER_PIXEL},
        {"ycbcr_at_32_bits", FMT_TIFF_LZW_YCC, 32, FLT_BAD_BITS_PER_PIXEL},
        {"depth_12", FMT_TIFF, 12, FLT_BAD_BITS_PER_PIXEL},
    };
    for (const Refused& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        // For the 12-bit cases the bitmap is made at 16 bits; only the request asks for 12, and
        // that is the value under test.
        SourceBitmap source(4, 2, c.bits == 12 ? 16 : c.bits, PIXEL_BGR, 1);
        SaveCall call;
        call.formatCode = c.code;
        call.bitsPerPixel = c.bits;
        EXPECT_EQ(saveBitmap(file.path, source, call), c.expected);
        // The path is only a name until something writes to it, so a file found here would have
        // been created by the save.
        EXPECT_FALSE(fileExists(file.path));
    }
}

/* beginRows variants that hand over something a save cannot use. */
int g_beginMode = 0;
// Chosen through g_beginMode, which the test sets before each fltSave, because the callback's
// signature has no place for it apart from userData.
enum { BEGIN_FAILS, BEGIN_WIDTH_ZERO, BEGIN_NO_CONVERSION };

int32_t VX_CALL brokenBeginRows(BitmapDesc* bitmap, BitmapDesc** working, int32_t bits,
                                uint32_t* flags, uint8_t** row, int32_t one, void* userData,
                                int32_t userValue, void** conversion)
{
    // Returns before the host has set anything up, so this case leaves nothing to release.
    if (g_beginMode == BEGIN_FAILS)
        return 0;
    int32_t result =
        hostSaveBeginRows(bitmap, working, bits, flags, row, one, userData, userValue, conversion);
    if (g_beginMode == BEGIN_WIDTH_ZERO)
        (*working)->width = 0;
    if (g_beginMode == BEGIN_NO_CONVERSION) {
        // The record is freed here because fltSave can no longer reach it once the pointer is
        // null. Otherwise it would show up as a leak in the snapshot check.
        hostFree(*conversion);
        *conversion = nullptr;
    }
    return result;
}

// The file already holds seven bytes and the save is not an append, so a successful save would
// replace them. Finding them unchanged shows that the rows were checked before the file was opened
// for writing.
TEST(SaveRequest, UnusableRowsAreRefusedBeforeAnythingIsWritten)
{
    ScopedFaultReset faults;
    const struct {
        const char* name;
        // The 0 that beginRows returns is expected back from fltSave as it is; the other two modes
        // are refused with a code of the filter's own.
        int mode;
        FilterResult expected;
    } kCases[] = {
        {"begin_rows_fails", BEGIN_FAILS, 0},
        {"working_width_zero", BEGIN_WIDTH_ZERO, FLT_BAD_REQUEST},
        {"no_conversion_record", BEGIN_NO_CONVERSION, FLT_BAD_REQUEST},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        const std::vector<uint8_t> old = {'n', 'o', 't', ' ', 'y', 'e', 't'};
        ASSERT_TRUE(file.write(old));
        SourceBitmap source(6, 3, 8, PIXEL_BGR, 1);
        SaveRequest request;
        memset(&request, 0, sizeof request);
        CommentTable comments;
        memset(&comments, 0, sizeof comments);
        request.fileName = file.path.c_str();
        request.bitmap = &source.desc;
        request.bitsPerPixel = 8;
        request.formatCode = FMT_TIFF_LZW;
        request.beginRows = brokenBeginRows;
        request.getRow = hostSaveGetRow;
        request.endRows = hostSaveEndRows;
        request.comments = &comments;
        g_beginMode = c.mode;
        // Taken after the bitmap and the file exist, so that just what fltSave and the callbacks
        // hold is compared.
        const HostSnapshot snapshot = takeHostSnapshot();
        EXPECT_EQ(fltSave(&request), c.expected);
        EXPECT_TRUE(hostUnchangedSince(snapshot));
        /* Not even cut to length 0. */
        EXPECT_EQ(readFileBytes(file.path), old);
    }
}

TEST(SaveRequest, GreyRampWithoutColorMapIsBlackIsZero)
{
    SourceBitmap source(9, 4, 8, PIXEL_BGR, 1);
    /* A plain grey ramp palette. */
    PaletteEntry ramp[256];
    for (int i = 0; i < 256; i++)
        ramp[i] = PaletteEntry{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
    // The old palette has to be freed before its pointer is replaced. The new one is freed by the
    // bitmap's destructor.
    hostFreePalette(source.desc.palette);
    source.desc.palette = hostCreatePalette(ramp, 256);
    source.desc.colorCount = 256;
    TempFile file;
    SaveCall call;
    call.optionFlags = SAVE_GRAY_NO_COLORMAP;
    ASSERT_EQ(saveBitmap(file.path, source, call), 1);
    TIFF* tif = TIFFOpen(file.path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t photometric = 0, *r, *g, *b;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric), 1);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
    // libtiff takes three pointers for this tag. They stay unset, since the tag must be absent and
    // the call must return 0.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b), 0);
    TIFFClose(tif);
}

/* A page past what 32-bit offsets address is refused before any write. */
int32_t VX_CALL hugeBeginRows(BitmapDesc* bitmap, BitmapDesc** working, int32_t bits,
                              uint32_t* flags, uint8_t** row, int32_t one, void* userData,
                              int32_t userValue, void** conversion)
{
    // The host's version runs first and only the height is changed afterwards, so the large page
    // exists as a number and no such storage is needed.
    int32_t result =
        hostSaveBeginRows(bitmap, working, bits, flags, row, one, userData, userValue, conversion);
    (*working)->height = 1 << 20;
    return result;
}

// 4096 pixels of 3 bytes over 1 << 20 rows make 12 GiB, well past the 4 GiB that 32-bit offsets
// reach. The refusal uses the same code as a failed write, so the missing file is what shows that
// no write was tried.
TEST(SaveRequest, APageTooLargeForClassicTiffIsRefused)
{
    SourceBitmap source(4096, 1, 24, PIXEL_BGR, 1);
    TempFile file;
    SaveRequest request;
    memset(&request, 0, sizeof request);
    CommentTable comments;
    memset(&comments, 0, sizeof comments);
    request.fileName = file.path.c_str();
    request.bitmap = &source.desc;
    request.bitsPerPixel = 24;
    request.formatCode = FMT_TIFF;
    request.beginRows = hugeBeginRows;
    request.getRow = hostSaveGetRow;
    request.endRows = hostSaveEndRows;
    request.comments = &comments;
    const HostSnapshot snapshot = takeHostSnapshot();
    EXPECT_EQ(fltSave(&request), FLT_WRITE_FAILED);
    EXPECT_TRUE(hostUnchangedSince(snapshot));
    EXPECT_FALSE(fileExists(file.path));
}

} // namespace

namespace
{

/* The request and bitmap as the caller sees them after a save: the stored
 * format code, the save flags the driver sets for the host's callbacks,
 * and a 16-bit grey bitmap's completed bit range. */
TEST(SaveRequest, WhatTheCallerSeesAfterwards)
{
    // Bits in flagsSet must all be present after the save and those in flagsClear all absent.
    // Flags in neither column are not checked.
    const struct {
        const char* name;
        int bits;
        int colorOrder;
        int code;
        uint32_t flagsSet;
        uint32_t flagsClear;
    } kCases[] = {
        {"grey16", 16, PIXEL_GRAY, FMT_TIFF_LZW, SAVE_GRAY16_ROWS, SAVE_SAMPLE_ROWS},
        {"rgb555", 16, PIXEL_BGR, FMT_TIFF, SAVE_SAMPLE_ROWS, SAVE_GRAY16_ROWS},
        {"bgr24", 24, PIXEL_BGR, FMT_TIFF_PACKBITS, SAVE_SOURCE_BGR, SAVE_SAMPLE_ROWS},
        {"cmyk", 24, PIXEL_RGB, FMT_TIFF_CMYK, SAVE_SAMPLE_ROWS, SAVE_SOURCE_BGR},
        {"ycbcr", 24, PIXEL_BGR, FMT_TIFF_LZW_YCC, SAVE_SAMPLE_ROWS | SAVE_SOURCE_BGR, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SourceBitmap source(6, 2, c.bits, c.colorOrder, 1);
        TempFile file;
        // Filled in by hand because saveBitmap keeps its request to itself and hands back only the
        // format code, while this test needs the flags too.
        SaveRequest request;
        memset(&request, 0, sizeof request);
        CommentTable comments;
        memset(&comments, 0, sizeof comments);
        request.fileName = file.path.c_str();
        request.bitmap = &source.desc;
        request.bitsPerPixel = c.bits;
        request.formatCode = c.code;
        request.beginRows = hostSaveBeginRows;
        request.getRow = hostSaveGetRow;
        request.endRows = hostSaveEndRows;
        request.comments = &comments;
        ASSERT_EQ(fltSave(&request), 1);
        // Comparing with the whole mask matters for the ycbcr case, which asks for two flags: a
        // plain non-zero test would pass with one.
        EXPECT_EQ(request.saveFlags & c.flagsSet, c.flagsSet);
        EXPECT_EQ(request.saveFlags & c.flagsClear, 0u);
        // The CMYK and YCbCr codes are expected back as the plain code with the same compression,
        // FMT_TIFF and FMT_TIFF_LZW. The others must come back unchanged.
        const int stored = c.code == FMT_TIFF_CMYK      ? FMT_TIFF
                           : c.code == FMT_TIFF_LZW_YCC ? FMT_TIFF_LZW
                                                        : c.code;
        EXPECT_EQ(request.formatCode, stored);
        // The fixture does not set this range itself, so 0 to 15 is the result of the save.
        if (c.colorOrder == PIXEL_GRAY) {
            EXPECT_EQ(source.desc.lowBit, 0);
            EXPECT_EQ(source.desc.highBit, 15);
        }
    }
}

} // namespace
