// Run-length rows: expansion into 1-bit bitmaps, mirroring and reversal.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "vxhost.h"

namespace {

// Checks the host's run-length row functions against a simple reference model. Rows start as
// vectors of runs, pack turns them into the byte form the host reads, and the results come back
// through unpack or storedRow. expand gives the expected pixels as text, so stored bitmaps and
// mirrored runs are compared in the same form. The fixture also requires live bitmap and block
// counts to return to their starting values after a test.
typedef std::vector<uint16_t> Runs;

// Packs rows into the run form: uint32 count then the uint16 runs.
std::vector<uint8_t> pack(const std::vector<Runs>& rows)
{
    std::vector<uint8_t> out;
    for (const Runs& r : rows) {
        uint32_t c = uint32_t(r.size());
        out.insert(out.end(), reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + 4);
        for (uint16_t v : r)
            out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 2);
    }
    return out;
}

std::vector<Runs> unpack(const uint8_t* p, int rows)
{
    std::vector<Runs> out;
    for (int i = 0; i < rows; ++i) {
        uint32_t c;
        memcpy(&c, p, 4);
        Runs r(c);
        // Rows are packed without padding, so a row with one run takes 6 bytes and the next count
        // may be unaligned; memcpy copes with that. An empty row skips the copy because its vector
        // may have no storage.
        if (c) memcpy(r.data(), p + 4, 2 * size_t(c));
        out.push_back(r);
        p += 4 + 2 * size_t(c);
    }
    return out;
}

// The row as '0' (white) and '1' (black) characters, from the reference
// meaning of runs: white first, alternating, cut at the width.
std::string expand(const Runs& r, int width)
{
    std::string s;
    // Even positions are white and odd ones black. For {10, 30, 5} at width 20 this gives 10
    // white, then min(30, 10) = 10 black, and the last run is never reached.
    for (size_t i = 0; i < r.size() && int(s.size()) < width; ++i)
        s.append(std::min<int>(r[i], width - int(s.size())), i % 2 ? '1' : '0');
    // Runs that end early leave the rest of the row white: {4, 4} at width 20 gains 12 white
    // pixels.
    s.resize(width, '0');
    return s;
}

std::string storedRow(BitmapDesc* d, int row)
{
    std::vector<uint8_t> bytes(d->bytesPerLine);
    EXPECT_EQ(hostGetBitmapRow(d, bytes.data(), row, d->bytesPerLine), d->bytesPerLine);
    std::string s;
    // The leftmost pixel is the highest bit of its byte, so x = 9 is read from byte 1 after a
    // shift of 6.
    for (int x = 0; x < d->width; ++x) s += (bytes[x / 8] >> (7 - x % 8)) & 1 ? '1' : '0';
    return s;
}

class HostRunRows : public ::testing::Test {
protected:
    void SetUp() override { hostGetStats(&before_); }
    void TearDown() override
    {
        HostStats after;
        hostGetStats(&after);
        EXPECT_EQ(after.liveBitmaps, before_.liveBitmaps);
        EXPECT_EQ(after.liveBlocks, before_.liveBlocks);
    }
    HostStats before_;
};

struct RunCase { const char* name; Runs runs; };
// Shared by the expansion and mirror tests. Rows that do not total 20 pixels are there for
// expansion only; the mirror test skips them.
const RunCase kRows[] = {
    {"all white", {20}},
    {"empty row", {}},
    {"starts black", {0, 5, 15}},
    {"ends black", {3, 17}},
    {"alternating", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"byte aligned", {8, 8, 4}},
    {"zero runs inside", {2, 0, 3, 5, 0, 10}},
    {"overruns the width", {10, 30, 5}},
    {"black overruns", {0, 25}},
    {"short of the width", {4, 4}},
};

TEST_F(HostRunRows, PutRunRowsExpandsEveryRowAndClampsOverruns)
{
    const int width = 20;
    std::vector<Runs> rows;
    for (const RunCase& c : kRows) rows.push_back(c.runs);
    std::vector<uint8_t> area = pack(rows);
    BitmapDesc d;
    // Two rows more than the data: writing starts at row 1, which catches a start row that is
    // ignored.
    hostInitBitmap(&d, width, int(rows.size()) + 2, 1);
    ASSERT_EQ(hostAllocBitmap(&d, 1), 1);
    // With the bitmap black beforehand, a white pixel the host fails to write shows up as a wrong
    // '1'.
    memset(hostBitmapBits(&d), 0xFF, size_t(d.bytesPerLine) * d.height);   // every row is rewritten
    std::vector<uint8_t> work(d.bytesPerLine);
    EXPECT_EQ(hostPutRunRows(&d, work.data(), area.data(), 1, int(rows.size())), int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(storedRow(&d, int(i) + 1), expand(rows[i], width)) << kRows[i].name;
    hostFreeBitmap(&d);
}

TEST_F(HostRunRows, PutRunRowsStopsAtTheLastRowAndRefusesBadTargets)
{
    std::vector<uint8_t> area = pack({{2, 3, 5}, {10}, {0, 10}});
    BitmapDesc d;
    hostInitBitmap(&d, 10, 2, 1);
    ASSERT_EQ(hostAllocBitmap(&d, 1), 1);
    // The bitmap has two rows and writing starts at row 1, so one of the three packed rows is
    // stored and the return value is 1, not 3.
    EXPECT_EQ(hostPutRunRows(&d, nullptr, area.data(), 1, 3), 1);   // only row 1 fits
    EXPECT_EQ(storedRow(&d, 1), "0011100000");
    EXPECT_EQ(hostPutRunRows(&d, nullptr, area.data(), 2, 1), 0);
    EXPECT_EQ(hostPutRunRows(&d, nullptr, area.data(), -1, 1), 0);
    EXPECT_EQ(hostPutRunRows(&d, nullptr, area.data(), 0, 0), 0);
    EXPECT_EQ(hostPutRunRows(&d, nullptr, nullptr, 0, 1), 0);
    hostFreeBitmap(&d);

    BitmapDesc grey;
    hostInitBitmap(&grey, 10, 2, 8);
    ASSERT_EQ(hostAllocBitmap(&grey, 1), 1);
    EXPECT_EQ(hostPutRunRows(&grey, nullptr, area.data(), 0, 1), 0);   // runs are for 1-bit rows
    hostFreeBitmap(&grey);

    // The buffer holds only 4 bytes after the count, so the count must be refused before any runs
    // are read on its word.
    std::vector<uint8_t> absurd(8, 0xFF);                               // count 0xFFFFFFFF
    hostInitBitmap(&d, 10, 2, 1);
    ASSERT_EQ(hostAllocBitmap(&d, 1), 1);
    EXPECT_EQ(hostPutRunRows(&d, nullptr, absurd.data(), 0, 1), 0);
    hostFreeBitmap(&d);
}

TEST_F(HostRunRows, MirroredRowsExpandToTheMirroredPixels)
{
    const int width = 20;
    for (const RunCase& c : kRows) {
        int sum = 0;
        for (uint16_t v : c.runs) sum += v;
        if (sum != width) continue;                  // mirroring needs rows that fill the width
        std::vector<uint8_t> area = pack({c.runs});
        // Mirroring one row can add at most one 16-bit run, hence the 2 spare bytes.
        std::vector<uint8_t> out(area.size() + 2, 0xCD);
        ASSERT_EQ(hostMirrorRunRows(area.data(), out.data(), 1), 1) << c.name;
        Runs mirrored = unpack(out.data(), 1)[0];
        std::string want = expand(c.runs, width);
        want.assign(want.rbegin(), want.rend());
        EXPECT_EQ(expand(mirrored, width), want) << c.name;
        // An even number of runs ends in black. Reversed, black would come first, so a zero white
        // run must lead: {3, 17} becomes {0, 17, 3}.
        bool endsBlack = !c.runs.empty() && c.runs.size() % 2 == 0;
        EXPECT_EQ(mirrored.size(), c.runs.size() + (endsBlack ? 1 : 0)) << c.name;
        if (endsBlack) {
            EXPECT_EQ(mirrored[0], 0) << c.name;   // the added leading white run
        }
    }
}

TEST_F(HostRunRows, MirrorKeepsRowsInOrderAndUsesAtMostTwoMoreBytesPerRow)
{
    std::vector<Runs> rows = {{0, 4, 6}, {5, 5}, {10}, {}};
    std::vector<uint8_t> area = pack(rows);
    std::vector<uint8_t> out(area.size() + 2 * rows.size() + 4, 0xCD);
    ASSERT_EQ(hostMirrorRunRows(area.data(), out.data(), int(rows.size())), 1);
    std::vector<Runs> got = unpack(out.data(), int(rows.size()));
    // A leading zero run is not dropped but ends up last, as {6, 4, 0} shows. Only {5, 5} ends
    // black and gains a run.
    std::vector<Runs> want = {{6, 4, 0}, {0, 5, 5}, {10}, {}};
    EXPECT_EQ(got, want);
    size_t used = pack(got).size();
    // Here the input takes 28 bytes and the result 30, within the allowance of 28 + 2 * 4 = 36.
    // The buffer has 40, so the untouched 0xCD bytes reveal a write past the end.
    EXPECT_LE(used, area.size() + 2 * rows.size());
    for (size_t i = used; i < out.size(); ++i) EXPECT_EQ(out[i], 0xCD) << "wrote past the rows at " << i;
}

TEST_F(HostRunRows, ReverseRowsPutsTheLastRowFirst)
{
    std::vector<Runs> rows = {{1, 2, 3}, {6}, {0, 6}, {}, {2, 2, 2}};
    std::vector<uint8_t> area = pack(rows);
    // Reversal moves whole rows and leaves their runs as they are, so the output needs exactly the
    // input's size.
    std::vector<uint8_t> out(area.size(), 0);
    ASSERT_EQ(hostReverseRunRows(area.data(), out.data(), int(rows.size())), 1);
    std::vector<Runs> want(rows.rbegin(), rows.rend());
    EXPECT_EQ(unpack(out.data(), int(rows.size())), want);
}

TEST_F(HostRunRows, RowTransformsRefuseBadArguments)
{
    std::vector<uint8_t> area = pack({{3}});
    std::vector<uint8_t> out(16);
    EXPECT_EQ(hostReverseRunRows(nullptr, out.data(), 1), 0);
    EXPECT_EQ(hostReverseRunRows(area.data(), nullptr, 1), 0);
    EXPECT_EQ(hostReverseRunRows(area.data(), out.data(), 0), 0);
    EXPECT_EQ(hostMirrorRunRows(area.data(), out.data(), -1), 0);
    EXPECT_EQ(hostMirrorRunRows(nullptr, out.data(), 1), 0);
    std::vector<uint8_t> absurd(8, 0xFF);
    EXPECT_EQ(hostReverseRunRows(absurd.data(), out.data(), 1), 0);
    EXPECT_EQ(hostMirrorRunRows(absurd.data(), out.data(), 1), 0);
}

}  // namespace
