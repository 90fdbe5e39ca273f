/* The PackBits decoder on a raw strip.  Input: 1 byte of modes, 2 bytes of
 * output length, 1 byte of row length, then the packets.  The strip is
 * decoded once into one output area with all input given, and once row by
 * row (packets crossing rows) with the input arriving in pieces; both must
 * produce the same bytes and end with the same status. */
#include <stdint.h>

#include <vector>

#include "codecs/packbits.h"
#include "fuzz/fuzz_codec_input.h"

namespace
{

struct Decoded {
    int32_t status;
    uint32_t produced;
};

Decoded decodeRows(const uint8_t* in, uint32_t inLength, uint32_t step, uint32_t rowLength,
                   uint8_t* joined, uint32_t outLength)
{
    PackBitsDecoder decoder;
    packBitsDecoderReset(&decoder);
    std::vector<uint8_t> row(rowLength);
    uint32_t visible = growInput(0, inLength, step);
    uint32_t consumed = 0, total = 0;
    int32_t status = CODEC_OUTPUT_FULL;
    while (total < outLength) {
        uint32_t want = outLength - total < rowLength ? outLength - total : rowLength;
        CodecProgress progress = {consumed, 0};
        for (;;) {
            status = packBitsDecode(&decoder, in, visible, visible == inLength, row.data(), want,
                                    &progress);
            if (status != CODEC_NEED_INPUT)
                break;
            if (visible == inLength)
                abort(); /* asked for input after the end */
            visible = growInput(visible, inLength, step);
        }
        if (progress.produced > want || progress.consumed > visible)
            abort();
        memcpy(joined + total, row.data(), progress.produced);
        total += progress.produced;
        consumed = progress.consumed;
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
    uint32_t outLength = takeU16(&params);
    uint32_t rowLength = 1 + takeByte(&params);
    if (size > (1u << 20))
        return 0;
    const uint8_t* in = data + params.at;
    uint32_t inLength = (uint32_t)(size - params.at);

    PackBitsDecoder decoder;
    packBitsDecoderReset(&decoder);
    uint8_t* whole = new uint8_t[outLength ? outLength : 1];
    CodecProgress progress = {0, 0};
    int32_t status = packBitsDecode(&decoder, in, inLength, 1, whole, outLength, &progress);
    if (progress.produced > outLength || progress.consumed > inLength)
        abort();
    if (outLength == 0 && status != CODEC_OUTPUT_FULL)
        abort();

    uint8_t* joined = new uint8_t[outLength ? outLength : 1];
    Decoded rows = decodeRows(in, inLength, inputStep(modes), rowLength, joined, outLength);
    requireSameDecode("packbits", status, progress.produced, whole, rows.status, rows.produced,
                      joined);
    delete[] joined;
    delete[] whole;
    return 0;
}
