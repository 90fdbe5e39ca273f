/* Per-thread context block: buffered-I/O and bit-writer state of the codecs,
 * so that several host threads can load and save at once. */
#ifndef VXTIFF_FRAME_THREAD_CONTEXT_H
#define VXTIFF_FRAME_THREAD_CONTEXT_H

#include <stdint.h>

typedef struct ThreadContext {
    int32_t ioFile;            /* file the current codec reads from or writes to */
    uint8_t* ioBuffer;         /* the codec's I/O buffer */
    int32_t ioCapacity;        /* capacity of ioBuffer in bytes */
    int32_t ioCount;           /* load: bytes not yet consumed; LZW save: bytes written */
    int32_t refillFlag;        /* 1: refill ioBuffer from ioFile as it runs dry */
    int32_t runAccumulator;    /* Modified Huffman decoder: run from make-up codes */
    int32_t outputBitPosition; /* Modified Huffman decoder: bit 0..7 of the output byte */
    uint8_t* outputPointer;    /* Modified Huffman decoder: output byte under way */
    int32_t t4Flag;            /* fax save: T4Options value to store */
} ThreadContext;

/* The calling thread's block; never null.
 *
 * A thread's own block is made on its first call (or at process attach for
 * the thread that loads the library) and returned when the thread ends.
 *
 * When a thread's own block cannot be made (the host has no memory) the
 * thread gets the one shared fallback block instead, and holds it
 * exclusively: getThreadContext takes a process-wide lock before handing
 * the fallback out, and the lock stays held until the matching
 * releaseContextUse.  Nesting is allowed: while a thread holds the
 * fallback, further getThreadContext calls on that thread (the load driver,
 * then the LZW decoder it calls) return the fallback again at once, with
 * an owner depth count and no new attempt to make a block, so one
 * entry-point call works with one context throughout.  Another thread that
 * also needs the fallback waits until the depth drops to zero.
 *
 * Every getThreadContext must therefore be paired with one
 * releaseContextUse on the same thread before the entry point returns;
 * for a thread's own block releaseContextUse does nothing. */
ThreadContext* getThreadContext(void);
void releaseContextUse(ThreadContext* context);

/* 1 when a block was made and stored in the slot, else 0; with `first` set it
 * also obtains the slot. */
int32_t createThreadContext(int32_t first);
/* all == 0: returns the calling thread's block; all != 0: releases the slot. */
void releaseThreadContext(int32_t all);

/* True when the calling thread holds the shared fallback block (for tests
 * and assertions). */
int32_t threadHoldsFallbackContext(void);

#endif
