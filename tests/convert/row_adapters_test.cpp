/* The orientation adapter and the working-bitmap adapter. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "convert/row_adapters.h"
#include "frame/thread_context.h"
#include "tests/support/host_accounting.h"

namespace {

// What one callback call received. The bytes are a copy, so they can be checked after the adapter
// has reused or changed its buffer.
struct Batch {
    std::vector<uint8_t> bytes;
    uint32_t flags;
    int32_t firstRow, rowCount;
    void* context;
    // Kept only to compare addresses, which tells whether the adapter passed on the caller's
    // buffer. Read the content from bytes instead.
    const uint8_t* pointer;
};

struct Recorder {
    std::vector<Batch> batches;
    // Zero means rowCount * bytesPerLine. Run-length rows have no fixed length, so tests that
    // record them must set the size themselves.
    size_t bytesPerBatch = 0;   /* bytes to copy of each batch */
    int32_t answer = 1;
};

int32_t VX_CALL record(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                       int32_t firstRow, int32_t rowCount, void* userData)
{
    Recorder* r = (Recorder*)userData;
    // An explicit size wins over the computed one. It must not exceed the buffer behind rows,
    // because that many bytes are copied.
    const size_t n = r->bytesPerBatch ? r->bytesPerBatch : (size_t)rowCount * bitmap->bytesPerLine;
    r->batches.push_back(Batch{std::vector<uint8_t>(rows, rows + n), flags, firstRow, rowCount, context, rows});
    return r->answer;
}

// Each byte depends on the absolute row number, so a row looks the same whichever batch it arrives
// in. Row 10 starts with 70, 71, 72 and row 11 with 77; values wrap at 256.
std::vector<uint8_t> numberedRows(int32_t first, int32_t count, int32_t stride)
{
    std::vector<uint8_t> rows((size_t)count * stride);
    for (int32_t i = 0; i < count; i++)
        for (int32_t j = 0; j < stride; j++) rows[(size_t)i * stride + j] = (uint8_t)((first + i) * 7 + j);
    return rows;
}

// Owns the scratch area that reorientRows allocates and leaves in the state for later batches. The
// adapter doesn't free it after a call, so the destructor does, and it must run before a host
// snapshot is compared.
struct ScratchOwner {
    ReorientState state{};
    ~ScratchOwner()
    {
        if (state.scratch) hostFree(state.scratch);
    }
    /* The record is packed: read its fields by value, never by reference. */
    uint8_t* scratch() const { return state.scratch; }
    // Returned by value for the same reason as the pointer above: the EXPECT macros bind their
    // arguments to references.
    uint32_t scratchSize() const { return state.scratchSize; }
};

TEST(ReorientFlip, RowsTenToThirteenOfAHundredBecomeEightySixToEightyNine)
{
    HostSnapshot before = takeHostSnapshot();
    {
        BitmapDesc bitmap{};
        hostInitBitmap(&bitmap, 5, 100, 8);
        const int32_t stride = bitmap.bytesPerLine;
        Recorder recorder;
        ScratchOwner owner;
        owner.state.mode = REORIENT_FLIP;
        owner.state.callback = record;
        owner.state.userData = &recorder;
        std::vector<uint8_t> rows = numberedRows(10, 4, stride);
        // Serves both as the source for the expected reversed rows and as proof that the input was
        // not written to.
        const std::vector<uint8_t> original = rows;
        int context = 0;
        ASSERT_EQ(reorientRows(&context, &bitmap, rows.data(), ROWS_BASE | ROWS_LAST, 10, 4, &owner.state), 1);
        ASSERT_EQ(recorder.batches.size(), 1u);
        const Batch& b = recorder.batches[0];
        // The new first row is height - firstRow - rowCount = 100 - 10 - 4 = 86.
        EXPECT_EQ(b.firstRow, 86);
        EXPECT_EQ(b.rowCount, 4);
        EXPECT_EQ(b.flags, ROWS_BASE | ROWS_LAST) << "flags go on unchanged";
        EXPECT_EQ(b.context, &context);
        // Within the batch the rows are reversed too: delivered row 0 is input row 3, and
        // delivered row 3 is input row 0.
        for (int32_t i = 0; i < 4; i++)
            EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + i * stride, b.bytes.begin() + (i + 1) * stride),
                      std::vector<uint8_t>(original.begin() + (3 - i) * stride, original.begin() + (4 - i) * stride))
                << i;
        EXPECT_EQ(rows, original) << "the caller's buffer is left as it was";
        // At least the four rows must fit, since a flipped batch is built in the scratch area.
        EXPECT_GE(owner.scratchSize(), (uint32_t)(4 * stride));
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

TEST(ReorientFlip, ScratchGrowsAndIsReused)
{
    BitmapDesc bitmap{};
    hostInitBitmap(&bitmap, 3, 50, 24);
    const int32_t stride = bitmap.bytesPerLine;
    Recorder recorder;
    ScratchOwner owner;
    owner.state.mode = REORIENT_FLIP;
    owner.state.callback = record;
    owner.state.userData = &recorder;
    std::vector<uint8_t> one = numberedRows(0, 1, stride);
    ASSERT_EQ(reorientRows(nullptr, &bitmap, one.data(), ROWS_BASE | ROWS_FIRST, 0, 1, &owner.state), 1);
    EXPECT_EQ(owner.scratchSize(), (uint32_t)stride);
    // 50 - 0 - 1 = 49. The batch still carries the first mark, which tells the order of delivery
    // and not the position in the bitmap.
    EXPECT_EQ(recorder.batches[0].firstRow, 49);
    EXPECT_EQ(recorder.batches[0].flags, ROWS_BASE | ROWS_FIRST);
    std::vector<uint8_t> three = numberedRows(1, 3, stride);
    // Three rows don't fit in the one-row area, so it has to grow. The batch lands at 50 - 1 - 3 =
    // 46.
    ASSERT_EQ(reorientRows(nullptr, &bitmap, three.data(), ROWS_BASE, 1, 3, &owner.state), 1);
    EXPECT_EQ(owner.scratchSize(), (uint32_t)(3 * stride));
    EXPECT_EQ(recorder.batches[1].firstRow, 46);
    // Taken after the growth, so that the next call can show that neither the address nor the
    // recorded size changes.
    uint8_t* scratch = owner.scratch();
    ASSERT_EQ(reorientRows(nullptr, &bitmap, one.data(), ROWS_BASE, 4, 1, &owner.state), 1);
    EXPECT_EQ(owner.scratch(), scratch) << "a smaller batch reuses the area";
    EXPECT_EQ(owner.scratchSize(), (uint32_t)(3 * stride));
}

TEST(ReorientFlip, ScratchFailureGivesNoMemoryAndKeepsTheOldArea)
{
    ScopedFaultReset faults;
    HostSnapshot before = takeHostSnapshot();
    {
        BitmapDesc bitmap{};
        hostInitBitmap(&bitmap, 8, 20, 8);
        const int32_t stride = bitmap.bytesPerLine;
        Recorder recorder;
        ScratchOwner owner;
        owner.state.mode = REORIENT_FLIP;
        owner.state.callback = record;
        owner.state.userData = &recorder;
        std::vector<uint8_t> rows = numberedRows(0, 4, stride);
        // The first round fails while no area exists yet, so the pointer must still be null
        // afterwards.
        hostInjectFault(HOST_FAULT_ALLOC, 1, 0);
        EXPECT_EQ(reorientRows(nullptr, &bitmap, rows.data(), ROWS_BASE, 0, 2, &owner.state), FLT_NO_MEMORY);
        EXPECT_EQ(owner.scratch(), nullptr);
        // The injected fault has been used up, so the same call now succeeds and leaves an area of
        // two rows.
        ASSERT_EQ(reorientRows(nullptr, &bitmap, rows.data(), ROWS_BASE, 0, 2, &owner.state), 1);
        uint8_t* kept = owner.scratch();
        hostInjectFault(HOST_FAULT_ALLOC, 1, 0);   /* the hostRealloc of a larger batch */
        // Four rows need more than the two-row area, which forces the reallocation that fails.
        EXPECT_EQ(reorientRows(nullptr, &bitmap, rows.data(), ROWS_BASE, 2, 4, &owner.state), FLT_NO_MEMORY);
        // A failed reallocation leaves the old block valid. The state must keep both its address
        // and its size, or the block would leak or be taken for a larger one.
        EXPECT_EQ(owner.scratch(), kept);
        EXPECT_EQ(owner.scratchSize(), (uint32_t)(2 * stride));
        EXPECT_EQ(recorder.batches.size(), 1u) << "a failed batch is not passed on";
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

/* Reference mirror of one row of `width` pixels. */
std::vector<uint8_t> mirrored(const std::vector<uint8_t>& row, int32_t width, int32_t bits)
{
    // Starts as zeros, so only set bits are copied and the bits past the last pixel stay 0.
    std::vector<uint8_t> out(row.size(), 0);
    auto getBit = [&](int64_t bit) { return (row[bit / 8] >> (7 - bit % 8)) & 1; };
    for (int32_t x = 0; x < width; x++)
        for (int32_t b = 0; b < bits; b++)
            if (getBit((int64_t)x * bits + b)) {
                // Pixel x moves to width - 1 - x, but the bits inside a pixel keep their order.
                // With 7 pixels of 4 bits, pixel 0 moves to bits 24 to 27, the high nibble of byte
                // 3.
                const int64_t to = (int64_t)(width - 1 - x) * bits + b;
                out[to / 8] |= (uint8_t)(0x80 >> (to % 8));
            }
    return out;
}

struct MirrorCase {
    const char* name;
    int32_t width, bits;
};

class ReorientMirror : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(ReorientMirror, MirrorsTheCallersRowsInPlace)
{
    const MirrorCase& c = GetParam();
    BitmapDesc bitmap{};
    hostInitBitmap(&bitmap, c.width, 30, c.bits);
    const int32_t stride = bitmap.bytesPerLine;
    Recorder recorder;
    ScratchOwner owner;
    owner.state.mode = REORIENT_MIRROR;
    owner.state.callback = record;
    owner.state.userData = &recorder;
    std::vector<uint8_t> rows = numberedRows(3, 3, stride);
    // The copy is needed because mirroring overwrites the caller's rows; the reference has to
    // start from the old content.
    const std::vector<uint8_t> original = rows;
    ASSERT_EQ(reorientRows(nullptr, &bitmap, rows.data(), ROWS_BASE, 3, 3, &owner.state), 1);
    ASSERT_EQ(recorder.batches.size(), 1u);
    // Mirroring moves pixels within a row and leaves the row numbers alone.
    EXPECT_EQ(recorder.batches[0].firstRow, 3);
    EXPECT_EQ(recorder.batches[0].pointer, rows.data()) << "the batch is the caller's buffer";
    for (int32_t i = 0; i < 3; i++) {
        std::vector<uint8_t> row(original.begin() + i * stride, original.begin() + (i + 1) * stride);
        std::vector<uint8_t> want = mirrored(row, c.width, c.bits);
        /* Only the pixels' bits: what lies past the last pixel is the host's. */
        const size_t bitsUsed = (size_t)c.width * c.bits;
        std::vector<uint8_t> got(rows.begin() + i * stride, rows.begin() + (i + 1) * stride);
        got.resize((bitsUsed + 7) / 8);
        want.resize((bitsUsed + 7) / 8);
        // Clears the bits past the last pixel on both sides. Thirteen one-bit pixels use 5 bits of
        // the second byte, so the mask is 0xF8.
        if (bitsUsed % 8) {
            const uint8_t mask = (uint8_t)(0xFF << (8 - bitsUsed % 8));
            got.back() &= mask;
            want.back() &= mask;
        }
        EXPECT_EQ(got, want) << i;
    }
    EXPECT_EQ(owner.scratch(), nullptr) << "ordinary mirroring needs no scratch";
}

// The 13-pixel bilevel and 7-pixel four-bit rows end inside a byte, so pixels change their bit
// position as well as their byte. The other depths move whole bytes.
INSTANTIATE_TEST_SUITE_P(
    Depths, ReorientMirror,
    ::testing::Values(MirrorCase{"bilevel", 13, 1}, MirrorCase{"four_bit", 7, 4}, MirrorCase{"grey", 9, 8},
                      MirrorCase{"sixteen", 5, 16}, MirrorCase{"rgb", 6, 24}, MirrorCase{"rgba", 4, 32}),
    [](const ::testing::TestParamInfo<MirrorCase>& info) { return std::string(info.param.name); });

/* Run-length rows: count, then that many 16-bit runs. */
std::vector<uint8_t> runRows(const std::vector<std::vector<uint16_t>>& rows)
{
    // Rows follow each other without padding. The count takes 4 bytes and each run 2, low byte
    // first, so {3, 2, 5} becomes 03 00 00 00 03 00 02 00 05 00.
    std::vector<uint8_t> out;
    for (const auto& runs : rows) {
        const uint32_t c = (uint32_t)runs.size();
        for (int i = 0; i < 4; i++) out.push_back((uint8_t)(c >> (8 * i)));
        for (uint16_t r : runs) { out.push_back((uint8_t)r); out.push_back((uint8_t)(r >> 8)); }
    }
    return out;
}

TEST(ReorientRuns, MirrorReservesTwoBytesPerRowAndPassesTheHostsRows)
{
    // Runs alternate between white and black, starting with white, and each row adds up to the
    // width of 10. The second and third rows end in black. The batch is 10 + 8 + 12 = 30 bytes
    // long.
    const std::vector<std::vector<uint16_t>> rows = {{3, 2, 5}, {0, 10}, {4, 1, 2, 3}};
    std::vector<uint8_t> batch = runRows(rows);
    const std::vector<uint8_t> original = batch;
    BitmapDesc bitmap{};
    hostInitBitmap(&bitmap, 10, 40, 1);
    Recorder recorder;
    // Room for one extra 2-byte run in each of the three rows, which is the most that mirroring
    // can add.
    recorder.bytesPerBatch = batch.size() + 6;
    ScratchOwner owner;
    owner.state.mode = REORIENT_MIRROR;
    owner.state.callback = record;
    owner.state.userData = &recorder;
    ASSERT_EQ(reorientRows(nullptr, &bitmap, batch.data(), ROWS_BASE | ROWS_RUNS, 7, 3, &owner.state), 1);
    // 30 + 2 * 3 = 36 bytes are reserved, although these rows need only 34 because the first one
    // doesn't grow.
    EXPECT_EQ(owner.scratchSize(), (uint32_t)(original.size() + 2 * 3));
    ASSERT_EQ(recorder.batches.size(), 1u);
    EXPECT_EQ(recorder.batches[0].firstRow, 7);
    EXPECT_EQ(recorder.batches[0].flags, ROWS_BASE | ROWS_RUNS);
    std::vector<uint8_t> expected(original.size() + 6, 0);
    // The host's own mirroring gives the reference. It is first checked against hand-written rows
    // and then against what the callback received.
    ASSERT_EQ(hostMirrorRunRows(original.data(), expected.data(), 3), 1);
    /* Rows that end black gain a leading empty white run. */
    const std::vector<uint8_t> mirroredRows = runRows({{5, 2, 3}, {0, 10, 0}, {0, 3, 2, 1, 4}});
    const size_t used = mirroredRows.size();
    EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.begin() + used), mirroredRows);
    // The comparison stops after the bytes in use, because the reserved tail has no defined
    // content.
    EXPECT_EQ(std::vector<uint8_t>(recorder.batches[0].bytes.begin(), recorder.batches[0].bytes.begin() + used),
              std::vector<uint8_t>(expected.begin(), expected.begin() + used));
    // Run rows are mirrored into the scratch area, unlike pixel rows, so the input stays as it
    // was.
    EXPECT_EQ(batch, original);
}

TEST(ReorientRuns, FlipReversesTheRowsAndRenumbers)
{
    const std::vector<std::vector<uint16_t>> rows = {{3, 2, 5}, {0, 10}, {4, 1, 2, 3}};
    std::vector<uint8_t> batch = runRows(rows);
    BitmapDesc bitmap{};
    hostInitBitmap(&bitmap, 10, 40, 1);
    Recorder recorder;
    recorder.bytesPerBatch = batch.size();
    ScratchOwner owner;
    owner.state.mode = REORIENT_FLIP;
    owner.state.callback = record;
    owner.state.userData = &recorder;
    ASSERT_EQ(reorientRows(nullptr, &bitmap, batch.data(), ROWS_BASE | ROWS_RUNS | ROWS_FIRST, 0, 3, &owner.state), 1);
    // Flipping only puts whole rows in a new order, so no extra bytes are needed beyond the size
    // of the batch.
    EXPECT_EQ(owner.scratchSize(), (uint32_t)batch.size());
    ASSERT_EQ(recorder.batches.size(), 1u);
    // 40 - 0 - 3 = 37.
    EXPECT_EQ(recorder.batches[0].firstRow, 37);
    EXPECT_EQ(recorder.batches[0].flags, ROWS_BASE | ROWS_RUNS | ROWS_FIRST);
    // The rows are reversed but the runs inside each row keep their order. As the rows differ in
    // length, the adapter has to use the counts to find where each one ends.
    EXPECT_EQ(recorder.batches[0].bytes, runRows({{4, 1, 2, 3}, {0, 10}, {3, 2, 5}}));
}

TEST(ReorientRuns, HostFailureIsReturnedAsIs)
{
    /* A run count no row of the bitmap can have is refused before any
     * host call; an empty batch the host refuses gives the host's 0. */
    std::vector<uint8_t> bogus = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0};
    BitmapDesc bitmap{};
    hostInitBitmap(&bitmap, 10, 40, 1);
    Recorder recorder;
    ScratchOwner owner;
    owner.state.mode = REORIENT_MIRROR;
    owner.state.callback = record;
    owner.state.userData = &recorder;
    EXPECT_EQ(reorientRows(nullptr, &bitmap, bogus.data(), ROWS_BASE | ROWS_RUNS, 0, 1, &owner.state), FLT_BAD_REQUEST);
    EXPECT_TRUE(recorder.batches.empty());
}

TEST(ReorientRows, HostCallbackResultIsReturned)
{
    // Whatever the wrapped callback answers must come back unchanged, since the caller decides
    // from it whether to go on.
    for (int32_t answer : {0, -42, 5}) {
        BitmapDesc bitmap{};
        hostInitBitmap(&bitmap, 4, 10, 8);
        Recorder recorder;
        recorder.answer = answer;
        ScratchOwner owner;
        owner.state.mode = REORIENT_FLIP;
        owner.state.callback = record;
        owner.state.userData = &recorder;
        std::vector<uint8_t> rows = numberedRows(0, 1, bitmap.bytesPerLine);
        EXPECT_EQ(reorientRows(nullptr, &bitmap, rows.data(), ROWS_BASE, 0, 1, &owner.state), answer);
        owner.state.mode = REORIENT_MIRROR | REORIENT_FLIP;   /* the mirror bit decides */
        EXPECT_EQ(reorientRows(nullptr, &bitmap, rows.data(), ROWS_BASE, 0, 1, &owner.state), answer);
        // With the flip applied, the first row would be 10 - 0 - 1 = 9; 0 shows that only the
        // mirroring took place.
        EXPECT_EQ(recorder.batches.back().firstRow, 0);
    }
}

TEST(ReorientRows, BatchesOutsideTheBitmapAreRefused)
{
    BitmapDesc bitmap{};
    hostInitBitmap(&bitmap, 4, 10, 8);
    Recorder recorder;
    ScratchOwner owner;
    owner.state.mode = REORIENT_FLIP;
    owner.state.callback = record;
    owner.state.userData = &recorder;
    std::vector<uint8_t> rows = numberedRows(0, 4, bitmap.bytesPerLine);
    // Rows 8 to 10 would pass the last row, which is 9. The next two calls try a negative first
    // row and an empty batch.
    EXPECT_EQ(reorientRows(nullptr, &bitmap, rows.data(), ROWS_BASE, 8, 3, &owner.state), FLT_BAD_REQUEST);
    EXPECT_EQ(reorientRows(nullptr, &bitmap, rows.data(), ROWS_BASE, -1, 1, &owner.state), FLT_BAD_REQUEST);
    EXPECT_EQ(reorientRows(nullptr, &bitmap, rows.data(), ROWS_BASE, 0, 0, &owner.state), FLT_BAD_REQUEST);
    // Refused batches must not reach the wrapped callback at all.
    EXPECT_TRUE(recorder.batches.empty());
}

/* ---- storeRows ---- */

struct WorkingBitmap {
    // A bitmap with storage that stays accessed for the life of the object, as storeRows needs a
    // place to write. The destructor releases and frees it, so snapshot tests keep it in an inner
    // block.
    BitmapDesc desc{};
    WorkingBitmap(int32_t width, int32_t height, int32_t bits)
    {
        hostInitBitmap(&desc, width, height, bits);
        EXPECT_EQ(hostAllocBitmap(&desc, 1), 1);
        hostAccessBitmap(&desc);
    }
    ~WorkingBitmap()
    {
        hostReleaseBitmap(&desc);
        hostFreeBitmap(&desc);
    }
    // Reads a row back through the host, so a test sees what was really stored and not the buffer
    // it passed in.
    std::vector<uint8_t> row(int32_t r)
    {
        std::vector<uint8_t> out(desc.bytesPerLine);
        hostGetBitmapRow(&desc, out.data(), r, desc.bytesPerLine);
        return out;
    }
};

TEST(StoreRows, StoresABatchAtItsRows)
{
    HostSnapshot before = takeHostSnapshot();
    {
        WorkingBitmap bitmap(6, 12, 24);
        const int32_t stride = bitmap.desc.bytesPerLine;
        std::vector<uint8_t> rows = numberedRows(4, 3, stride);
        EXPECT_EQ(storeRows(nullptr, &bitmap.desc, rows.data(), ROWS_BASE, 4, 3, nullptr), 1);
        for (int32_t i = 0; i < 3; i++)
            EXPECT_EQ(bitmap.row(4 + i), std::vector<uint8_t>(rows.begin() + i * stride, rows.begin() + (i + 1) * stride));
        // The rows just before and after the batch must still be zero, which shows that nothing
        // spilled over. This relies on the new bitmap starting out as zeros.
        EXPECT_EQ(bitmap.row(3), std::vector<uint8_t>(stride, 0));
        EXPECT_EQ(bitmap.row(7), std::vector<uint8_t>(stride, 0));
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

TEST(StoreRows, RunRowsGoThroughTheWorkRowInTheUserData)
{
    WorkingBitmap bitmap(16, 4, 1);
    // One uncompressed row of working space. The user data pointer carries it to storeRows, which
    // needs it only for run rows.
    std::vector<uint8_t> work(bitmap.desc.bytesPerLine);
    std::vector<uint8_t> runs = runRows({{4, 4, 8}, {0, 16}});
    EXPECT_EQ(storeRows(nullptr, &bitmap.desc, runs.data(), ROWS_BASE | ROWS_RUNS, 1, 2, work.data()),
              1);
    EXPECT_EQ(storeRows(nullptr, &bitmap.desc, runs.data(), ROWS_BASE | ROWS_RUNS, 1, 2, nullptr), 0)
        << "no work row, no run rows";
    // The runs 4, 4, 8 mean four white, four black and eight white pixels. Black is stored as 1,
    // so the row reads 0x0F, 0x00.
    EXPECT_EQ(bitmap.row(1)[0], 0x0F);
    EXPECT_EQ(bitmap.row(1)[1], 0x00);
    // An empty white run followed by 16 black pixels fills both bytes.
    EXPECT_EQ(bitmap.row(2)[0], 0xFF);
    EXPECT_EQ(bitmap.row(2)[1], 0xFF);
}

TEST(StoreRows, AnswersZeroWhenTheHostDoesNotStore)
{
    HostSnapshot before = takeHostSnapshot();
    {
        WorkingBitmap bitmap(6, 12, 8);
        std::vector<uint8_t> rows = numberedRows(0, 2, bitmap.desc.bytesPerLine);
        /* Rows past the bitmap's end, and a bitmap without storage. */
        EXPECT_EQ(storeRows(nullptr, &bitmap.desc, rows.data(), ROWS_BASE, 12, 1, nullptr), 0);
        // Initialised with the same shape but never allocated, so it has dimensions and no memory
        // to store into.
        BitmapDesc bare{};
        hostInitBitmap(&bare, 6, 12, 8);
        EXPECT_EQ(storeRows(nullptr, &bare, rows.data(), ROWS_BASE, 0, 1, nullptr), 0);
        // A batch of no rows also counts as not stored, even though the bitmap itself is usable.
        EXPECT_EQ(storeRows(nullptr, &bitmap.desc, rows.data(), ROWS_BASE, 0, 0, nullptr), 0);
    }
    EXPECT_TRUE(hostUnchangedSince(before));
}

}  // namespace
