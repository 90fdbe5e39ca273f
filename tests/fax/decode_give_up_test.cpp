/* A damaged page that never resynchronises stops a bounded number of rows
 * past the damage, whatever height it declares (its last batch flagged
 * ROWS_LAST, the damage returned); a page whose later data decodes again
 * delivers every row. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fax/fax_test_support.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace {

const int kWidth = 64;
const int kTallPage = 100000;
/* Rows the codec may deliver past the damage, with a batch or a tile row
 * of slack. */
const int kMostRowsPastDamage = 4096 + 512;

/* Bytes that are no fax code of any scheme (long runs of 0 bits, that
 * neither table starts with and that are no EOL either). */
std::vector<uint8_t> garbage()
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 64; i++) bytes.push_back(i % 3 ? 0x00 : 0x01);
    return bytes;
}

/* Group 4 rows that repeat an all-white reference row: one V0 bit each. */
std::vector<uint8_t> whiteRowsG4(int rows)
{
    return std::vector<uint8_t>((size_t)(rows + 7) / 8 + 1, 0xFF);
}

struct GiveUpCase {
    const char* name;
    int32_t scheme;
    int height;
    int rowsPerStrip;      /* 0: one strip */
    int tileWidth;         /* 0: stripped */
    std::vector<std::vector<uint8_t>> units;
    int32_t result;
    bool everyRow;         /* the page resynchronises: all rows delivered */
};

std::vector<GiveUpCase> giveUpCases()
{
    std::vector<GiveUpCase> cases;
    cases.push_back({"g4_garbage_one_strip", FAX_G4, kTallPage, 0, 0, {garbage()},
                     FLT_INVALID_FILE, false});
    cases.push_back({"g3_1d_garbage_one_strip", FAX_G3_1D, kTallPage, 0, 0, {garbage()},
                     FLT_INVALID_FILE, false});
    cases.push_back({"g3_2d_garbage_one_strip", FAX_G3_2D, kTallPage, 0, 0, {garbage()},
                     FLT_INVALID_FILE, false});
    /* Every strip empty: no row of the page is ever decoded. */
    cases.push_back({"g4_every_strip_empty", FAX_G4, kTallPage, 1000, 0,
                     std::vector<std::vector<uint8_t>>(100), FLT_READ_FAILED, false});
    /* Tiles of 64 x 512, all garbage: counted whole tile rows. */
    cases.push_back({"g4_garbage_tiles", FAX_G4, kTallPage, 512, kWidth,
                     std::vector<std::vector<uint8_t>>(kTallPage / 512 + 1, garbage()),
                     FLT_INVALID_FILE, false});
    /* A strip of 3000 rows cut short after a few, then strips that decode:
     * the page goes on. */
    std::vector<std::vector<uint8_t>> recovering = {whiteRowsG4(16)};
    for (int i = 0; i < 3; i++) recovering.push_back(whiteRowsG4(3000));
    cases.push_back({"g4_resynchronises_at_the_next_strip", FAX_G4, 12000, 3000, 0, recovering,
                     FLT_READ_FAILED, true});
    return cases;
}

class FaxGiveUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(FaxGiveUp, StopsSoonPastDamageUnlessItResynchronises)
{
    const GiveUpCase& c = GetParam();
    TempFile file(".fax");
    std::vector<uint8_t> bytes(8, 0xAA);
    FaxCall call;
    for (const std::vector<uint8_t>& unit : c.units) {
        call.offsets.push_back((int32_t)bytes.size());
        call.byteCounts.push_back((int32_t)unit.size());
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    file.write(bytes);
    call.scheme = c.scheme;
    call.width = kWidth;
    call.height = c.height;
    call.rowsPerStrip = c.rowsPerStrip > 0 ? c.rowsPerStrip : c.height;
    call.tileWidth = c.tileWidth;

    HostSnapshot before = takeHostSnapshot();
    FaxRun run = runFaxDecode(file.path, call);
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.contract, "");
    EXPECT_EQ(run.lastBatches, 1);
    if (c.everyRow) {
        EXPECT_EQ(run.endedAt, c.height);
    } else {
        EXPECT_GT(run.endedAt, 0);
        EXPECT_LE(run.endedAt, kMostRowsPastDamage);
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, FaxGiveUp, ::testing::ValuesIn(giveUpCases()),
                         [](const ::testing::TestParamInfo<GiveUpCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
