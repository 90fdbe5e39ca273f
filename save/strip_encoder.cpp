/* The save's encoder adapter over the LZW, PackBits and Modified Huffman
 * encoders of codecs/. */
#include "save/strip_encoder.h"

#include <string.h>

#include "codecs/packbits.h"

namespace
{

/* An encoder's own refusal becomes a request fault of the save: the
 * driver sizes every span, so it means a broken contract. */
FilterResult fromCodec(CodecStatus status)
{
    return status == CODEC_OK ? FLT_OK : FLT_BAD_REQUEST;
}

} // namespace

FilterResult stripEncoderInit(StripEncoder* encoder, int32_t kind, uint32_t rowBytes, int32_t width,
                              int32_t polarity)
{
    // Clears storage and lzw before the first return, so a failed init leaves no stray pointer for
    // stripEncoderRelease to hand to hostFree.
    memset(encoder, 0, sizeof *encoder);
    encoder->kind = kind;
    encoder->rowBytes = rowBytes;
    // MH sizes its storage from width, and a work size of 0 is how mhEncoderWorkSize turns a width
    // down.
    if (kind == STRIP_MH) {
        const uint32_t size = mhEncoderWorkSize(width);
        if (size == 0)
            return FLT_BAD_REQUEST;
        encoder->storage = hostAlloc(size);
        if (!encoder->storage)
            return FLT_NO_MEMORY;
        // A refusal here leaves storage allocated: only stripEncoderRelease frees it, so the
        // caller must release after a failed init too.
        return fromCodec(mhEncoderInit(&encoder->mh, width, (int32_t)rowBytes, polarity,
                                       encoder->storage, size));
    }
    if (rowBytes == 0)
        return FLT_BAD_REQUEST;
    if (kind == STRIP_LZW) {
        const uint32_t size = lzwEncoderStateSize();
        encoder->storage = hostAlloc(size);
        if (!encoder->storage)
            return FLT_NO_MEMORY;
        encoder->lzw = lzwEncoderInit(encoder->storage, size);
        if (!encoder->lzw)
            return FLT_BAD_REQUEST;
    }
    return FLT_OK;
}

uint32_t stripEncoderRowBound(const StripEncoder* encoder)
{
    // Needs a finished init: the MH bound reads encoder->mh, which is all zero until mhEncoderInit
    // has run.
    switch (encoder->kind) {
    case STRIP_PACKBITS:
        return packBitsRowBound(encoder->rowBytes);
    case STRIP_LZW:
        return lzwEncodeBound(encoder->rowBytes);
    case STRIP_MH:
        return mhEncodeRowBound(encoder->mh.rowWidth);
    default:
        return encoder->rowBytes;
    }
}

uint32_t stripEncoderEndBound(const StripEncoder* encoder)
{
    // LZW alone writes something after the last row; stripEncoderEnd returns at once for the other
    // kinds, so they need no room.
    return encoder->kind == STRIP_LZW ? LZW_FINISH_ROOM : 0;
}

FilterResult stripEncoderStart(StripEncoder* encoder)
{
    if (encoder->kind == STRIP_LZW)
        lzwEncoderStart(encoder->lzw);
    return FLT_OK;
}

FilterResult stripEncodeRow(StripEncoder* encoder, const uint8_t* row, uint8_t* out,
                            uint32_t outLength, uint32_t* position)
{
    switch (encoder->kind) {
    case STRIP_PACKBITS:
        return fromCodec(packBitsEncodeRow(row, encoder->rowBytes, out, outLength, position));
    case STRIP_LZW:
        return fromCodec(lzwEncode(encoder->lzw, row, encoder->rowBytes, out, outLength, position));
    case STRIP_MH:
        return fromCodec(
            mhEncodeRows(&encoder->mh, row, encoder->rowBytes, out, outLength, position));
    default:
        // The room is taken as a difference, so *position must not lie above outLength or it would
        // wrap. With outLength 100, *position 90 and rows of 12 bytes, 10 < 12 refuses the row
        // before anything is written.
        if (outLength - *position < encoder->rowBytes)
            return FLT_BAD_REQUEST;
        memcpy(out + *position, row, encoder->rowBytes);
        *position += encoder->rowBytes;
        return FLT_OK;
    }
}

FilterResult stripEncoderEnd(StripEncoder* encoder, uint8_t* out, uint32_t outLength,
                             uint32_t* position)
{
    if (encoder->kind != STRIP_LZW)
        return FLT_OK;
    return fromCodec(lzwEncoderFinish(encoder->lzw, out, outLength, position));
}

void stripEncoderRelease(StripEncoder* encoder)
{
    hostFree(encoder->storage);
    // lzw points into storage, so both are cleared together. The encoder needs a new
    // stripEncoderInit before it codes again.
    encoder->storage = nullptr;
    encoder->lzw = nullptr;
}
