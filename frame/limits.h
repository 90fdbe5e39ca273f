/* Every bound that keeps a hostile file cheap, in one place.  Each says what
 * it protects; none of them limits a sound file of a real scanner, camera or
 * fax server. */
#ifndef VXTIFF_FRAME_LIMITS_H
#define VXTIFF_FRAME_LIMITS_H

#include <stdint.h>

/* ---- the IFD chain ---- */
/* IFD offsets remembered exactly on a walk; past them Brent's cycle check
 * catches a chain that loops back. */
#define IFD_VISITED_EXACT 32
/* Pages a walk follows at most: a longer chain is a hostile file. */
#define IFD_MAX_PAGES 65535
/* An IFD that would start in the last this-many bytes of the file ends the
 * chain: too little room for a page's entries and values. */
#define IFD_TAIL_BYTES 64

/* ---- one page ---- */
/* Width and height in pixels: beyond this no host bitmap could hold a row. */
#define TIFF_MAX_DIMENSION (1 << 20)
/* Five samples of 64 bits. */
#define TIFF_MAX_BITS_PER_PIXEL 320
/* Samples per pixel the filter reads. */
#define TIFF_MAX_SAMPLES 5
/* Bytes of one decoded row of data: far beyond any real page, small enough
 * that row arithmetic never overflows 32 bits. */
#define LOAD_MAX_ROW_BYTES (1 << 28)
/* Bytes of one working row buffer (a row with conversion room, the YCbCr
 * rows of one data unit). */
#define LOAD_MAX_ROW_BUFFER ((int64_t)1 << 30)

/* ---- decoding work ---- */
/* Strips or tiles may decode to more bytes than the page delivers (tiles
 * wider than the image, extra samples dropped), but a page that decodes to
 * more than this factor times what it delivers, plus the margin, is refused:
 * a small file must not make a load decode without end. */
#define LOAD_DECODED_FACTOR 16u
#define LOAD_DECODED_MARGIN ((uint64_t)64 << 20)
/* A strip's first read takes what its rows take decoded, at least this
 * much; each later read twice the one before.  Many strips that all name
 * one huge byte count then cost what their rows cost, not a buffer each. */
#define STRIP_INPUT_FIRST_READ 256u

/* ---- saving ---- */
/* Records of a save's private-tag list walked at most: more than there are
 * private tag numbers twice over means a list that loops back on itself. */
#define SAVE_MAX_TAG_RECORDS 65536
/* Bytes of one comment or private-tag value a save writes. */
#define SAVE_MAX_VALUE_BYTES ((uint32_t)1 << 24)
/* Largest file a save writes: what an unsigned 32-bit TIFF offset
 * addresses (4 GiB - 1). */
#define SAVE_MAX_FILE_BYTES ((uint64_t)0xFFFFFFFF)

/* ---- read blocks and decoded spans of the decoding paths ---- */
/* Uncompressed strips are read in blocks of this size (or a row, when that
 * is larger). */
#define UNCOMPRESSED_READ_BLOCK (64 * 1024)
/* Stored rows read with other strips go to the callback straight from the
 * read block when they come to at least this many bytes; fewer are
 * gathered into the row batch, so that a callback is not made per row. */
#define STORED_PASS_MIN_BYTES (4 * 1024)
/* PackBits strips are read in blocks of a 64th of the decoded page, from
 * the smaller to the larger size here: a large page, whose load is bound
 * by the copy out of the file, takes a quarter of the host reads with
 * 256 KiB (still within a core's L2 cache while rows are decoded from
 * it), while a small one holds no more than it needs.  The smaller size
 * is also the fallback when the host cannot give the larger. */
#define PACKBITS_READ_BLOCK (64 * 1024)
#define PACKBITS_READ_BLOCK_LARGE (256 * 1024)
#define PACKBITS_READ_BLOCK_SHARE 64
/* PackBits rows decoded straight into the row batch per decoder call. */
#define PACKBITS_BATCH_SPAN_BYTES (8 * 1024)
/* Modified Huffman: the read block (at least two coded rows of the longest
 * kind), and the rows decoded per call. */
#define MH_READ_BLOCK (64 * 1024)
#define MH_ROWS_PER_CALL 64
/* LZW: coded bytes read at a time (the largest strip when smaller, at least
 * the minimum), and the decoded bytes the decoder fills before its rows are
 * handed on (a strip's rows when they fit, so that strings are copied from
 * their earlier occurrence). */
#define LZW_READ_BLOCK (256 * 1024)
#define LZW_READ_MINIMUM 4096
/* LZW pages of many small strips: the strips stored one after another are
 * read together, about this many coded bytes per host read. */
#define LZW_READ_AHEAD (64 * 1024)
#define LZW_SPAN_BYTES (256 * 1024)
/* 5-5-5 RGB: the area through which the first strip is decoded to learn
 * its length. */
#define RGB555_PROBE_BYTES (16 * 1024)
/* Rows a strip's row batch gathers: about this many bytes. */
#define LOAD_BATCH_BYTES (64 * 1024)
/* LOAD_INTO_TARGET: a batch gathered in the target's own storage costs no
 * buffer, so it may span strips; about this many bytes, which is also the
 * most one host read of uncompressed rows into the target asks for. */
#define LOAD_TARGET_BATCH_BYTES (1024 * 1024)

#endif
