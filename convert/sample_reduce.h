/* Samples deeper than a host bitmap holds (12 or 16 bits per sample RGB)
 * reduced to their top 8 bits, v >> (bits - 8). */
#ifndef VXTIFF_CONVERT_SAMPLE_REDUCE_H
#define VXTIFF_CONVERT_SAMPLE_REDUCE_H

#include <stdint.h>

/* In place: pixelCount pixels of samplesPerPixel samples of `bits` bits
 * (12: packed most significant bit first, as TIFF stores them; 16: 16-bit
 * words, most significant byte first when bigEndian) become pixels of the
 * first `keep` samples, one byte each.  Reads and writes at most rowBytes
 * bytes; does nothing for other sizes or keep above samplesPerPixel. */
void reduceSamplesToBytes(uint8_t* row, uint32_t rowBytes, int32_t pixelCount,
                          int32_t samplesPerPixel, int32_t keep, int32_t bits, int32_t bigEndian);

#endif
