/* PackBits: libtiff's strips decode to the original rows, ours decode in
 * libtiff, and the packet rules hold at their edges. */
#include <gtest/gtest.h>

#include <string>

#include "codecs/packbits.h"
#include "tests/codecs/codec_test_data.h"
#include "tests/support/host_accounting.h"

namespace
{

/* Decodes a strip row by row (one output area per row), feeding the input
 * in pieces of inPiece bytes. */
int32_t decodeRows(const Bytes& strip, uint32_t rowBytes, uint32_t rows, size_t inPiece, Bytes* out)
{
    PackBitsDecoder decoder;
    packBitsDecoderReset(&decoder);
    Bytes in;
    size_t fed = 0;
    // p.produced is a position in the current row and restarts with each one; p.consumed is a
    // position in `in` and carries over from row to row, since one buffered piece can hold packets
    // for several rows.
    CodecProgress p{0, 0};
    // One guard byte follows the row; it must still be 0xEE after each row, which catches a
    // decoder that writes beyond rowBytes.
    Bytes row(rowBytes + 1, 0xEE);
    for (uint32_t r = 0; r < rows; r++) {
        p.produced = 0;
        int32_t s;
        for (;;) {
            // The first call on a non-empty strip has no input and no end flag, so it also tests
            // the plain request for data. The flag turns on once the last piece has been handed
            // over; an empty strip has it set from the start.
            s = packBitsDecode(&decoder, in.data(), (uint32_t)in.size(), fed == strip.size(),
                               row.data(), rowBytes, &p);
            if (s != CODEC_NEED_INPUT)
                break;
            // Only the bytes the decoder took are dropped, and the position goes back to 0 to
            // match the new front. Bytes it left stay ahead of the next piece.
            in.erase(in.begin(), in.begin() + p.consumed);
            p.consumed = 0;
            size_t n = std::min(inPiece, strip.size() - fed);
            in.insert(in.end(), strip.begin() + fed, strip.begin() + fed + n);
            fed += n;
        }
        EXPECT_EQ(row[rowBytes], 0xEE) << "written past the row";
        // A row cut short by the end of the data is kept up to p.produced, so {0x04, 1, 2} for a
        // row of five yields {1, 2}.
        out->insert(out->end(), row.begin(), row.begin() + p.produced);
        if (s != CODEC_OUTPUT_FULL)
            return s;
    }
    return CODEC_OUTPUT_FULL;
}

// Packs each row by itself, so no packet crosses a row boundary. The image must hold whole rows,
// and rowBytes must be above 0 for the loop to advance.
Bytes encodeRows(const Bytes& image, uint32_t rowBytes)
{
    Bytes out;
    for (size_t y = 0; y * rowBytes < image.size(); y++) {
        Bytes packed(packBitsRowBound(rowBytes));
        uint32_t at = 0;
        EXPECT_EQ(packBitsEncodeRow(&image[y * rowBytes], rowBytes, packed.data(),
                                    (uint32_t)packed.size(), &at),
                  CODEC_OK);
        out.insert(out.end(), packed.begin(), packed.begin() + at);
    }
    return out;
}

// rowsPerStrip 0 stands for a single strip holding the whole image; the tests turn it into the
// height before they divide the rows.
struct OracleCase {
    const char* name;
    uint32_t width, height, spp, rowsPerStrip;
    int kind; /* 0 random, 1 text-like, 2 photo-like */
};

const OracleCase kCases[] = {
    {"one_pixel", 1, 1, 1, 0, 0},      {"random_grey", 300, 40, 1, 16, 0},
    {"text_grey", 1000, 90, 1, 32, 1}, {"text_one_strip", 4000, 30, 1, 0, 1},
    {"photo_rgb", 129, 50, 3, 8, 2},   {"long_rows", 5000, 4, 1, 0, 1},
};

Bytes makeImage(const OracleCase& c)
{
    if (c.kind == 0)
        return randomBytes((size_t)c.width * c.height * c.spp, c.width);
    if (c.kind == 1)
        return textLike(c.width * c.spp, c.height, 11);
    return photoLike(c.width, c.height, c.spp, false, 5);
}

ImageSpec packBitsSpec(const OracleCase& c)
{
    ImageSpec s;
    s.width = c.width, s.height = c.height, s.spp = c.spp;
    s.compression = COMPRESSION_PACKBITS;
    s.rowsPerStrip = c.rowsPerStrip;
    s.photometric = c.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    return s;
}

class PackBitsOracle : public ::testing::TestWithParam<OracleCase>
{
};

// Compares our decoder with libtiff's encoder. Pieces of 5 bytes split packets between calls, so
// the decoder has to resume inside a packet.
TEST_P(PackBitsOracle, DecodesWhatLibtiffEncodes)
{
    const OracleCase& c = GetParam();
    ImageSpec s = packBitsSpec(c);
    Bytes image = makeImage(c);
    std::vector<Bytes> strips = libtiffRawStrips(s, image);
    ASSERT_FALSE(strips.empty());
    uint32_t rowBytes = specRowBytes(s);
    uint32_t rps = s.rowsPerStrip ? s.rowsPerStrip : s.height;
    Bytes decoded;
    for (size_t i = 0; i < strips.size(); i++) {
        uint32_t rows = std::min<uint32_t>(rps, s.height - (uint32_t)i * rps);
        EXPECT_EQ(decodeRows(strips[i], rowBytes, rows, 5, &decoded), CODEC_OUTPUT_FULL);
    }
    EXPECT_EQ(decoded, image);
}

// The opposite direction: the image is cut into strips, each packed row by row, and libtiff must
// restore every byte. It catches errors that our encoder and decoder might share.
TEST_P(PackBitsOracle, LibtiffDecodesWhatWeEncode)
{
    const OracleCase& c = GetParam();
    ImageSpec s = packBitsSpec(c);
    Bytes image = makeImage(c);
    uint32_t rowBytes = specRowBytes(s);
    uint32_t rps = s.rowsPerStrip ? s.rowsPerStrip : s.height;
    std::vector<Bytes> strips;
    for (uint32_t y = 0; y < s.height; y += rps) {
        uint32_t rows = std::min(rps, s.height - y);
        Bytes part(image.begin() + (size_t)y * rowBytes,
                   image.begin() + (size_t)(y + rows) * rowBytes);
        strips.push_back(encodeRows(part, rowBytes));
    }
    EXPECT_EQ(libtiffDecodeRaw(s, strips), image);
}

INSTANTIATE_TEST_SUITE_P(Table, PackBitsOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OracleCase>& i) {
                             return std::string(i.param.name);
                         });

struct EncodeCase {
    const char* name;
    Bytes row;
    Bytes packed;
};

Bytes repeat(size_t n, uint8_t v)
{
    return Bytes(n, v);
}
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Neighbours differ by 7 modulo 256, so the row has no two equal bytes side by side and packs as
// literals alone.
Bytes counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + 1);
    return b;
}

TEST(PackBits, PacketsAtTheirEdges)
{
    // A header up to 0x7F announces header + 1 literal bytes, and one from 0x81 announces 257 -
    // header copies: 0xFE gives 3, 0x81 the maximum of 128. Runs below three stay literal, so
    // run_130 ends in 0x01, 5, 5. In literal_127_then_pair the 128-byte limit falls between the
    // two equal bytes, and the second opens a packet of its own.
    const EncodeCase cases[] = {
        {"three_equal", {9, 9, 9}, {0xFE, 9}},
        {"two_equal", {9, 9}, {0x01, 9, 9}},
        {"single", {4}, {0x00, 4}},
        {"run_128", repeat(128, 5), {0x81, 5}},
        {"run_129", repeat(129, 5), {0x81, 5, 0x00, 5}},
        {"run_130", repeat(130, 5), {0x81, 5, 0x01, 5, 5}},
        {"pair_in_literal_then_run",
         {'a', 'b', 'b', 'c', 'c', 'c'},
         {0x02, 'a', 'b', 'b', 0xFE, 'c'}},
        {"literal_127_then_pair", join({counting(127), {0xF0, 0xF0}}),
         join({{0x7F}, counting(127), {0xF0}, {0x00, 0xF0}})},
        {"empty", {}, {}},
    };
    for (const EncodeCase& c : cases) {
        // The extra byte is left out of the room given to the encoder and must keep its 0xEE.
        Bytes out(packBitsRowBound((uint32_t)c.row.size()) + 1, 0xEE);
        uint32_t at = 0;
        ASSERT_EQ(packBitsEncodeRow(c.row.data(), (uint32_t)c.row.size(), out.data(),
                                    (uint32_t)out.size() - 1, &at),
                  CODEC_OK)
            << c.name;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + at), c.packed) << c.name;
        EXPECT_EQ(out.back(), 0xEE) << c.name;
        Bytes back;
        if (!c.row.empty()) {
            EXPECT_EQ(decodeRows(c.packed, (uint32_t)c.row.size(), 1, 1000, &back),
                      CODEC_OUTPUT_FULL);
        }
        EXPECT_EQ(back, c.row) << c.name;
    }
}

/* The encoder looks for runs a word at a time: one run of three at every
 * place of short rows (across the word steps and the byte-wise tail) is
 * found there, and nowhere else. */
TEST(PackBits, OneRunFoundWhereverItSits)
{
    for (uint32_t n = 3; n <= 40; n++) {
        for (uint32_t p = 0; p + 3 <= n; p++) {
            Bytes row = counting(n);
            // Bytes p to p + 2 become equal, while the bytes around them still differ: the one
            // before by 7, the one after by 21. With n = 5 and p = 1 the row is 1, 8, 8, 8, 29 and
            // packs as 0x00, 1, 0xFE, 8, 0x00, 29.
            row[p + 1] = row[p + 2] = row[p];
            const uint32_t after = n - p - 3;
            Bytes expected;
            if (p > 0) {
                expected.push_back((uint8_t)(p - 1));
                expected.insert(expected.end(), row.begin(), row.begin() + p);
            }
            expected.push_back(0xFE);
            expected.push_back(row[p]);
            if (after > 0) {
                expected.push_back((uint8_t)(after - 1));
                expected.insert(expected.end(), row.begin() + p + 3, row.end());
            }
            Bytes out(packBitsRowBound(n));
            uint32_t at = 0;
            ASSERT_EQ(packBitsEncodeRow(row.data(), n, out.data(), (uint32_t)out.size(), &at),
                      CODEC_OK);
            out.resize(at);
            EXPECT_EQ(out, expected) << n << " " << p;
        }
    }
}

// 200 bytes without a run need literals of 128 and 72 plus two headers, 202 bytes in all. With
// room for 200 the call must fail and leave the output position at 0.
TEST(PackBits, EncoderRefusesTooLittleRoom)
{
    Bytes row = counting(200), out(200);
    uint32_t at = 0;
    EXPECT_EQ(packBitsEncodeRow(row.data(), 200, out.data(), 200, &at), CODEC_BAD_ARGUMENT);
    EXPECT_EQ(at, 0u);
}

struct DecodeCase {
    const char* name;
    Bytes strip;
    uint32_t rowBytes, rows;
    int32_t status;
    Bytes rowsOut;
};

TEST(PackBits, DecodingEdgesAndDamage)
{
    // 0x80 is a header that carries no data and is skipped. 0xFB gives 257 - 251 = 6 copies, which
    // fill two rows of three; the decoder must remember the remaining 3 copies between calls.
    const DecodeCase cases[] = {
        {"noop_writes_nothing", {0x80, 0x00, 7}, 1, 1, CODEC_OUTPUT_FULL, {7}},
        /* A packet that crosses a row goes on in the next row. */
        {"run_across_rows", {0xFB, 3}, 3, 2, CODEC_OUTPUT_FULL, {3, 3, 3, 3, 3, 3}},
        {"literal_across_rows",
         {0x03, 1, 2, 3, 4, 0x01, 5, 6},
         3,
         2,
         CODEC_OUTPUT_FULL,
         {1, 2, 3, 4, 5, 6}},
        /* At the strip's last row the surplus is dropped, never written. */
        {"run_past_the_strip", {0x81, 9}, 4, 1, CODEC_OUTPUT_FULL, {9, 9, 9, 9}},
        {"literal_past_the_strip", {0x7F}, 2, 1, CODEC_END_OF_DATA, {}},
        {"truncated_literal", {0x04, 1, 2}, 5, 1, CODEC_END_OF_DATA, {1, 2}},
        {"run_without_value", {0xFE}, 5, 1, CODEC_END_OF_DATA, {}},
        {"only_noops", Bytes(100, 0x80), 5, 1, CODEC_END_OF_DATA, {}},
        {"empty", {}, 5, 1, CODEC_END_OF_DATA, {}},
    };
    for (const DecodeCase& c : cases) {
        // One-byte pieces separate each header from its data; with 1000 the whole strip arrives in
        // one piece. Both must give the same rows and status.
        for (size_t piece : {1u, 1000u}) {
            Bytes out;
            EXPECT_EQ(decodeRows(c.strip, c.rowBytes, c.rows, piece, &out), c.status) << c.name;
            EXPECT_EQ(out, c.rowsOut) << c.name << " piece " << piece;
        }
    }
}

TEST(PackBits, EmptyOutputTakesNothing)
{
    PackBitsDecoder decoder;
    packBitsDecoderReset(&decoder);
    uint8_t in[2] = {0xFE, 1}, out[1];
    CodecProgress p{0, 0};
    // A row of zero bytes counts as full at once, before any input is taken, so the run header is
    // left for a later call.
    EXPECT_EQ(packBitsDecode(&decoder, in, 2, 1, out, 0, &p), CODEC_OUTPUT_FULL);
    EXPECT_EQ(p.consumed, 0u);
    EXPECT_EQ(p.produced, 0u);
}

/* Both corpus PackBits pages decode as libtiff decodes them. */
TEST(PackBits, CorpusStrips)
{
    for (const char* name : {"cramps.tif", "jello.tif"}) {
        std::string path = std::string(VX_CORPUS_DIR) + "/" + name;
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(t) << path;
        for (uint32_t i = 0; i < TIFFNumberOfStrips(t); i++) {
            Bytes raw((size_t)TIFFRawStripSize(t, i));
            raw.resize((size_t)TIFFReadRawStrip(t, i, raw.data(), (tmsize_t)raw.size()));
            Bytes expected((size_t)TIFFStripSize(t));
            tmsize_t n = TIFFReadEncodedStrip(t, i, expected.data(), (tmsize_t)expected.size());
            ASSERT_GT(n, 0);
            // The last strip can decode to less than TIFFStripSize; the row count below follows
            // from this shortened size.
            expected.resize((size_t)n);
            Bytes out;
            EXPECT_EQ(decodeRows(raw, (uint32_t)TIFFScanlineSize(t),
                                 (uint32_t)(expected.size() / TIFFScanlineSize(t)), 4096, &out),
                      CODEC_OUTPUT_FULL);
            EXPECT_EQ(out, expected) << name << " strip " << i;
        }
        TIFFClose(t);
    }
}

} // namespace
