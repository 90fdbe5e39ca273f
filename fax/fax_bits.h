/* Bit input and output of the fax codec, most significant bit first.
 *
 * The reader holds up to 64 bits of lookahead.  Past the end of the data it
 * shifts in zero bits and counts them, so a lookup may peek beyond the data
 * safely; once a consumed code reaches into those bits the data has ended
 * (faxPastEnd). */
#ifndef VX_FAX_FAX_BITS_H
#define VX_FAX_FAX_BITS_H

#include <stdint.h>
#include <string.h>

#include "fax/fax_tables.h"

typedef struct FaxBitReader {
    const uint8_t* data;
    uint32_t length;    /* bytes of data */
    uint32_t next;      /* next byte to take into the window */
    uint64_t window;    /* unread bits, the first at bit 63 */
    int32_t count;      /* bits in the window */
    int32_t padding;    /* zero bits put in past the end of the data */
    int32_t lsbFirst;   /* FillOrder 2: each byte is reversed as it is taken */
} FaxBitReader;

static inline void faxReaderInit(FaxBitReader* r, const uint8_t* data, uint32_t length,
                                 int32_t lsbFirst)
{
    r->data = data;
    r->length = length;
    r->next = 0;
    r->window = 0;
    r->count = 0;
    r->padding = 0;
    r->lsbFirst = lsbFirst;
}

/* Tops the window up to at least 57 bits. */
static inline void faxFill(FaxBitReader* r)
{
    if (r->count > 56)
        return;
    if (!r->lsbFirst && r->length - r->next >= 8) {
        /* Whole bytes that fit: take them with one load. */
        uint64_t word;
        memcpy(&word, r->data + r->next, 8);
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
        int32_t take = (64 - r->count) >> 3;  /* 1..8 bytes */
        int32_t total = r->count + take * 8;
        r->window |= (word >> r->count) & (total >= 64 ? ~0ull : ~(~0ull >> total));
        r->next += (uint32_t)take;
        r->count += take * 8;
        return;
    }
    while (r->count <= 56) {
        uint32_t byte = 0;
        if (r->next < r->length) {
            byte = r->data[r->next++];
            if (r->lsbFirst)
                byte = kFaxReverse.bytes[byte];
        } else {
            r->padding += 8;
        }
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
    return (int64_t)(r->count - r->padding) + 8 * (int64_t)(r->length - r->next);
}

/* Bit output into a bounded buffer, most significant bit first (each byte
 * reversed on the way out when lsbFirst).  Bits gather in a 64-bit window
 * and leave it 32 at a time.  The caller keeps faxRowBytesBound(width)
 * bytes free before each row; a byte that finds no room sets `overflow`
 * instead of being stored. */
typedef struct FaxBitWriter {
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t used;       /* whole bytes in the buffer */
    uint64_t window;     /* pending bits, the first at bit 63 */
    int32_t count;       /* pending bits, below 32 between calls */
    int32_t lsbFirst;
    int32_t overflow;    /* a byte did not fit: the output is incomplete */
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

static inline void faxWriterPutByte(FaxBitWriter* w, uint32_t byte)
{
    if (w->lsbFirst)
        byte = kFaxReverse.bytes[byte & 0xFF];
    if (w->used < w->capacity)
        w->buffer[w->used++] = (uint8_t)byte;
    else
        w->overflow = 1;
}

/* Appends `length` (0..32) bits, right-aligned in `bits`. */
static inline void faxPutBits(FaxBitWriter* w, uint32_t bits, int32_t length)
{
    if (length <= 0)
        return;
    uint64_t value = (uint64_t)(bits & (length == 32 ? 0xFFFFFFFFu : ((1u << length) - 1)));
    w->window |= value << (64 - w->count - length);
    w->count += length;
    if (w->count < 32)
        return;
    uint32_t word = (uint32_t)(w->window >> 32);
    if (w->capacity - w->used >= 4 && !w->lsbFirst) {
        uint8_t* out = w->buffer + w->used;
        out[0] = (uint8_t)(word >> 24);
        out[1] = (uint8_t)(word >> 16);
        out[2] = (uint8_t)(word >> 8);
        out[3] = (uint8_t)word;
        w->used += 4;
    } else {
        faxWriterPutByte(w, word >> 24);
        faxWriterPutByte(w, word >> 16);
        faxWriterPutByte(w, word >> 8);
        faxWriterPutByte(w, word);
    }
    w->window <<= 32;
    w->count -= 32;
}

/* Pads the pending bits with zeros to a byte boundary and moves them out. */
static inline void faxWriterAlign(FaxBitWriter* w)
{
    while (w->count > 0) {
        faxWriterPutByte(w, (uint32_t)(w->window >> 56));
        w->window <<= 8;
        w->count -= 8;
    }
    w->count = 0;
}

#endif
