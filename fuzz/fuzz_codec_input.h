/* Shared by the codec harnesses: the input's first bytes are parameters,
 * the rest is the coded data; exact-size heap buffers so that the sanitizer
 * sees any write past an output length; and the piecewise decode that must
 * agree with decoding everything at once. */
#ifndef VXTIFF_FUZZ_FUZZ_CODEC_INPUT_H
#define VXTIFF_FUZZ_FUZZ_CODEC_INPUT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vxhost.h"

/* Reads parameter bytes off the front of the input; missing bytes read 0. */
struct ParamReader {
    const uint8_t* data;
    size_t size;
    size_t at;
};

static inline uint32_t takeByte(ParamReader* p)
{
    return p->at < p->size ? p->data[p->at++] : 0;
}

static inline uint32_t takeU16(ParamReader* p)
{
    uint32_t high = takeByte(p);
    return (high << 8) | takeByte(p);
}

/* The input step of a piecewise decode: 0 gives the whole rest at once. */
static inline uint32_t inputStep(uint32_t selector)
{
    static const uint32_t steps[] = {0, 1, 2, 3, 7, 64, 509, 4096};
    return steps[selector & 7];
}

/* The next input length of a piecewise decode that grows the visible part
 * of the coded data by `step` bytes (all of it when step is 0). */
static inline uint32_t growInput(uint32_t visible, uint32_t total, uint32_t step)
{
    if (step == 0 || total - visible <= step)
        return total;
    return visible + step;
}

/* Fails the run (libFuzzer keeps the input) when the two decodes differ. */
static inline void requireSameDecode(const char* codec, int32_t wholeStatus, uint32_t wholeProduced,
                                     const uint8_t* whole, int32_t pieceStatus,
                                     uint32_t pieceProduced, const uint8_t* pieces)
{
    if (wholeStatus != pieceStatus || wholeProduced != pieceProduced ||
        (wholeProduced != 0 && memcmp(whole, pieces, wholeProduced) != 0)) {
        fprintf(stderr, "%s: whole decode status %d, %u bytes; piecewise status %d, %u bytes\n",
                codec, (int)wholeStatus, (unsigned)wholeProduced, (int)pieceStatus,
                (unsigned)pieceProduced);
        abort();
    }
}

static inline int64_t liveHostBlocks(void)
{
    HostStats stats;
    hostGetStats(&stats);
    return stats.liveBlocks;
}

/* The decoder gave back every block it took since `before`. */
static inline void requireNoHostBlocks(const char* codec, int64_t before)
{
    int64_t now = liveHostBlocks();
    if (now != before) {
        fprintf(stderr, "%s left %lld host blocks\n", codec, (long long)(now - before));
        abort();
    }
}

#endif
