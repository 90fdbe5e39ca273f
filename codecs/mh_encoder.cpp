/* Modified Huffman encoding: runs measured a byte at a time where the row
 * allows, codes written most significant bit first, every row padded to a
 * byte boundary. */
#include "codecs/mh.h"
#include "fax/ccitt_codes.h"

CodecStatus mhEncoderInit(MhEncoder* encoder, int32_t rowWidth, int32_t rowStride, int32_t polarity)
{
    if (rowWidth < 1 || rowStride < 1 || (rowWidth - 1) / 8 + 1 > rowStride)
        return CODEC_BAD_ARGUMENT;
    encoder->rowWidth = rowWidth;
    encoder->rowStride = rowStride;
    encoder->polarity = polarity != 0;
    return CODEC_OK;
}

uint32_t mhEncodeRowBound(int32_t rowWidth)
{
    /* A white run of 1 pixel takes 6 bits, a black one 3; a row that starts
     * black adds the 8-bit white 0; long runs cost far less per pixel. */
    if (rowWidth < 1)
        return 8;
    uint64_t bits = (uint64_t)rowWidth * 6 + 8 + 64;
    uint64_t bytes = (bits + 7) / 8;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bytes;
}

typedef struct BitWriter {
    uint8_t* out;
    uint32_t at;
    uint32_t partial; /* bits not yet written, the low `count` ones */
    uint32_t count;
} BitWriter;

static inline void putBits(BitWriter* w, uint32_t bits, uint32_t length)
{
    w->partial = (w->partial << length) | bits;
    w->count += length;
    while (w->count >= 8) {
        w->count -= 8;
        w->out[w->at++] = (uint8_t)(w->partial >> w->count);
    }
    w->partial &= (1u << w->count) - 1;
}

static void putRun(BitWriter* w, uint32_t run, int32_t black)
{
    while (run >= CCITT_LARGEST_MAKEUP + CCITT_MAKEUP_STEP) {
        CcittCode c = ccittMakeUpCode(CCITT_LARGEST_MAKEUP, black);
        putBits(w, c.bits, c.length);
        run -= CCITT_LARGEST_MAKEUP;
    }
    if (run >= CCITT_MAKEUP_STEP) {
        uint32_t makeUp = run / CCITT_MAKEUP_STEP * CCITT_MAKEUP_STEP;
        CcittCode c = ccittMakeUpCode((int32_t)makeUp, black);
        putBits(w, c.bits, c.length);
        run -= makeUp;
    }
    CcittCode c = black ? kCcittBlackTerminating[run] : kCcittWhiteTerminating[run];
    putBits(w, c.bits, c.length);
}

/* First position from start on whose bit differs from bitValue, or width. */
static uint32_t runEnd(const uint8_t* row, uint32_t start, uint32_t width, uint32_t bitValue)
{
    const uint8_t same = bitValue ? 0xFF : 0x00;
    uint32_t p = start;
    while (p < width && (p & 7)) {
        if (((row[p >> 3] >> (7 - (p & 7))) & 1) != bitValue)
            return p;
        p++;
    }
    while (p + 8 <= width && row[p >> 3] == same)
        p += 8;
    while (p < width && ((row[p >> 3] >> (7 - (p & 7))) & 1) == bitValue)
        p++;
    return p;
}

CodecStatus mhEncodeRows(const MhEncoder* encoder, const uint8_t* in, uint32_t inLength,
                         uint8_t* out, uint32_t outLength, uint32_t* outPosition)
{
    const uint32_t stride = (uint32_t)encoder->rowStride;
    const uint32_t width = (uint32_t)encoder->rowWidth;
    if (encoder->rowWidth < 1 || stride == 0 || inLength % stride != 0 || *outPosition > outLength)
        return CODEC_BAD_ARGUMENT;
    uint64_t need = (uint64_t)(inLength / stride) * mhEncodeRowBound(encoder->rowWidth);
    if (need > outLength - *outPosition)
        return CODEC_BAD_ARGUMENT;
    const uint32_t whiteBit = encoder->polarity ? 1u : 0u;
    BitWriter w = {out, *outPosition, 0, 0};
    for (uint32_t r = 0; r < inLength / stride; r++) {
        const uint8_t* row = in + (uint64_t)r * stride;
        uint32_t p = 0;
        int32_t black = 0;
        /* A row always starts with a white run, of 0 pixels if need be. */
        do {
            uint32_t end = runEnd(row, p, width, black ? !whiteBit : whiteBit);
            putRun(&w, end - p, black);
            p = end;
            black = !black;
        } while (p < width);
        if (w.count)
            putBits(&w, 0, 8 - w.count);
    }
    *outPosition = w.at;
    return CODEC_OK;
}
