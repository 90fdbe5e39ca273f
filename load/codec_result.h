/* The one place where a codec's status becomes the filter's result. */
#ifndef VXTIFF_LOAD_CODEC_RESULT_H
#define VXTIFF_LOAD_CODEC_RESULT_H

#include "codecs/codec_status.h"
#include "vxtiff.h"

/* The FilterResult of a codec status once the caller has given all the
 * input it has: 1 when the call did its work (out filled), FLT_READ_FAILED
 * when the data ended first (a short or truncated strip), FLT_INVALID_FILE
 * for bad data, FLT_BAD_REQUEST for a call the codec refused, and
 * FLT_UNSUPPORTED_LAYOUT for a layout it does not handle. */
static inline FilterResult codecResult(CodecStatus status)
{
    switch (status) {
    case CODEC_OK:
    case CODEC_OUTPUT_FULL:
        return FLT_OK;
    case CODEC_NEED_INPUT:
    case CODEC_END_OF_DATA:
        return FLT_READ_FAILED;
    case CODEC_BAD_DATA:
        return FLT_INVALID_FILE;
    case CODEC_UNSUPPORTED:
        return FLT_UNSUPPORTED_LAYOUT;
    default:
        return FLT_BAD_REQUEST;
    }
}

#endif
