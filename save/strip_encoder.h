/* One adapter over the byte encoders a save uses, so that the save driver
 * calls every compression the same way: start a strip, code rows into an
 * output span, finish the strip. */
#ifndef VXTIFF_SAVE_STRIP_ENCODER_H
#define VXTIFF_SAVE_STRIP_ENCODER_H

#include <stdint.h>

#include "codecs/lzw.h"
#include "codecs/mh.h"
#include "vxtiff.h"

#define STRIP_RAW 0
#define STRIP_PACKBITS 1
#define STRIP_LZW 2
#define STRIP_MH 3

typedef struct StripEncoder {
    int32_t kind;      /* STRIP_* */
    uint32_t rowBytes; /* bytes of each row handed in */
    LzwEncoder* lzw;   /* in storage */
    MhEncoder mh;      /* its change list in storage */
    void* storage;     /* the codec's state, which the adapter owns */
} StripEncoder;

/* For STRIP_MH, width and polarity (1: a 1 bit is white) describe the rows.
 * 1, FLT_BAD_REQUEST, FLT_NO_MEMORY (the LZW encoder's state, the MH
 * encoder's change list). */
FilterResult stripEncoderInit(StripEncoder* encoder, int32_t kind, uint32_t rowBytes, int32_t width,
                              int32_t polarity);
/* Output room one row needs at most, and the end of a strip. */
uint32_t stripEncoderRowBound(const StripEncoder* encoder);
uint32_t stripEncoderEndBound(const StripEncoder* encoder);
/* Starts a strip.  1. */
FilterResult stripEncoderStart(StripEncoder* encoder);
/* Codes one row at out + *position (room: stripEncoderRowBound). */
FilterResult stripEncodeRow(StripEncoder* encoder, const uint8_t* row, uint8_t* out,
                            uint32_t outLength, uint32_t* position);
/* Ends the strip (room: stripEncoderEndBound). */
FilterResult stripEncoderEnd(StripEncoder* encoder, uint8_t* out, uint32_t outLength,
                             uint32_t* position);
void stripEncoderRelease(StripEncoder* encoder);

#endif
