/* LZW encoding of grainy photographs, whose strings are mostly one or two
 * bytes long: libtiff's code stream byte for byte, over the many tables of
 * one strip, whether the rows come whole or in pieces of a few bytes, and
 * strip after strip through one encoder (the tables of earlier strips
 * must leave nothing behind that a later one finds). */
#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/lzw.h"
#include "tests/codecs/codec_test_data.h"

namespace
{

/* Grain of a few levels over slowly changing colour, as in a photograph:
 * pairs of bytes come back often, longer strings seldom. */
Bytes grainyPhoto(uint32_t width, uint32_t height, uint32_t seed)
{
    Bytes noise = randomBytes((size_t)width * height * 3, seed);
    Bytes b(noise.size());
    for (size_t k = 0; k < b.size(); k++) {
        const size_t x = k / 3 % width, y = k / 3 / width;
        const size_t flat = k % 3 == 1 ? (x / 24) ^ (y / 48) : x / 16 + y / 32 + noise[k] % 6;
        b[k] = (uint8_t)flat;
    }
    return b;
}

} // namespace

TEST(LzwEncoder, GrainyPhotoIsLibtiffsStreamWholeAndInPieces)
{
    ImageSpec s;
    s.width = 1024, s.height = 160, s.spp = 3;
    s.compression = COMPRESSION_LZW;
    s.photometric = PHOTOMETRIC_RGB;
    const Bytes image = grainyPhoto(s.width, s.height, 21);
    const std::vector<Bytes> theirs = libtiffRawStrips(s, image);
    ASSERT_EQ(theirs.size(), 1u);
    /* Dozens of tables in the strip (each at most 4094 codes of 12 bits). */
    ASSERT_GT(theirs[0].size(), 40u * 4094 * 12 / 8);
    LzwEncoderStorage storage;
    for (size_t piece :
         {image.size(), (size_t)specRowBytes(s), (size_t)1, (size_t)2, (size_t)3, (size_t)1001})
        EXPECT_EQ(encodeStrip(storage.encoder, image, piece), theirs[0]) << "pieces of " << piece;
}

TEST(LzwEncoder, StripsAfterAPhotoAreLibtiffsStreams)
{
    /* A photograph, then pages that share its first bytes and then differ,
     * so that strings the photograph's tables held would be wrong. */
    ImageSpec s;
    s.width = 512, s.height = 64, s.spp = 3;
    s.compression = COMPRESSION_LZW;
    s.photometric = PHOTOMETRIC_RGB;
    LzwEncoderStorage storage;
    for (uint32_t seed : {5u, 6u, 7u}) {
        Bytes image = grainyPhoto(s.width, s.height, seed);
        for (size_t k = image.size() / 2; k < image.size(); k++)
            image[k] = (uint8_t)(image[k] * seed);
        const std::vector<Bytes> theirs = libtiffRawStrips(s, image);
        ASSERT_EQ(theirs.size(), 1u);
        EXPECT_EQ(encodeStrip(storage.encoder, image, specRowBytes(s)), theirs[0])
            << "seed " << seed;
    }
}
