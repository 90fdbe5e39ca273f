/* Modified Huffman: libtiff's strips decode to the original rows (whole or
 * fed in pieces), ours decode in libtiff, and the row rules of the load
 * path hold at their edges. */
#include <gtest/gtest.h>

#include <string>

#include "codecs/mh.h"
#include "fax/fax_rows.h"
#include "tests/codecs/codec_test_data.h"
#include "tests/support/host_accounting.h"

namespace
{

/* An encoder with its work area, as a caller keeps it. */
struct TestMhEncoder {
    MhEncoder encoder;
    std::vector<uint64_t> work;
    // The size in bytes is divided by 8 and one word added, so the area is never short, and
    // uint64_t elements give it the 8-byte alignment that init insists on. The vector is filled in
    // the initialiser list, before the body hands its address to init.
    TestMhEncoder(int32_t width, int32_t stride) : work(mhEncoderWorkSize(width) / 8 + 1)
    {
        EXPECT_EQ(
            mhEncoderInit(&encoder, width, stride, 0, work.data(), (uint32_t)(work.size() * 8)),
            CODEC_OK);
    }
};

/* A decoder with its work area, as a caller keeps it. */
struct TestMhDecoder {
    MhDecoder decoder;
    std::vector<uint64_t> work;
    TestMhDecoder(int32_t width, int32_t stride) : work(mhDecoderWorkSize(width) / 8 + 1)
    {
        EXPECT_EQ(mhDecoderInit(&decoder, width, stride, work.data(), (uint32_t)(work.size() * 8)),
                  CODEC_OK);
    }
};

/* Packed 1-bit rows (1 = black) from text-like grey rows, plus rows of long
 * runs: all black, all white, and black after a long white run. */
Bytes bilevelImage(uint32_t width, uint32_t height, uint32_t seed)
{
    const uint32_t stride = (width + 7) / 8;
    Bytes grey = textLike(width, height, seed);
    Bytes rows((size_t)stride * height, 0);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            // The row number overrides the grey value: of every seven rows, row 3 is all black,
            // row 5 all white and row 6 turns black just past the middle. At width 5120 row 6 is
            // 2561 white pixels and then 2559 black; at width 1 it stays white.
            bool black = grey[(size_t)y * width + x] < 200;
            if (y % 7 == 3)
                black = true;
            else if (y % 7 == 5)
                black = false;
            else if (y % 7 == 6)
                black = x >= width / 2 + 1;
            // Bits are set in a zeroed buffer, so the spare bits at the end of a row stay 0. The
            // tests compare whole bytes, which makes those padding bits part of the expected
            // result.
            if (black)
                rows[(size_t)y * stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
        }
    return rows;
}

// With min-is-white photometry a 0 bit is white, which matches the 1 = black rows of bilevelImage,
// so images compare without inverting.
ImageSpec mhLayout(uint32_t width, uint32_t height, uint32_t rowsPerStrip)
{
    ImageSpec s;
    s.width = width;
    s.height = height;
    s.bps = 1;
    s.compression = COMPRESSION_CCITTRLE;
    s.photometric = PHOTOMETRIC_MINISWHITE;
    s.rowsPerStrip = rowsPerStrip;
    return s;
}

/* Decodes a strip into rows of `stride` bytes, `rowsPerCall` rows per call
 * into a fresh area, the input arriving inPiece bytes at a time. */
Bytes decodeStrip(const Bytes& strip, uint32_t width, uint32_t stride, uint32_t rows,
                  uint32_t rowsPerCall, size_t inPiece, int32_t* status)
{
    TestMhDecoder d((int32_t)width, (int32_t)stride);
    Bytes decoded;
    // Counts the bytes offered so far, always from the start of the strip. A 12-byte strip in
    // pieces of 5 is offered as 5, then 10, then 12 bytes, while p.consumed carries the read
    // position from call to call.
    uint32_t fed = (uint32_t)std::min(inPiece, strip.size());
    CodecProgress p{0, 0};
    *status = CODEC_OUTPUT_FULL;
    // Once the whole strip is offered, the end flag is set, and a cut row then gives
    // CODEC_END_OF_DATA instead of another request for input. The loop relies on that to finish
    // with a short strip.
    while (decoded.size() < (size_t)rows * stride) {
        // Asks for no more than the rows still missing: 8 rows at 3 per call go as 3, 3 and 2. A
        // call cut short by its input may deliver fewer, and the next one starts from what was
        // really decoded.
        uint32_t want = std::min<uint32_t>(rowsPerCall, rows - (uint32_t)(decoded.size() / stride));
        Bytes area(want * stride, 0xEE);
        // The output area is new on each pass, so the output position restarts at 0. The input
        // position must not, because the same strip pointer is passed again.
        p.produced = 0;
        *status = mhDecodeRows(&d.decoder, strip.data(), fed, fed == strip.size(), area.data(),
                               (uint32_t)area.size(), &p);
        decoded.insert(decoded.end(), area.begin(), area.begin() + p.produced);
        if (*status == CODEC_NEED_INPUT) {
            fed = (uint32_t)std::min(fed + inPiece, strip.size());
            continue;
        }
        // A full area means the rows asked for are done and the loop goes on. Any other status
        // here ends decoding, and the caller sees it beside the rows gained so far.
        if (*status != CODEC_OUTPUT_FULL)
            break;
    }
    return decoded;
}

struct OracleCase {
    const char* name;
    uint32_t width, height, rowsPerStrip;
};

class MhOracle : public ::testing::TestWithParam<OracleCase>
{
};

// Checks both directions against libtiff, so that an error shared by our encoder and decoder
// cannot cancel itself out.
TEST_P(MhOracle, LibtiffStripsDecodeAndOursDecodeInLibtiff)
{
    const OracleCase& c = GetParam();
    const ImageSpec s = mhLayout(c.width, c.height, c.rowsPerStrip);
    const uint32_t stride = (c.width + 7) / 8;
    const Bytes image = bilevelImage(c.width, c.height, c.width);
    std::vector<Bytes> strips = libtiffRawStrips(s, image);
    ASSERT_FALSE(strips.empty());

    // Taken after libtiff has made its strips and compared before it decodes ours, so that
    // libtiff's own work stays outside the measured span.
    HostSnapshot before = takeHostSnapshot();
    Bytes whole, pieces;
    for (size_t i = 0; i < strips.size(); i++) {
        // The last strip may be shorter: 20 rows in strips of 7 give 7, 7 and 6.
        const uint32_t rows = std::min(c.rowsPerStrip, c.height - (uint32_t)i * c.rowsPerStrip);
        int32_t status = 0;
        Bytes a = decodeStrip(strips[i], c.width, stride, rows, rows, strips[i].size(), &status);
        EXPECT_EQ(status, CODEC_OUTPUT_FULL) << i;
        whole.insert(whole.end(), a.begin(), a.end());
        // Three rows per call and five bytes per piece make calls stop both on full output and on
        // input that ends inside a row.
        Bytes b = decodeStrip(strips[i], c.width, stride, rows, 3, 5, &status);
        EXPECT_EQ(status, CODEC_OUTPUT_FULL) << i;
        pieces.insert(pieces.end(), b.begin(), b.end());
    }
    EXPECT_EQ(whole, image);
    EXPECT_EQ(pieces, image);

    /* Ours, one row per strip as the save path writes them. */
    TestMhEncoder coder((int32_t)c.width, (int32_t)stride);
    const MhEncoder& encoder = coder.encoder;
    std::vector<Bytes> ours;
    // Strips are cut at the same row counts as libtiff's, because the final decode reads them
    // under the same layout s.
    for (uint32_t y = 0; y < c.height; y += c.rowsPerStrip) {
        const uint32_t rows = std::min(c.rowsPerStrip, c.height - y);
        // Room is reserved for the worst case of every row, since mhEncodeRows refuses less than
        // its bound. The buffer is then trimmed to the bytes really coded.
        Bytes out((size_t)rows * mhEncodeRowBound((int32_t)c.width));
        uint32_t at = 0;
        ASSERT_EQ(mhEncodeRows(&encoder, &image[(size_t)y * stride], rows * stride, out.data(),
                               (uint32_t)out.size(), &at),
                  CODEC_OK);
        out.resize(at);
        ours.push_back(out);
    }
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_EQ(libtiffDecodeRaw(s, ours), image);
}

// The widths cover a single pixel, rows with spare bits (13 leaves 3, 203 leaves 5), and
// whole-byte rows. A white row of 5120 exceeds the largest make-up code, 2560, so that code has to
// be repeated.
INSTANTIATE_TEST_SUITE_P(
    Cases, MhOracle,
    ::testing::Values(OracleCase{"width1", 1, 9, 9}, OracleCase{"width13", 13, 20, 7},
                      OracleCase{"width203", 203, 60, 60}, OracleCase{"fax1728", 1728, 30, 8},
                      OracleCase{"longRuns5120", 5120, 14, 14}),
    [](const ::testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.name); });

/* Coded bits ("0110...", most significant first) as bytes, 0-padded. */
Bytes codeBits(const std::string& bits)
{
    // Rounds up to whole bytes: 12 bits become 2 bytes whose last 4 bits are 0.
    Bytes b((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            b[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    return b;
}

struct RowCase {
    const char* name;
    uint32_t width;
    std::string bits; /* the coded rows, each padded to a byte here */
    // Sets the output room. It may exceed the rows expected when the data fails or runs out.
    uint32_t rowsAsked;
    // Nonzero says no more input will follow, which decides between CODEC_END_OF_DATA and
    // CODEC_NEED_INPUT for a cut row.
    int32_t inputEnds;
    int32_t status;
    Bytes rows; /* the rows decoded */
    // Counts bytes up to the end of the last whole row; a row that fails or is cut adds nothing,
    // so a caller can offer it again from its start.
    uint32_t consumed;
};

TEST(Mh, RowEdges)
{
    const std::string white10 = "00111000";              /* white 10, fill */
    const std::string white64then0 = "1101100110101000"; /* make-up 64, white 0, fill */
    // Rows start with a white run, so one starting black opens with white 0: 00110101, then black
    // 1 (010) and white 9 (10100) give the row 0x80, 0x00. Where a run is cut at the width, the
    // next row still begins at the next byte.
    const RowCase cases[] = {
        {"fill bits are skipped whatever their value",
         10,
         "00111111" + white10,
         2,
         1,
         CODEC_OUTPUT_FULL,
         {0, 0, 0, 0},
         2},
        {"make-up then terminating code reaching the width", 64, white64then0, 1, 1,
         CODEC_OUTPUT_FULL, Bytes(8, 0), 2},
        {"a white run past the width is cut there and ends the row",
         10,
         white64then0 + white10,
         2,
         1,
         CODEC_OUTPUT_FULL,
         {0, 0, 0, 0},
         3},
        /* white 2 (0111), black 20 (00001101000): 8 black pixels */
        {"a black run past the width is cut there",
         10,
         "011100001101000"
         "0" +
             white10,
         2,
         1,
         CODEC_OUTPUT_FULL,
         {0x3F, 0xC0, 0, 0},
         3},
        {"a row starting black", 10, "0011010101010100", 1, 1, CODEC_OUTPUT_FULL, {0x80, 0}, 2},
        {"an EOL is no code", 10, white10 + "0000000000010000", 2, 1, CODEC_BAD_DATA, {0, 0}, 1},
        /* white 20, then white 3, black 3, white 3, black 3 and the last
         * 12 bits of the input, which begin no white code (codes of either
         * colour are at most 13 bits, white ones 12) */
        {"twelve bits that begin no white code are bad before the input ends",
         20,
         "00010000"
         "1000"
         "10"
         "1000"
         "10"
         "000000001000",
         2,
         0,
         CODEC_BAD_DATA,
         {0, 0, 0},
         1},
        {"data ending inside a row", 10, white10 + "0111", 2, 1, CODEC_END_OF_DATA, {0, 0}, 1},
        {"a row cut by the input asks for more",
         10,
         white10 + "0111",
         2,
         0,
         CODEC_NEED_INPUT,
         {0, 0},
         1},
        {"no data at all", 10, "", 1, 1, CODEC_END_OF_DATA, {}, 0},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t stride = (c.width + 7) / 8;
        // Every case gets its own decoder, so a failed row cannot affect the case after it.
        TestMhDecoder d((int32_t)c.width, (int32_t)stride);
        const Bytes in = codeBits(c.bits);
        // Filled with 0xEE, so that a white byte the decoder forgot to write does not pass for a
        // decoded 0.
        Bytes out((size_t)c.rowsAsked * stride, 0xEE);
        CodecProgress p{0, 0};
        EXPECT_EQ(mhDecodeRows(&d.decoder, in.data(), (uint32_t)in.size(), c.inputEnds, out.data(),
                               (uint32_t)out.size(), &p),
                  c.status);
        // Trimming to the produced count makes the comparison below check the number of bytes as
        // well as their values.
        out.resize(p.produced);
        EXPECT_EQ(out, c.rows);
        EXPECT_EQ(p.consumed, c.consumed);
    }
}

TEST(Mh, EncodedRowsAsTheCodeTablesGive)
{
    // Expected bytes are the code words packed from the top bit and 0-filled. For 2700 they are
    // 000000011111, 10010 and 001000, 23 bits in 3 bytes, and the runs add up as 2560 + 128 + 12.
    struct Case {
        uint32_t width;
        Bytes row;
        Bytes coded;
    } cases[] = {
        {10, {0x00, 0x00}, {0x38}},       /* white 10 */
        {10, {0x80, 0x00}, {0x35, 0x54}}, /* white 0, black 1, white 9 */
        {64, Bytes(8, 0), {0xD9, 0xA8}},  /* make-up 64, white 0 */
        /* white 2700: extended make-up 2560, make-up 128, white 12 */
        {2700, Bytes(338, 0), {0x01, 0xF9, 0x10}},
    };
    for (const Case& c : cases) {
        TestMhEncoder coder((int32_t)c.width, (int32_t)c.row.size());
        const MhEncoder& encoder = coder.encoder;
        // Exactly the bound for one row, the least room the encoder accepts.
        Bytes out(mhEncodeRowBound((int32_t)c.width));
        uint32_t at = 0;
        ASSERT_EQ(mhEncodeRows(&encoder, c.row.data(), (uint32_t)c.row.size(), out.data(),
                               (uint32_t)out.size(), &at),
                  CODEC_OK);
        out.resize(at);
        EXPECT_EQ(out, c.coded) << c.width;
    }
}

TEST(Mh, EncoderRefusesWhatItCannotTake)
{
    const uint32_t size = mhEncoderWorkSize(100);
    std::vector<uint64_t> work(size / 8 + 1);
    MhEncoder e;
    EXPECT_EQ(mhEncoderInit(&e, 100, 13, 0, work.data(), size - 1), CODEC_BAD_ARGUMENT);
    // An offset of 4 bytes keeps 4-byte alignment but breaks the 8-byte one, and that is enough to
    // be refused.
    EXPECT_EQ(mhEncoderInit(&e, 100, 13, 0, (uint8_t*)work.data() + 4, size), CODEC_BAD_ARGUMENT);
    // A stride of 12 bytes holds 96 pixels, too few for 100; 13 bytes hold 104.
    EXPECT_EQ(mhEncoderInit(&e, 100, 12, 0, work.data(), size), CODEC_BAD_ARGUMENT);
    EXPECT_EQ(mhEncoderWorkSize(0), 0u);
    EXPECT_EQ(mhEncoderWorkSize(FAX_MAX_WIDTH + 1), 0u);
    /* A refused encoder codes nothing; a set-up one refuses too little room. */
    uint8_t row[13] = {0}, out[128];
    uint32_t at = 0;
    // This depends on a failed init leaving the encoder in a state that mhEncodeRows recognises,
    // as no init has succeeded on it yet.
    EXPECT_EQ(mhEncodeRows(&e, row, 13, out, sizeof out, &at), CODEC_BAD_ARGUMENT);
    ASSERT_EQ(mhEncoderInit(&e, 100, 13, 0, work.data(), size), CODEC_OK);
    // Room is checked against the bound before coding, even though this row needs just 2 bytes,
    // and a refusal leaves the position untouched.
    EXPECT_EQ(mhEncodeRows(&e, row, 13, out, mhEncodeRowBound(100) - 1, &at), CODEC_BAD_ARGUMENT);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(mhEncodeRows(&e, row, 13, out, sizeof out, &at), CODEC_OK);
    // Five bits for make-up 64 and eight for white 36 make 13 bits, padded to 2 bytes.
    EXPECT_EQ(at, 2u); /* white 64 + white 36 */
}

TEST(Mh, DecoderRefusesWhatItCannotTake)
{
    std::vector<uint64_t> work(mhDecoderWorkSize(100) / 8 + 1);
    const uint32_t size = mhDecoderWorkSize(100);
    MhDecoder d;
    // One byte below the required size is refused by the size stated, although the vector itself
    // is large enough.
    EXPECT_EQ(mhDecoderInit(&d, 100, 13, work.data(), size - 1), CODEC_BAD_ARGUMENT);
    EXPECT_EQ(mhDecoderInit(&d, 100, 13, (uint8_t*)work.data() + 4, size), CODEC_BAD_ARGUMENT);
    EXPECT_EQ(mhDecoderInit(&d, 100, 12, work.data(), size), CODEC_BAD_ARGUMENT);
    EXPECT_EQ(mhDecoderWorkSize(0), 0u);
    EXPECT_EQ(mhDecoderWorkSize(FAX_MAX_WIDTH + 1), 0u);
    /* A refused decoder decodes nothing. */
    uint8_t in[2] = {0x38, 0}, out[13];
    CodecProgress p{0, 0};
    // The width, stride and buffers are otherwise usable, so the refusal comes from the state the
    // failed inits left behind.
    EXPECT_EQ(mhDecodeRows(&d, in, 2, 1, out, 13, &p), CODEC_BAD_ARGUMENT);
    EXPECT_EQ(p.produced, 0u);
}

} // namespace
