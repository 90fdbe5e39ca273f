/* TIFF Predictor 2: horizontal differencing of the samples of one row.
 *
 * Each sample is stored as its difference from the same sample of the pixel
 * to its left, modulo the sample size.  The routines work in place on a row
 * of rowLength bytes holding pixelCount pixels of samplesPerPixel samples;
 * 16- and 32-bit samples are in the file's byte order (bigEndian 1 for "MM"
 * files) and stay in it.  They refuse (CODEC_UNSUPPORTED) sample sizes
 * other than 8, 16 and 32 bits, as libtiff does, and (CODEC_BAD_ARGUMENT) a
 * pixel count that the row cannot hold; otherwise CODEC_OK. */
#ifndef VXTIFF_CODECS_PREDICTOR_H
#define VXTIFF_CODECS_PREDICTOR_H

#include <stdint.h>

#include "codecs/codec_status.h"

/* Restores a differenced row (decoding). */
CodecStatus undoHorizontalDifferencing(uint8_t* row, uint32_t rowLength, uint32_t pixelCount,
                                       uint32_t samplesPerPixel, uint32_t bitsPerSample,
                                       int32_t bigEndian);
/* Differences a row (encoding); the inverse of the above. */
CodecStatus applyHorizontalDifferencing(uint8_t* row, uint32_t rowLength, uint32_t pixelCount,
                                        uint32_t samplesPerPixel, uint32_t bitsPerSample,
                                        int32_t bigEndian);

/* 5-5-5 pixels, one 16-bit little-endian word each (bits 10-14, 5-9, 0-4):
 * every field restored modulo 32 on its own; bit 15 is kept from the
 * source.  Returns CODEC_BAD_ARGUMENT when 2 * pixelCount exceeds rowLength. */
CodecStatus undoDifferencing555(uint8_t* row, uint32_t rowLength, uint32_t pixelCount);

#endif
