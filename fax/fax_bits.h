/* Bit input and output of the fax codec, most significant bit first.
 *
 * The reader holds up to 64 bits of lookahead, `count` of them counted.
 * Past the end of the data it shifts in zero bits and counts them, so a
 * lookup may peek beyond the data safely; once a consumed code reaches into those bits the data has
 * ended (faxPastEnd).  Data of FillOrder 2 is bit-reversed before it is read. */
#ifndef VX_FAX_FAX_BITS_H
#define VX_FAX_FAX_BITS_H

#include <stdint.h>
#include <string.h>

#include "codecs/bit_order.h"
#include "fax/fax_tables.h"

typedef struct FaxBitReader {
    const uint8_t* next; /* next byte to take into the window */
    const uint8_t* end;  /* end of the data */
    uint64_t window;     /* unread bits, the first at bit 63 */
    int32_t count;       /* bits counted in the window, 0..64 */
    int32_t padding;     /* zero bits put in past the end of the data */
} FaxBitReader;

static inline void faxReaderInit(FaxBitReader* r, const uint8_t* data, uint32_t length)
{
    r->next = data;
    r->end = data + length;
    r->window = 0;
    r->count = 0;
    r->padding = 0;
}

/* Tops the window up to at least 56 bits.  While 8 bytes remain this is
 * one load and no branch on the count: the word is ORed in behind the
 * counted bits and only whole bytes are counted, so the bits below the
 * count are the data's own next bits, which a later load puts back in the
 * same place. */
static inline void faxFill(FaxBitReader* r)
{
    if (r->end - r->next >= 8) {
        uint64_t word;
        memcpy(&word, r->next, 8);
#if defined(__GNUC__) || defined(__clang__)
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
#else
        word = ((word & 0x00000000000000FFull) << 56) | ((word & 0x000000000000FF00ull) << 40) |
               ((word & 0x0000000000FF0000ull) << 24) | ((word & 0x00000000FF000000ull) << 8) |
               ((word & 0x000000FF00000000ull) >> 8) | ((word & 0x0000FF0000000000ull) >> 24) |
               ((word & 0x00FF000000000000ull) >> 40) | ((word & 0xFF00000000000000ull) >> 56);
#endif
        r->window |= word >> r->count; /* count is 0..63 */
        r->next += (63 - r->count) >> 3;
        r->count |= 56;
        return;
    }
    while (r->count <= 56) {
        uint32_t byte = 0;
        if (r->next < r->end)
            byte = *r->next++;
        else
            r->padding += 8;
        r->window |= (uint64_t)byte << (56 - r->count);
        r->count += 8;
    }
}

/* The next n bits (1..32) without taking them. */
static inline uint32_t faxPeek(const FaxBitReader* r, int32_t n)
{
    return (uint32_t)(r->window >> (64 - n));
}

static inline void faxConsume(FaxBitReader* r, int32_t n)
{
    r->window <<= n;
    r->count -= n;
}

/* True once bits past the end of the data have been consumed. */
static inline int32_t faxPastEnd(const FaxBitReader* r)
{
    return r->count < r->padding;
}

/* Data bits still unread (before the padding). */
static inline int64_t faxBitsLeft(const FaxBitReader* r)
{
    return (int64_t)(r->count - r->padding) + 8 * (int64_t)(r->end - r->next);
}

/* Bit output into a bounded buffer, most significant bit first.  Every
 * code is followed by an 8-byte store of the pending bits, so no test
 * decides when to flush; the bytes stored past the whole ones are
 * overwritten by later codes.  The caller keeps faxRowBytesBound(width)
 * bytes free before each row (a code that finds fewer than 8 bytes free
 * sets `overflow` instead); with lsbFirst the bytes are reversed when they
 * are drained. */
typedef struct FaxBitWriter {
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t used;   /* whole bytes in the buffer */
    uint64_t window; /* pending bits, the first at bit 63 */
    int32_t count;   /* pending bits, 0..7 between calls */
    int32_t lsbFirst;
    int32_t overflow; /* a code did not fit: the output is incomplete */
} FaxBitWriter;

static inline void faxWriterInit(FaxBitWriter* w, uint8_t* buffer, uint32_t capacity,
                                 int32_t lsbFirst)
{
    w->buffer = buffer;
    w->capacity = capacity;
    w->used = 0;
    w->window = 0;
    w->count = 0;
    w->lsbFirst = lsbFirst;
    w->overflow = 0;
}

/* Stores the window at the end of the whole bytes and keeps the bits of
 * the unfinished byte pending. */
static inline void faxWriterStore(FaxBitWriter* w)
{
    if (w->capacity - w->used < 8) {
        w->overflow = 1;
        w->window = 0;
        w->count = 0;
        return;
    }
    uint64_t word = w->window;
#if defined(__GNUC__) || defined(__clang__)
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    memcpy(w->buffer + w->used, &word, 8);
#else
    for (int i = 0; i < 8; i++)
        w->buffer[w->used + i] = (uint8_t)(word >> (56 - 8 * i));
#endif
    int32_t whole = w->count >> 3;
    w->used += (uint32_t)whole;
    w->window <<= whole * 8;
    w->count &= 7;
}

/* Appends `length` (0..32) bits, right-aligned in `bits`; `bits` holds no
 * higher bits. */
static inline void faxPutBits(FaxBitWriter* w, uint32_t bits, int32_t length)
{
    if (length <= 0)
        return;
    w->window |= (uint64_t)bits << (64 - w->count - length);
    w->count += length;
    faxWriterStore(w);
}

/* Pads the pending bits with zeros to a byte boundary. */
static inline void faxWriterAlign(FaxBitWriter* w)
{
    if (w->count == 0)
        return;
    w->count = 8;
    faxWriterStore(w);
}

/* Hands out the whole bytes gathered so far: buffer[0 .. result), in their
 * final bit order.  The buffer counts as empty afterwards (pending bits
 * stay pending); the caller takes the bytes before the next code. */
static inline uint32_t faxWriterDrain(FaxBitWriter* w)
{
    uint32_t bytes = w->used;
    if (w->lsbFirst)
        reverseBitOrder(w->buffer, bytes);
    w->used = 0;
    return bytes;
}

#endif
