/* The PNG compressor: rows cut into blocks deflated on several threads must
 * come back, through zlib's own inflate (which checks the header and the
 * adler32) and PNG unfiltering written here, as the rows given. */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/parallel_deflate.h"

namespace {

/* Photo-like rows: smooth ramps with a little noise, so every filter has
 * something to predict and something it cannot. */
std::vector<uint8_t> makeRows(size_t rowBytes, int32_t height, uint32_t seed) {
    // Deterministic test data: the same seed gives the same bytes on every run, so a failure can
    // be repeated.
    std::vector<uint8_t> rows(rowBytes * (size_t)height);
    uint32_t state = seed;
    for (int32_t y = 0; y < height; y++)
        for (size_t x = 0; x < rowBytes; x++) {
            // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The noise is
            // taken from bit 16 up, as the low bits of such a generator repeat after short
            // periods.
            state = state * 1103515245u + 12345u;
            // The sum is cut to a byte, so the ramps wrap at 256. For x 10 and y 4 it is 3 + 8
            // plus noise of 0 to 7, giving 11 to 18.
            rows[(size_t)y * rowBytes + x] = (uint8_t)(x / 3 + (size_t)y * 2 + ((state >> 16) & 7));
        }
    return rows;
}

// Sink that appends each piece to the vector passed as context. The result is a valid stream only
// if the pieces arrive in stream order, whichever thread finished first.
bool collect(void* context, const uint8_t* bytes, size_t count) {
    static_cast<std::vector<uint8_t>*>(context)->insert(
        static_cast<std::vector<uint8_t>*>(context)->end(), bytes, bytes + count);
    return true;
}

// Sink that fails on its first call. It ignores the context, so the caller can pass null.
bool refuse(void*, const uint8_t*, size_t) { return false; }

// Runs the whole sequence: start, then next and commit for each row, finish, stop. An empty result
// means failure, which is unambiguous because a zlib stream has at least a header and a checksum.
std::vector<uint8_t> compress(const std::vector<uint8_t>& rows, size_t rowBytes, size_t pixelBytes,
                              int32_t height, const DeflateSettings& settings) {
    std::vector<uint8_t> stream;
    ParallelDeflate pd;
    bool ok = startParallelDeflate(&pd, settings, rowBytes, pixelBytes, height, collect, &stream);
    for (int32_t y = 0; ok && y < height; y++) {
        uint8_t* room = nextDeflateRow(&pd);
        ok = room != nullptr;
        if (ok) {
            // Rows go in unfiltered; the filter type byte and the filtering are left to the
            // compressor.
            std::memcpy(room, rows.data() + (size_t)y * rowBytes, rowBytes);
            ok = commitDeflateRow(&pd);
        }
    }
    ok = ok && finishParallelDeflate(&pd);
    // Reached on every path, also after a failed start, row or finish.
    stopParallelDeflate(&pd);
    // The sink may already have taken some pieces, so a partial stream is dropped here.
    if (!ok) stream.clear();
    return stream;
}

// The PNG predictor: whichever of left (a), above (b) and upper left (c) is nearest to a + b - c.
// For 10, 20 and 12 the estimate is 18, the distances 8, 2 and 6, so b wins. Ties must go to a,
// then b, or the rows decode wrongly.
int paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/* PNG unfiltering; the filter types met go to `types`. */
std::vector<uint8_t> unfilter(const std::vector<uint8_t>& data, size_t rowBytes, size_t bpp,
                              int32_t height, std::vector<int>* types) {
    std::vector<uint8_t> rows(rowBytes * (size_t)height);
    for (int32_t y = 0; y < height; y++) {
        // Each filtered row is its type byte followed by rowBytes bytes: with 900-byte rows, row 2
        // starts at 1802.
        const uint8_t* in = data.data() + (size_t)y * (rowBytes + 1);
        uint8_t* out = rows.data() + (size_t)y * rowBytes;
        const uint8_t* up = y > 0 ? out - rowBytes : nullptr;
        types->push_back(in[0]);
        for (size_t x = 0; x < rowBytes; x++) {
            // Neighbours come from the rows already restored, not from the filtered input, so
            // bytes must be rebuilt left to right and top to bottom. Those outside the image count
            // as 0.
            int a = x >= bpp ? out[x - bpp] : 0, b = up ? up[x] : 0;
            int c = up && x >= bpp ? up[x - bpp] : 0;
            // The average is taken in int: 200 and 100 give 150, where a byte sum would have
            // wrapped to 44.
            int predicted[5] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
            // Addition is modulo 256, as PNG defines it. A type above 4 predicts 0 instead of
            // indexing past the table; the caller sees it in `types`.
            out[x] = (uint8_t)(in[1 + x] + (in[0] < 5 ? predicted[in[0]] : 0));
        }
    }
    return rows;
}

struct DeflateCase {
    const char* name;
    size_t rowBytes, pixelBytes;
    int32_t height;
    int level;
    RowFilter filter;
    int threads;
};

// The shapes vary how rows fall into blocks: a row of 200000 bytes, a single row of 10, and 70000
// rows of 2 bytes, where a third of the filtered data is type bytes.
const DeflateCase kCases[] = {
    {"rgb rows in several primed blocks", 900, 3, 700, 6, ROW_FILTER_ADAPTIVE, 4},
    {"the same on one thread", 900, 3, 700, 6, ROW_FILTER_ADAPTIVE, 1},
    {"one wide row per block", 200000, 4, 5, 1, ROW_FILTER_PAETH, 3},
    {"a single short row", 10, 1, 1, 9, ROW_FILTER_SUB, 2},
    {"stored blocks at level 0", 3000, 2, 300, 0, ROW_FILTER_UP, 5},
    {"average on byte pixels", 129, 1, 2000, 6, ROW_FILTER_AVERAGE, 8},
    {"no filter, more threads than blocks", 301, 1, 900, 9, ROW_FILTER_NONE, 16},
    {"many tiny rows per block", 2, 1, 70000, 6, ROW_FILTER_ADAPTIVE, 3},
};

TEST(ParallelDeflate, RowsComeBackThroughInflateAndUnfiltering) {
    for (const DeflateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rows = makeRows(c.rowBytes, c.height, 7);
        DeflateSettings settings;
        settings.level = c.level;
        settings.filter = c.filter;
        settings.threads = c.threads;
        std::vector<uint8_t> stream = compress(rows, c.rowBytes, c.pixelBytes, c.height, settings);
        ASSERT_FALSE(stream.empty());
        // Exactly the expected size: longer data makes uncompress fail, and shorter data shows in
        // the length it writes back.
        std::vector<uint8_t> data((c.rowBytes + 1) * (size_t)c.height);
        uLongf length = (uLongf)data.size();
        ASSERT_EQ(uncompress(data.data(), &length, stream.data(), (uLong)stream.size()), Z_OK);
        ASSERT_EQ(length, data.size());
        std::vector<int> types;
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole images.
        EXPECT_TRUE(unfilter(data, c.rowBytes, c.pixelBytes, c.height, &types) == rows);
        for (int type : types) {
            if (c.filter == ROW_FILTER_ADAPTIVE) EXPECT_LT(type, 5);
            else EXPECT_EQ(type, (int)c.filter);
        }
    }
}

TEST(ParallelDeflate, ThreadCountDoesNotChangeTheBytes) {
    std::vector<uint8_t> rows = makeRows(1500, 800, 3);
    DeflateSettings one, many;
    one.threads = 1;
    many.threads = 7;
    std::vector<uint8_t> a = compress(rows, 1500, 3, 800, one);
    std::vector<uint8_t> b = compress(rows, 1500, 3, 800, many);
    // Two failed runs would both be empty and compare equal.
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b);
}

TEST(ParallelDeflate, RefusingSinkStopsTheCompression) {
    for (int threads : {1, 4}) {
        DeflateSettings settings;
        settings.threads = threads;
        ParallelDeflate pd;
        ASSERT_TRUE(startParallelDeflate(&pd, settings, 4000, 4, 400, refuse, nullptr));
        bool ok = true;
        // Which call reports the refusal is left open: next, commit or finish may be the first to
        // fail, but one of them must.
        for (int32_t y = 0; ok && y < 400; y++) {
            uint8_t* room = nextDeflateRow(&pd);
            if (!room) { ok = false; break; }
            std::memset(room, y, 4000);
            ok = commitDeflateRow(&pd);
        }
        ok = ok && finishParallelDeflate(&pd);
        EXPECT_FALSE(ok) << threads;
        // The failure has to stick: no further row is offered once the sink has refused.
        EXPECT_EQ(nextDeflateRow(&pd), nullptr);
        stopParallelDeflate(&pd);
    }
}

TEST(ParallelDeflate, FilterWordsOfTheOption) {
    const struct { const char* word; bool known; RowFilter filter; } kWords[] = {
        {"none", true, ROW_FILTER_NONE},   {"sub", true, ROW_FILTER_SUB},
        {"up", true, ROW_FILTER_UP},       {"avg", true, ROW_FILTER_AVERAGE},
        {"paeth", true, ROW_FILTER_PAETH}, {"adaptive", true, ROW_FILTER_ADAPTIVE},
        {"Paeth", false, ROW_FILTER_NONE}, {"", false, ROW_FILTER_NONE},
    };
    for (const auto& w : kWords) {
        // The value left in f is checked for known words only; for the others just the false
        // result counts.
        RowFilter f = ROW_FILTER_NONE;
        EXPECT_EQ(parseRowFilter(w.word, &f), w.known) << w.word;
        if (w.known) {
            EXPECT_EQ(f, w.filter) << w.word;
        }
    }
}

} // namespace
