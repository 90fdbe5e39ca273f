/* Per-thread context block: buffered-I/O and bit-writer state of the codecs,
 * so that several host threads can load and save at once. */
#ifndef VXTIFF_FRAME_THREAD_CONTEXT_H
#define VXTIFF_FRAME_THREAD_CONTEXT_H

#include <stdint.h>

#pragma pack(push, 1)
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
    uint8_t* workRow;          /* load: work row of the rotation adapter */
} ThreadContext;
#pragma pack(pop)

/* The calling thread's block; never null.  When a thread's own block cannot
 * be created it gets the shared fallback block, which is held by one thread
 * at a time: such a thread must hand it back with releaseContextUse when its
 * entry-point call ends (a no-op for a thread's own block). */
ThreadContext* getThreadContext(void);
void releaseContextUse(ThreadContext* context);

/* 1 when a block was made and stored in the slot, else 0; with `first` set it
 * also obtains the slot. */
int32_t createThreadContext(int32_t first);
/* all == 0: returns the calling thread's block; all != 0: releases the slot. */
void releaseThreadContext(int32_t all);

#endif
