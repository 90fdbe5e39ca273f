/* FillOrder 2 bit reversal: the word-at-a-time steps and the table tail give
 * each byte with its bits mirrored, at every length and alignment. */
#include <gtest/gtest.h>

#include "codecs/bit_order.h"
#include "tests/codecs/codec_test_data.h"

namespace
{

// Independent of the code under test: each set bit i sets bit 7 - i, so 0x12 (bits 1 and 4) gives
// 0x40 | 0x08 = 0x48.
uint8_t mirrored(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        if (b & (1 << i))
            r |= (uint8_t)(0x80 >> i);
    return r;
}

TEST(BitOrder, KnownBytes)
{
    // 0xA5, 0xFF and 0x00 mirror to themselves; the other four show that bits really move.
    uint8_t bytes[] = {0x01, 0x0F, 0xA5, 0x80, 0xFF, 0x00, 0x12};
    reverseBitOrder(bytes, sizeof bytes);
    const uint8_t want[] = {0x80, 0xF0, 0xA5, 0x01, 0xFF, 0x00, 0x48};
    EXPECT_EQ(0, memcmp(bytes, want, sizeof want));
}

TEST(BitOrder, EveryLengthAndOffsetMatchesTheBitMirror)
{
    const Bytes source = randomBytes(64, 7);
    for (uint32_t offset : {0u, 1u, 3u, 7u}) {
        // Length 0 must change nothing; ranges end by byte 40 of 64, so at least 24 bytes behind
        // them can show an overrun.
        for (uint32_t length = 0; length + offset <= 40; length++) {
            // Reversal works in place, so each round needs a fresh copy.
            Bytes data = source;
            reverseBitOrder(data.data() + offset, length);
            for (uint32_t i = 0; i < data.size(); i++) {
                const bool inside = i >= offset && i < offset + length;
                ASSERT_EQ(inside ? mirrored(source[i]) : source[i], data[i])
                    << "offset " << offset << " length " << length << " byte " << i;
            }
        }
    }
}

} // namespace
