/* The Modified Huffman decoder on a raw strip.  Input: 1 byte of modes,
 * 2 bytes of row width, 1 byte of extra row stride, 1 byte of row count,
 * then the coded rows.  Bit 3 of the modes reverses the bit order of the
 * data (FillOrder 2, as the load path does before decoding).  The strip is
 * decoded once with all input given, and once a few rows per call with the
 * input arriving in pieces; both must give the same rows and status. */
#include <stdint.h>

#include <vector>

#include "codecs/bit_order.h"
#include "codecs/mh.h"
#include "fuzz/fuzz_codec_input.h"

namespace
{

struct Decoded {
    int32_t status;
    uint32_t produced;
};

/* Decodes up to `rowsPerCall` rows per call into a reused area. */
Decoded decodePieces(const MhDecoder* decoder, const uint8_t* in, uint32_t inLength, uint32_t step,
                     uint32_t rowsPerCall, uint8_t* joined, uint32_t outLength)
{
    const uint32_t stride = (uint32_t)decoder->rowStride;
    std::vector<uint8_t> area((size_t)stride * rowsPerCall);
    uint32_t visible = growInput(0, inLength, step);
    uint32_t consumed = 0, total = 0;
    int32_t status = CODEC_OUTPUT_FULL;
    while (outLength - total >= stride) {
        uint32_t rows = (outLength - total) / stride;
        if (rows > rowsPerCall)
            rows = rowsPerCall;
        CodecProgress progress = {consumed, 0};
        status = mhDecodeRows(decoder, in, visible, visible == inLength, area.data(), rows * stride,
                              &progress);
        if (progress.produced > rows * stride || progress.produced % stride != 0 ||
            progress.consumed > visible || progress.consumed < consumed)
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
    uint32_t width = 1 + takeU16(&params) % 4096;
    uint32_t extraStride = takeByte(&params) % 5;
    uint32_t rowCount = 1 + takeByte(&params);
    if (size > (1u << 20))
        return 0;
    const int64_t blocksBefore = liveHostBlocks();
    std::vector<uint8_t> in(data + params.at, data + size);
    if (modes & 8)
        reverseBitOrder(in.data(), (uint32_t)in.size());
    const uint32_t inLength = (uint32_t)in.size();

    MhDecoder decoder;
    std::vector<uint64_t> work(mhDecoderWorkSize((int32_t)width) / 8 + 1);
    if (mhDecoderInit(&decoder, (int32_t)width, (int32_t)((width + 7) / 8 + extraStride),
                      work.data(), (uint32_t)(work.size() * 8)) != CODEC_OK)
        abort();
    /* A partial row's worth of room at the end must stay unwritten. */
    const uint32_t stride = (uint32_t)decoder.rowStride;
    const uint32_t outLength = rowCount * stride + (modes & 16 ? stride / 2 : 0);

    uint8_t* whole = new uint8_t[outLength];
    CodecProgress progress = {0, 0};
    int32_t status = mhDecodeRows(&decoder, in.data(), inLength, 1, whole, outLength, &progress);
    if (progress.produced > outLength || progress.produced % stride != 0 ||
        progress.consumed > inLength)
        abort();
    /* Decoded rows never set bits past the width. */
    if (width % 8 != 0)
        for (uint32_t at = 0; at < progress.produced; at += stride)
            if (whole[at + width / 8] & (0xFFu >> (width % 8)))
                abort();

    uint8_t* joined = new uint8_t[outLength];
    Decoded b = decodePieces(&decoder, in.data(), inLength, inputStep(modes),
                             1 + ((modes >> 5) & 7), joined, outLength);
    requireSameDecode("mh", status, progress.produced, whole, b.status, b.produced, joined);

    delete[] joined;
    delete[] whole;
    requireNoHostBlocks("mh", blocksBefore);
    return 0;
}
