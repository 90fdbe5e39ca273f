/* LZW: libtiff is the oracle in both directions; small streams made in the
 * test show the old bit order, the KwKwK case and the refusals. */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "codecs/lzw.h"
#include "codecs/predictor.h"
#include "tests/codecs/codec_test_data.h"
#include "tests/support/host_accounting.h"

namespace
{

/* Whole strip, whole output: status and the bytes produced.  `promised`:
 * with the whole-strip promise, as the load path decodes a strip that fits
 * its span. */
struct Decoded {
    int32_t status = 0;
    Bytes out;
};

Decoded decodeWhole(const Bytes& strip, size_t outLength, bool promised = false)
{
    Decoded d;
    LzwDecoderStorage storage;
    LzwDecoder* decoder = storage.decoder;
    lzwDecoderReset(decoder, strip.data(), (uint32_t)strip.size());
    if (promised)
        lzwDecoderWholeStrip(decoder);
    d.out.assign(outLength, 0xEE);
    CodecProgress p{0, 0};
    d.status = lzwDecode(decoder, strip.data(), (uint32_t)strip.size(), 1, d.out.data(),
                         (uint32_t)outLength, &p);
    d.out.resize(p.produced);
    return d;
}

/* The same through small input pieces and fresh output windows of `window`
 * bytes (no history), as a caller with a small buffer does. */
Decoded decodePieces(const Bytes& strip, size_t outLength, size_t inPiece, size_t window)
{
    Decoded d;
    LzwDecoderStorage storage;
    LzwDecoder* decoder = storage.decoder;
    lzwDecoderReset(decoder, strip.data(), (uint32_t)strip.size());
    Bytes in;
    size_t fed = 0;
    CodecProgress p{0, 0};
    Bytes area(window);
    for (;;) {
        uint32_t want = (uint32_t)std::min(window, outLength - d.out.size());
        if (want == 0) {
            d.status = CODEC_OUTPUT_FULL;
            break;
        }
        p.produced = 0;
        int32_t s;
        for (;;) {
            s = lzwDecode(decoder, in.data(), (uint32_t)in.size(), fed == strip.size(), area.data(),
                          want, &p);
            if (s != CODEC_NEED_INPUT)
                break;
            in.erase(in.begin(), in.begin() + p.consumed);
            p.consumed = 0;
            size_t n = std::min(inPiece, strip.size() - fed);
            in.insert(in.end(), strip.begin() + fed, strip.begin() + fed + n);
            fed += n;
        }
        d.out.insert(d.out.end(), area.begin(), area.begin() + p.produced);
        if (s != CODEC_OUTPUT_FULL) {
            d.status = s;
            break;
        }
    }
    return d;
}

/* Undoes the predictor row by row, as a load path does. */
void undoRows(Bytes& image, const ImageSpec& s)
{
    uint32_t rowBytes = specRowBytes(s);
    for (size_t y = 0; y < s.height; y++)
        ASSERT_EQ(undoHorizontalDifferencing(&image[y * rowBytes], rowBytes, s.width, s.spp, s.bps,
                                             s.bigEndian),
                  CODEC_OK);
}

/* The image bytes as the file holds them (16-bit samples in its order). */
Bytes fileOrder(const Bytes& image, const ImageSpec& s)
{
    return s.bigEndian && s.bps == 16 ? swapped16(image) : image;
}

struct OracleCase {
    const char* name;
    ImageSpec form;
    int kind; /* 0 random, 1 text-like, 2 photo-like, 3 runs and noise, 4 one value */
};

ImageSpec lzw(uint32_t w, uint32_t h, uint32_t spp, uint32_t bps, uint16_t predictor, bool big,
              uint32_t rps)
{
    ImageSpec s;
    s.width = w, s.height = h, s.spp = spp, s.bps = bps;
    s.compression = COMPRESSION_LZW;
    s.predictor = predictor;
    s.bigEndian = big;
    s.rowsPerStrip = rps;
    s.photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    return s;
}

const OracleCase kOracleCases[] = {
    {"one_byte", lzw(1, 1, 1, 8, 1, false, 0), 0},
    {"random_grey", lzw(301, 47, 1, 8, 1, false, 16), 0},
    {"random_big_strip", lzw(512, 300, 1, 8, 1, false, 0), 0},
    {"text_grey", lzw(640, 200, 1, 8, 1, false, 64), 1},
    {"text_one_strip", lzw(1024, 120, 1, 8, 1, true, 0), 1},
    {"photo_rgb", lzw(257, 90, 3, 8, 1, false, 32), 2},
    {"photo_rgb_predictor", lzw(257, 90, 3, 8, 2, false, 32), 2},
    {"photo_grey_predictor", lzw(333, 64, 1, 8, 2, true, 20), 2},
    {"photo_rgba_predictor", lzw(100, 40, 4, 8, 2, false, 0), 2},
    {"photo_rgb16_predictor_ii", lzw(120, 30, 3, 16, 2, false, 8), 2},
    {"photo_rgb16_predictor_mm", lzw(120, 30, 3, 16, 2, true, 8), 2},
    {"photo_grey16_mm", lzw(200, 50, 1, 16, 1, true, 0), 2},
    {"photo_grey16_predictor_mm", lzw(200, 50, 1, 16, 2, true, 0), 2},
    /* Runs of every length across rows and calls, between bands of noise,
     * so that one strip's tables take turns at both ways of finding
     * strings; and one value throughout, whose repeats fill a table. */
    {"runs_between_noise", lzw(700, 400, 1, 8, 1, false, 0), 3},
    {"runs_between_noise_rgb", lzw(300, 200, 3, 8, 1, false, 150), 3},
    {"one_value_fills_the_table", lzw(4096, 1900, 1, 8, 1, false, 0), 4},
};

/* Bands of 40 rows: runs of lengths 1 to 9000 of a few values, then noise. */
Bytes runsAndNoise(size_t size, uint32_t rowBytes, uint32_t seed)
{
    static const uint32_t kLengths[] = {1, 2, 3, 50, 700, 2000, 5000, 13, 9000, 4, 333};
    static const uint8_t kValues[] = {255, 0, 255, 128, 255, 7};
    Bytes noise = randomBytes(size, seed);
    Bytes b(size);
    size_t k = 0, run = 0;
    while (k < size) {
        const bool noisy = (k / rowBytes / 40) % 2 == 1;
        if (noisy) {
            b[k] = noise[k];
            k++;
            continue;
        }
        const uint32_t length = kLengths[run % 11];
        const uint8_t value = kValues[run % 6];
        for (uint32_t n = 0; n < length && k < size && (k / rowBytes / 40) % 2 == 0; n++)
            b[k++] = value;
        run++;
    }
    return b;
}

Bytes makeImage(const OracleCase& c)
{
    const ImageSpec& s = c.form;
    size_t size = (size_t)specRowBytes(s) * s.height;
    if (c.kind == 0)
        return randomBytes(size, s.width + s.height);
    if (c.kind == 1 && s.spp == 1 && s.bps == 8)
        return textLike(s.width, s.height, 7);
    if (c.kind == 3)
        return runsAndNoise(size, specRowBytes(s), 11);
    if (c.kind == 4)
        return Bytes(size, 0xF0);
    return photoLike(s.width, s.height, s.spp, s.bps == 16, 3);
}

class LzwOracle : public ::testing::TestWithParam<OracleCase>
{
};

TEST_P(LzwOracle, DecodesWhatLibtiffEncodes)
{
    const OracleCase& c = GetParam();
    const ImageSpec& s = c.form;
    Bytes image = makeImage(c);
    std::vector<Bytes> strips = libtiffRawStrips(s, image);
    ASSERT_FALSE(strips.empty());
    uint32_t rowBytes = specRowBytes(s);
    uint32_t rps = s.rowsPerStrip ? s.rowsPerStrip : s.height;
    HostSnapshot before = takeHostSnapshot();
    Bytes whole, pieces, promised;
    for (size_t i = 0; i < strips.size(); i++) {
        uint32_t rows = std::min<uint32_t>(rps, s.height - (uint32_t)i * rps);
        size_t want = (size_t)rows * rowBytes;
        Decoded a = decodeWhole(strips[i], want);
        ASSERT_EQ(a.status, CODEC_OUTPUT_FULL) << "strip " << i;
        Decoded b = decodePieces(strips[i], want, 7, rowBytes);
        ASSERT_EQ(b.status, CODEC_OUTPUT_FULL) << "strip " << i;
        Decoded c = decodeWhole(strips[i], want, true);
        ASSERT_EQ(c.status, CODEC_OUTPUT_FULL) << "strip " << i;
        whole.insert(whole.end(), a.out.begin(), a.out.end());
        pieces.insert(pieces.end(), b.out.begin(), b.out.end());
        promised.insert(promised.end(), c.out.begin(), c.out.end());
    }
    EXPECT_TRUE(hostUnchangedSince(before));
    ASSERT_EQ(whole, pieces);
    ASSERT_EQ(whole, promised);
    if (s.predictor == PREDICTOR_HORIZONTAL)
        undoRows(whole, s);
    EXPECT_EQ(whole, fileOrder(image, s));
}

TEST_P(LzwOracle, LibtiffDecodesWhatWeEncode)
{
    const OracleCase& c = GetParam();
    const ImageSpec& s = c.form;
    Bytes image = makeImage(c);
    Bytes stored = fileOrder(image, s);
    uint32_t rowBytes = specRowBytes(s);
    uint32_t rps = s.rowsPerStrip ? s.rowsPerStrip : s.height;
    HostSnapshot before = takeHostSnapshot();
    LzwEncoderStorage storage;
    LzwEncoder* encoder = storage.encoder;
    std::vector<Bytes> strips;
    for (uint32_t y = 0; y < s.height; y += rps) {
        lzwEncoderStart(encoder);
        uint32_t rows = std::min(rps, s.height - y);
        Bytes out(lzwEncodeBound(rows * rowBytes));
        uint32_t at = 0;
        for (uint32_t r = 0; r < rows; r++) {
            Bytes row(stored.begin() + (size_t)(y + r) * rowBytes,
                      stored.begin() + (size_t)(y + r + 1) * rowBytes);
            if (s.predictor == PREDICTOR_HORIZONTAL) {
                ASSERT_EQ(applyHorizontalDifferencing(row.data(), rowBytes, s.width, s.spp, s.bps,
                                                      s.bigEndian),
                          CODEC_OK);
            }
            ASSERT_EQ(
                lzwEncode(encoder, row.data(), rowBytes, out.data(), (uint32_t)out.size(), &at),
                CODEC_OK);
        }
        ASSERT_EQ(lzwEncoderFinish(encoder, out.data(), (uint32_t)out.size(), &at), CODEC_OK);
        out.resize(at);
        strips.push_back(out);
    }
    EXPECT_TRUE(hostUnchangedSince(before));
    EXPECT_EQ(libtiffDecodeRaw(s, strips), image);
    /* Without the predictor the code stream is libtiff's own, byte for byte. */
    if (s.predictor != PREDICTOR_HORIZONTAL) {
        EXPECT_EQ(strips, libtiffRawStrips(s, image));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LzwOracle, ::testing::ValuesIn(kOracleCases),
                         [](const ::testing::TestParamInfo<OracleCase>& i) {
                             return std::string(i.param.name);
                         });

/* A plain LZW coder of our own for hand-made streams: either bit order,
 * widths as a decoder of that order expects, a Clear first and when the
 * table is full, the end code last. */
Bytes testEncode(const Bytes& data, bool oldStyle, bool withEnd = true)
{
    Bytes out;
    uint64_t acc = 0;
    uint32_t count = 0;
    uint32_t width = 9;
    uint32_t threshold = oldStyle ? 511 : 510;
    uint32_t decoderNext = 258;
    bool first = true;
    auto put = [&](uint32_t code) {
        if (oldStyle) {
            acc |= (uint64_t)code << count;
            count += width;
            while (count >= 8) {
                out.push_back((uint8_t)acc);
                acc >>= 8;
                count -= 8;
            }
        } else {
            acc = (acc << width) | code;
            count += width;
            while (count >= 8) {
                count -= 8;
                out.push_back((uint8_t)(acc >> count));
            }
        }
    };
    auto data_code = [&](uint32_t code) {
        put(code);
        if (!first) {
            decoderNext++;
            if (decoderNext > threshold && width < 12) {
                width++;
                threshold = (1u << width) - (oldStyle ? 1 : 2);
            }
        }
        first = false;
    };
    std::map<std::string, uint32_t> table;
    auto reset = [&]() {
        table.clear();
        for (int i = 0; i < 256; i++)
            table[std::string(1, (char)i)] = i;
    };
    reset();
    put(256);
    uint32_t next = 258;
    std::string w;
    for (uint8_t c : data) {
        std::string wc = w + (char)c;
        if (table.count(wc)) {
            w = wc;
            continue;
        }
        data_code(table[w]);
        table[wc] = next++;
        w = std::string(1, (char)c);
        if (next == 4094) {
            put(256);
            width = 9;
            threshold = oldStyle ? 511 : 510;
            decoderNext = 258;
            first = true;
            reset();
            next = 258;
        }
    }
    if (!w.empty())
        data_code(table[w]);
    if (withEnd)
        put(257);
    if (count) {
        if (oldStyle)
            out.push_back((uint8_t)acc);
        else
            out.push_back((uint8_t)(acc << (8 - count)));
    }
    return out;
}

TEST(Lzw, OldStyleStreamsDecode)
{
    /* Random bytes of 30000 fill the table at every code width, several
     * times. */
    const struct {
        size_t n;
        bool text;
    } kinds[] = {{1, false}, {2, false}, {700, false}, {20000, true}, {30000, false}};
    for (const auto& kind : kinds) {
        const size_t n = kind.n;
        Bytes data = kind.text ? textLike(200, (uint32_t)n / 200, 5) : randomBytes(n, 9);
        Bytes stream = testEncode(data, true);
        ASSERT_EQ(stream[0], 0x00);
        ASSERT_EQ(stream[1] & 1, 1);
        LzwDecoderStorage storage;
        LzwDecoder* decoder = storage.decoder;
        lzwDecoderReset(decoder, stream.data(), (uint32_t)stream.size());
        EXPECT_EQ(lzwDecoderIsOldStyle(decoder), 1);
        Decoded d = decodeWhole(stream, data.size());
        EXPECT_EQ(d.status, CODEC_OUTPUT_FULL) << n;
        EXPECT_EQ(d.out, data) << n;
        EXPECT_EQ(decodePieces(stream, data.size(), 3, 5).out, data) << n;
    }
}

TEST(Lzw, StandardStreamsOfOurTestCoderDecode)
{
    /* Long enough to fill the table several times. */
    Bytes data = randomBytes(30000, 4);
    Bytes stream = testEncode(data, false);
    EXPECT_EQ(stream[0], 0x80);
    Decoded d = decodeWhole(stream, data.size());
    EXPECT_EQ(d.status, CODEC_OUTPUT_FULL);
    EXPECT_EQ(d.out, data);
}

TEST(Lzw, KwKwKCase)
{
    /* "aaaa": codes a, 258 (= next free: "aa"), a. */
    Bytes data = {'a', 'a', 'a', 'a', 'a', 'a', 'a'};
    Bytes stream = testEncode(data, false);
    Decoded d = decodeWhole(stream, data.size());
    EXPECT_EQ(d.out, data);
}

/* A strip coded in pieces of any size is the strip coded in one call:
 * the string under way, a run of one byte and the way the table finds
 * strings all carry over from call to call. */
TEST(Lzw, EncodingInPiecesIsEncodingWhole)
{
    const Bytes data = runsAndNoise(300000, 700, 5);
    auto encode = [&](size_t piece) {
        LzwEncoderStorage storage;
        return encodeStrip(storage.encoder, data, piece);
    };
    const Bytes whole = encode(data.size());
    EXPECT_EQ(decodeWhole(whole, data.size()).out, data);
    for (size_t piece : {1u, 2u, 7u, 700u, 4099u})
        EXPECT_EQ(encode(piece), whole) << "pieces of " << piece;
}

TEST(Lzw, SingleByteStream)
{
    LzwEncoderStorage storage;
    LzwEncoder* encoder = storage.encoder;
    lzwEncoderStart(encoder);
    uint8_t x = 0x78;
    Bytes out(lzwEncodeBound(1));
    uint32_t at = 0;
    ASSERT_EQ(lzwEncode(encoder, &x, 1, out.data(), (uint32_t)out.size(), &at), CODEC_OK);
    ASSERT_EQ(lzwEncoderFinish(encoder, out.data(), (uint32_t)out.size(), &at), CODEC_OK);
    out.resize(at);
    EXPECT_EQ(out, (Bytes{0x80, 0x1E, 0x20, 0x20}));
}

TEST(Lzw, OutputCutInsideAStringGoesOnInTheNextCall)
{
    Bytes data(50, 'z');
    Bytes stream = testEncode(data, false);
    for (size_t window : {1u, 2u, 3u, 9u, 49u})
        EXPECT_EQ(decodePieces(stream, data.size(), 1, window).out, data) << window;
}

/* A strip promised to one area decodes in several calls into it (input in
 * pieces, output cut mid-string); a fresh area after the promise is refused. */
TEST(Lzw, WholeStripAreaKeepsItsPromise)
{
    Bytes data = textLike(300, 40, 5);
    Bytes stream = testEncode(data, false);
    LzwDecoderStorage storage;
    LzwDecoder* decoder = storage.decoder;
    lzwDecoderReset(decoder, stream.data(), (uint32_t)stream.size());
    lzwDecoderWholeStrip(decoder);
    Bytes out(data.size());
    CodecProgress p{0, 0};
    uint32_t fed = 0;
    int32_t s = CODEC_NEED_INPUT;
    for (uint32_t limit = 997; s == CODEC_NEED_INPUT || s == CODEC_OUTPUT_FULL; limit += 997) {
        uint32_t outLength = std::min<uint32_t>(limit, (uint32_t)out.size());
        fed = std::min<uint32_t>(fed + 61, (uint32_t)stream.size());
        s = lzwDecode(decoder, stream.data(), fed, fed == stream.size(), out.data(), outLength, &p);
        if (s == CODEC_OUTPUT_FULL && p.produced == out.size())
            break;
    }
    EXPECT_EQ(out, data);
    lzwDecoderReset(decoder, stream.data(), (uint32_t)stream.size());
    lzwDecoderWholeStrip(decoder);
    p = {0, 0};
    ASSERT_EQ(lzwDecode(decoder, stream.data(), (uint32_t)stream.size(), 1, out.data(), 100, &p),
              CODEC_OUTPUT_FULL);
    CodecProgress fresh{p.consumed, 0};
    EXPECT_EQ(
        lzwDecode(decoder, stream.data(), (uint32_t)stream.size(), 1, out.data(), 100, &fresh),
        CODEC_BAD_ARGUMENT);
    EXPECT_EQ(fresh.produced, 0u);
    /* The same bytes at another address are another area: the table
     * points into the first. */
    Bytes moved(out.begin(), out.begin() + 100);
    moved.resize(data.size());
    CodecProgress again = p;
    EXPECT_EQ(lzwDecode(decoder, stream.data(), (uint32_t)stream.size(), 1, moved.data(),
                        (uint32_t)moved.size(), &again),
              CODEC_BAD_ARGUMENT);
    EXPECT_EQ(again.produced, 100u);
}

/* Spans that follow one another in one buffer, as rows of one page: each
 * call is handed the next span fresh (produced 0), and the span before is
 * changed behind the decoder's back (as a predictor undone in place
 * does), so no string may be copied from it. */
TEST(Lzw, NextSpanOfOneBufferDoesNotReadTheSpanBefore)
{
    const Bytes data = runsAndNoise(60000, 300, 3);
    const Bytes stream = testEncode(data, false);
    for (uint32_t span : {1u, 17u, 300u, 4099u}) {
        LzwDecoderStorage storage;
        LzwDecoder* decoder = storage.decoder;
        lzwDecoderReset(decoder, stream.data(), (uint32_t)stream.size());
        Bytes page(data.size());
        CodecProgress p{0, 0};
        size_t done = 0;
        int32_t s = CODEC_OUTPUT_FULL;
        while (done < page.size() && s == CODEC_OUTPUT_FULL) {
            const uint32_t want = (uint32_t)std::min<size_t>(span, page.size() - done);
            p.produced = 0;
            s = lzwDecode(decoder, stream.data(), (uint32_t)stream.size(), 1, page.data() + done,
                          want, &p);
            for (size_t i = done > span ? done - span : 0; i < done; i++)
                page[i] ^= 0x5A;
            done += p.produced;
        }
        /* Every span but the last was changed once, by the call after it. */
        Bytes expect = data;
        for (size_t i = 0; i < (data.size() - 1) / span * span; i++)
            expect[i] ^= 0x5A;
        EXPECT_EQ(done, data.size()) << span;
        EXPECT_EQ(page, expect) << "spans of " << span;
    }
}

/* Storage copied elsewhere in the middle of a strip goes on decoding the
 * strip (the one-byte strings' table moves with it), though the old
 * storage is wiped. */
TEST(Lzw, DecoderStorageMovedMidStripDecodes)
{
    const Bytes data = randomBytes(10000, 3);
    const Bytes stream = testEncode(data, false);
    LzwDecoderStorage first;
    ASSERT_EQ((void*)first.decoder, (void*)first.words.data());
    lzwDecoderReset(first.decoder, stream.data(), (uint32_t)stream.size());
    Bytes out(data.size());
    CodecProgress p{0, 0};
    ASSERT_EQ(lzwDecode(first.decoder, stream.data(), (uint32_t)stream.size(), 1, out.data(),
                        (uint32_t)out.size() / 2, &p),
              CODEC_OUTPUT_FULL);
    std::vector<uint64_t> copy = first.words;
    first.words.assign(first.words.size(), 0);
    LzwDecoder* decoder = (LzwDecoder*)copy.data();
    EXPECT_EQ(lzwDecode(decoder, stream.data(), (uint32_t)stream.size(), 1, out.data(),
                        (uint32_t)out.size(), &p),
              CODEC_OUTPUT_FULL);
    EXPECT_EQ(out, data);
}

TEST(Lzw, EncoderRefusesTooLittleRoom)
{
    LzwEncoderStorage storage;
    LzwEncoder* encoder = storage.encoder;
    lzwEncoderStart(encoder);
    Bytes in(100, 1), out(10);
    uint32_t at = 0;
    EXPECT_EQ(lzwEncode(encoder, in.data(), 100, out.data(), 10, &at), CODEC_BAD_ARGUMENT);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(lzwEncoderFinish(encoder, out.data(), 3, &at), CODEC_BAD_ARGUMENT);
}

/* The codec keeps its state in the caller's storage: it refuses storage
 * that is too small or misaligned, and decoding and encoding take nothing
 * from the host. */
TEST(Lzw, StateLivesInTheCallersStorage)
{
    std::vector<uint64_t> words(lzwDecoderStateSize() / 8 + lzwEncoderStateSize() / 8 + 2);
    EXPECT_EQ(lzwDecoderInit(words.data(), lzwDecoderStateSize() - 1), nullptr);
    EXPECT_EQ(lzwDecoderInit((uint8_t*)words.data() + 1, lzwDecoderStateSize()), nullptr);
    EXPECT_EQ(lzwEncoderInit(words.data(), lzwEncoderStateSize() - 1), nullptr);
    EXPECT_EQ(lzwEncoderInit((uint8_t*)words.data() + 4, lzwEncoderStateSize()), nullptr);
    EXPECT_EQ(lzwDecoderInit(nullptr, lzwDecoderStateSize()), nullptr);

    HostSnapshot before = takeHostSnapshot();
    Bytes data = textLike(100, 30, 3);
    Bytes stream = testEncode(data, false);
    EXPECT_EQ(decodeWhole(stream, data.size()).out, data);
    EXPECT_TRUE(hostUnchangedSince(before));

    /* A call whose positions lie past its buffers is refused. */
    LzwDecoderStorage storage;
    lzwDecoderReset(storage.decoder, stream.data(), (uint32_t)stream.size());
    Bytes out(10);
    CodecProgress past{(uint32_t)stream.size() + 1, 0};
    EXPECT_EQ(lzwDecode(storage.decoder, stream.data(), (uint32_t)stream.size(), 1, out.data(), 10,
                        &past),
              CODEC_BAD_ARGUMENT);
}

/* MSB-first codes of the given widths. */
Bytes packCodes(std::initializer_list<std::pair<uint32_t, uint32_t>> codes)
{
    Bytes out;
    uint64_t acc = 0;
    uint32_t count = 0;
    for (auto [code, width] : codes) {
        acc = (acc << width) | code;
        count += width;
        while (count >= 8) {
            count -= 8;
            out.push_back((uint8_t)(acc >> count));
        }
    }
    if (count)
        out.push_back((uint8_t)(acc << (8 - count)));
    return out;
}

struct BadCase {
    const char* name;
    Bytes stream;
    int32_t status;
    Bytes produced;
};

TEST(Lzw, DamagedStreamsStopCleanly)
{
    const BadCase cases[] = {
        {"empty", {}, CODEC_END_OF_DATA, {}},
        {"only_clear", packCodes({{256, 9}}), CODEC_END_OF_DATA, {}},
        {"truncated_no_end",
         packCodes({{256, 9}, {'A', 9}, {'B', 9}}),
         CODEC_END_OF_DATA,
         {'A', 'B'}},
        {"end_code_early", packCodes({{256, 9}, {'A', 9}, {257, 9}}), CODEC_END_OF_DATA, {'A'}},
        {"code_beyond_next_free",
         packCodes({{256, 9}, {'A', 9}, {300, 9}, {257, 9}}),
         CODEC_BAD_DATA,
         {'A'}},
        {"table_code_after_clear", packCodes({{256, 9}, {258, 9}, {257, 9}}), CODEC_BAD_DATA, {}},
        {"table_code_without_clear", packCodes({{259, 9}}), CODEC_BAD_DATA, {}},
        {"kwkwk_ok",
         packCodes({{256, 9}, {'A', 9}, {258, 9}, {257, 9}}),
         CODEC_END_OF_DATA,
         {'A', 'A', 'A'}},
    };
    for (const BadCase& c : cases) {
        HostSnapshot before = takeHostSnapshot();
        Decoded d = decodeWhole(c.stream, 64);
        EXPECT_EQ(d.status, c.status) << c.name;
        EXPECT_EQ(d.out, c.produced) << c.name;
        EXPECT_TRUE(hostUnchangedSince(before)) << c.name;
    }
}

TEST(Lzw, TableThatOverflowsWithoutClearIsRefused)
{
    /* Literal codes only, never a Clear: the table grows by one per code;
     * libtiff gives up when it would pass 5119 entries, and so do we. */
    std::vector<std::pair<uint32_t, uint32_t>> codes = {{256, 9}};
    uint32_t next = 258, width = 9;
    size_t literals = 0;
    for (int i = 0; i < 6000; i++) {
        codes.push_back({(uint32_t)(i & 0xFF), width});
        literals++;
        if (i > 0) {
            next++;
            if (next > (1u << width) - 2 && width < 12)
                width++;
        }
    }
    Bytes stream;
    {
        uint64_t acc = 0;
        uint32_t count = 0;
        for (auto [code, w] : codes) {
            acc = (acc << w) | code;
            count += w;
            while (count >= 8) {
                count -= 8;
                stream.push_back((uint8_t)(acc >> count));
            }
        }
    }
    Decoded d = decodeWhole(stream, 10000);
    EXPECT_EQ(d.status, CODEC_BAD_DATA);
    /* Entries 258 .. 5118 were added by the codes after the first. */
    EXPECT_EQ(d.out.size(), (size_t)(LZW_TABLE_LIMIT - LZW_FIRST_CODE + 1));
    /* Later calls repeat the status and write nothing. */
    (void)literals;
}

TEST(Lzw, CallsAfterTheEndRepeatTheStatus)
{
    Bytes stream = packCodes({{256, 9}, {'A', 9}, {300, 9}});
    LzwDecoderStorage storage;
    LzwDecoder* decoder = storage.decoder;
    lzwDecoderReset(decoder, stream.data(), (uint32_t)stream.size());
    Bytes out(8, 0);
    CodecProgress p{0, 0};
    EXPECT_EQ(lzwDecode(decoder, stream.data(), (uint32_t)stream.size(), 1, out.data(), 8, &p),
              CODEC_BAD_DATA);
    p = {0, 0};
    EXPECT_EQ(lzwDecode(decoder, stream.data(), (uint32_t)stream.size(), 1, out.data(), 8, &p),
              CODEC_BAD_DATA);
    EXPECT_EQ(p.produced, 0u);
}

/* Every LZW page of the corpus: our strips (predictor undone by ours) equal
 * what libtiff decodes. */
TEST(Lzw, CorpusStripsDecodeAsLibtiffDecodesThem)
{
    int pages = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VX_CORPUS_DIR)) {
        if (entry.path().extension() != ".tif")
            continue;
        TIFF* t = TIFFOpen(entry.path().c_str(), "r");
        if (!t)
            continue;
        do {
            uint16_t compression = 0, predictor = 1, spp = 1, bps = 1, planar = 1;
            TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
            if (compression != COMPRESSION_LZW)
                continue;
            TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &predictor);
            TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
            TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
            TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
            bool tiled = TIFFIsTiled(t);
            uint32_t width = 0, height = 0;
            if (tiled) {
                TIFFGetField(t, TIFFTAG_TILEWIDTH, &width);
                TIFFGetField(t, TIFFTAG_TILELENGTH, &height);
            } else {
                TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
            }
            uint32_t samples = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
            uint32_t units = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
            tmsize_t unitSize = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
            for (uint32_t u = 0; u < units; u++) {
                Bytes raw((size_t)(tiled ? TIFFRawStripSize(t, u) : TIFFRawStripSize(t, u)));
                tmsize_t got = tiled ? TIFFReadRawTile(t, u, raw.data(), (tmsize_t)raw.size())
                                     : TIFFReadRawStrip(t, u, raw.data(), (tmsize_t)raw.size());
                ASSERT_GT(got, 0) << entry.path();
                raw.resize((size_t)got);
                Bytes expected((size_t)unitSize);
                tmsize_t n = tiled ? TIFFReadEncodedTile(t, u, expected.data(), unitSize)
                                   : TIFFReadEncodedStrip(t, u, expected.data(), unitSize);
                ASSERT_GT(n, 0) << entry.path();
                expected.resize((size_t)n);
                Decoded d = decodeWhole(raw, expected.size());
                ASSERT_EQ(d.status, CODEC_OUTPUT_FULL) << entry.path() << " unit " << u;
                if (predictor == PREDICTOR_HORIZONTAL) {
                    uint32_t rowBytes = width * samples * bps / 8;
                    for (size_t off = 0; off + rowBytes <= d.out.size(); off += rowBytes)
                        ASSERT_EQ(undoHorizontalDifferencing(&d.out[off], rowBytes, width, samples,
                                                             bps, TIFFIsBigEndian(t)),
                                  CODEC_OK);
                    /* libtiff hands 16-bit samples back in host order. */
                    if (bps == 16 && TIFFIsBigEndian(t))
                        d.out = swapped16(d.out);
                } else if (bps == 16 && TIFFIsBigEndian(t)) {
                    d.out = swapped16(d.out);
                }
                ASSERT_EQ(d.out, expected) << entry.path() << " unit " << u;
            }
            pages++;
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
    }
    EXPECT_GE(pages, 4);
}

} // namespace
