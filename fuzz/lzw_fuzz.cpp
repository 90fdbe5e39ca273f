/* The LZW decoder on a raw strip.  Input: 1 byte of modes, 2 bytes of
 * output length, 1 byte of area length, then the code stream.  The strip is
 * decoded once into one output area with all input given (with the
 * whole-strip promise when mode bit 16 is set, as the load path decodes a
 * strip that fits its span), and once through a small reused area with the
 * input arriving in pieces; both must produce the same bytes and end with
 * the same status. */
#include <stdint.h>

#include <vector>

#include "codecs/lzw.h"
#include "fuzz/fuzz_codec_input.h"

namespace
{

struct Decoded {
    int32_t status;
    uint32_t produced;
};

Decoded decodeWhole(LzwDecoder* decoder, const uint8_t* in, uint32_t inLength, uint8_t* out,
                    uint32_t outLength)
{
    CodecProgress progress = {0, 0};
    int32_t status = lzwDecode(decoder, in, inLength, 1, out, outLength, &progress);
    if (progress.produced > outLength || progress.consumed > inLength)
        abort();
    return {status, progress.produced};
}

/* Areas of areaLength bytes, each handed over fresh (produced 0) unless
 * `keepArea` asks to fill one area in several calls; the input grows by
 * `step` bytes whenever the decoder asks for more. */
Decoded decodePieces(LzwDecoder* decoder, const uint8_t* in, uint32_t inLength, uint32_t step,
                     uint32_t areaLength, bool keepArea, uint8_t* joined, uint32_t outLength)
{
    std::vector<uint8_t> area(areaLength);
    uint32_t visible = growInput(0, inLength, step);
    uint32_t consumed = 0, total = 0;
    int32_t status = CODEC_OUTPUT_FULL;
    /* Every call consumes input or produces output; bound the loop anyway. */
    for (uint64_t calls = 0; total < outLength && calls < 4ull * (inLength + outLength) + 16;
         calls++) {
        uint32_t want = outLength - total < areaLength ? outLength - total : areaLength;
        CodecProgress progress = {consumed, 0};
        uint32_t limit = keepArea ? (want + 1) / 2 : want;
        status =
            lzwDecode(decoder, in, visible, visible == inLength, area.data(), limit, &progress);
        if (status == CODEC_OUTPUT_FULL && keepArea && limit < want)
            status =
                lzwDecode(decoder, in, visible, visible == inLength, area.data(), want, &progress);
        if (progress.produced > want || progress.consumed > visible || progress.consumed < consumed)
            abort();
        memcpy(joined + total, area.data(), progress.produced);
        total += progress.produced;
        consumed = progress.consumed;
        if (status == CODEC_NEED_INPUT) {
            if (visible == inLength)
                abort(); /* asked for input after the end */
            visible = growInput(visible, inLength, step);
            continue;
        }
        if (status != CODEC_OUTPUT_FULL)
            break;
    }
    return {status, total};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ParamReader params = {data, size, 0};
    uint32_t modes = takeByte(&params);
    uint32_t outLength = 1 + takeU16(&params);
    uint32_t areaLength = 1 + takeByte(&params) * 3;
    if (size > (1u << 20))
        return 0;
    const int64_t blocksBefore = liveHostBlocks();
    const uint8_t* in = data + params.at;
    uint32_t inLength = (uint32_t)(size - params.at);

    std::vector<uint64_t> storage(lzwDecoderStateSize() / 8 + 1);
    LzwDecoder* decoder = lzwDecoderInit(storage.data(), (uint32_t)(storage.size() * 8));
    if (!decoder)
        abort();
    lzwDecoderReset(decoder, in, inLength);
    if (modes & 16)
        lzwDecoderWholeStrip(decoder);
    uint8_t* whole = new uint8_t[outLength];
    Decoded a = decodeWhole(decoder, in, inLength, whole, outLength);
    /* A finished decoder repeats its status and writes nothing. */
    if (a.status == CODEC_END_OF_DATA || a.status == CODEC_BAD_DATA) {
        CodecProgress again = {0, 0};
        if (lzwDecode(decoder, in, inLength, 1, whole, outLength, &again) != a.status ||
            again.produced != 0)
            abort();
    }

    uint8_t* joined = new uint8_t[outLength];
    lzwDecoderReset(decoder, in, inLength);
    Decoded b = decodePieces(decoder, in, inLength, inputStep(modes), areaLength, (modes & 8) != 0,
                             joined, outLength);
    requireSameDecode("lzw", a.status, a.produced, whole, b.status, b.produced, joined);

    delete[] joined;
    delete[] whole;
    requireNoHostBlocks("lzw", blocksBefore);
    return 0;
}
