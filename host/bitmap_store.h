/* The storage behind a BitmapDesc.  The descriptor's hostStorage field
 * holds a tag and a handle into a table of storage records; the record, not
 * the descriptor, is the authority on the shape of the rows, so a
 * descriptor whose fields were changed afterwards can never make a service
 * reach past the storage. */
#ifndef VXHOST_BITMAP_STORE_H
#define VXHOST_BITMAP_STORE_H

#include <stdint.h>

#include "vxhost.h"

typedef struct BitmapStorage {
    uint8_t* bits;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    int32_t accessCount;
} BitmapStorage;

/* Row stride of a bitmap: rows padded to a multiple of 4 bytes, as in a
 * device-independent bitmap.  0 when the shape is invalid or the stride
 * would not fit in 31 bits. */
int32_t bitmapStride(int32_t width, int32_t bitsPerPixel);

/* Copy of the storage record of `bitmap`, false when it has no storage.
 * The record stays valid while the caller uses the bitmap and nobody frees
 * it at the same time (one bitmap is worked on by one thread). */
bool findBitmapStorage(const BitmapDesc* bitmap, BitmapStorage* storage);
/* Replaces the record (new bits and shape) after a rotation. */
bool replaceBitmapStorage(const BitmapDesc* bitmap, const BitmapStorage* storage);

/* Reading and writing one pixel of a row for every depth: below 8 bits and
 * other depths not a multiple of 8, packed from the most significant bit;
 * 12 bits two pixels in three bytes, low byte first; 16 bits
 * little-endian; 24 and 32 bits the bytes in order. */
uint32_t getRowPixel(const uint8_t* row, int32_t x, int32_t bitsPerPixel);
void setRowPixel(uint8_t* row, int32_t x, int32_t bitsPerPixel, uint32_t value);

#endif
