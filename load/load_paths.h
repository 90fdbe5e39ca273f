/* The decoding paths of a load and the pieces they share: strip and tile
 * geometry, a bounded strip reader, row fix-ups and batched row delivery.
 *
 * Every path takes the load context (load_context.h): the page as the file
 * describes it, what the driver settled about it, and where the rows go
 * (pathOutput, pathCallback, pathUserData); it returns a FilterResult.
 * All but the fax path run the one strip loop (strip_loop.h).
 *
 * Damaged data, the same on every path: the rows decoded before the damage
 * are delivered, then the path stops and returns
 *   FLT_READ_FAILED  when the data ends before the rows it must hold (a
 *                    strip whose byte count runs past the end of the file
 *                    is clipped to the file; a strip or tile shorter than
 *                    its rows; a strip table with a 0 offset), and
 *   FLT_INVALID_FILE when coded data cannot be decoded (an invalid Modified
 *                    Huffman code, a coded row longer than the input buffer).
 * Each strip or tile holds its own rows: a short one is not completed from
 * the next.  A page stored in a single strip is read up to the end of the
 * file whatever its byte count says (such counts are often missing or
 * estimated).
 * Nothing is filled in for the missing rows and no batch flagged ROWS_LAST
 * is sent after the damage.  Where the driver gathers the page in a working
 * bitmap (planar pages, pages turned afterwards) the rows decoded so far
 * stay there: the host then gets the code alone, never part of a page.
 * Allocation failures give FLT_NO_MEMORY before any row is delivered.  A
 * callback result other than 1 is returned as is. */
#ifndef VXTIFF_LOAD_LOAD_PATHS_H
#define VXTIFF_LOAD_LOAD_PATHS_H

#include <stdint.h>

#include "vxtiff.h"
#include "frame/limits.h"
#include "convert/twelve_bit.h"
#include "reader/tiff_page.h"
#include "load/load_context.h"

/* ---- the paths ---- */

/* Each decodes the page of `load` into load->pathOutput through
 * load->pathCallback.  Rows come out in one layout whatever the
 * compression: FillOrder 2 data bit-reversed, 12-bit pixels repacked low
 * byte first, 16-bit samples little-endian, signed samples clamped when
 * load->clamp is set. */

/* Compression 1.  With a clip only the stored rows clipFirst .. clipLimit-1
 * of each plane are delivered on stripped pages; tiled pages deliver the
 * rows of tiles that meet the clip, whole, their rows outside it zero. */
FilterResult decodeUncompressed(const LoadContext* load);
/* Compression 2 (CCITT Modified Huffman, bilevel). */
FilterResult decodeMh(const LoadContext* load);
/* Compressions 3 and 4, through the fax library. */
FilterResult decodeFax(const LoadContext* load);
/* Compression 5. */
FilterResult decodeLzw(const LoadContext* load);
/* Compression 32773. */
FilterResult decodePackBits(const LoadContext* load);

/* ---- geometry ---- */

typedef struct LoadGeometry {
    int32_t tiled;          /* 1: tiles; 0: strips (one tile across) */
    int32_t unitRows;       /* h: rows of one strip or tile (>= 1) */
    int32_t tilesAcross;    /* tile columns (1 for strips) */
    int32_t unitsDown;      /* strip rows: strips (or rows of tiles) of all planes */
    int32_t planeCount;     /* 1 chunky, bitsPerSampleCount planar */
    int32_t planeRows;      /* stored rows of one plane (output height when chunky) */
    int32_t unitsPerPlane;  /* strip rows of one plane */
    int32_t rowsPerData;    /* V: output rows one row of data yields (YCbCr), else 1 */
    int32_t tileRowBytes;   /* bytes of one tile column in a delivered row */
    int32_t outputRowBytes; /* output bytesPerLine */
    int32_t outputHeight;   /* output height (plane bitmap: all planes) */
    int32_t tileBufferRows; /* rows a tile-row buffer needs: min(unitRows, planeRows) */
} LoadGeometry;

/* Derives the geometry of the page as the load writes it into pathOutput.  Refuses
 * (FLT_INVALID_FILE) a tile size of 0 or above TIFF_MAX_DIMENSION, a row size
 * that overflows, an output height that does not match the page, and
 * (FLT_READ_FAILED) a strip table with fewer entries than the geometry needs
 * or none at all (missing planes included), and (FLT_INVALID_FILE) strips
 * or tiles that together decode to far more than the rows delivered.  Tiles
 * that are not multiples of 16 or larger than the image are accepted. */
FilterResult computeLoadGeometry(const LoadContext* load, LoadGeometry* geometry);

/* Strip (or tile) number of strip row s, tile column c. */
int32_t loadUnitIndex(const LoadGeometry* geometry, int32_t stripRow, int32_t tileColumn);
/* Stored rows that unit row s of its plane holds (the last strip of a plane
 * may be short). */
int32_t loadUnitRowCount(const LoadGeometry* geometry, int32_t stripRow);

/* ---- bounded strip input ---- */

typedef struct StripInput {
    int32_t file;
    uint32_t fileLength;
    uint8_t* buffer;         /* owned by the caller */
    uint32_t capacity;
    uint32_t start;          /* unread bytes are buffer[start .. end) */
    uint32_t end;
    uint32_t filled;         /* buffer[end .. filled): file bytes from nextOffset on, read
                              * ahead of the strip (the next strips' bytes) */
    uint32_t nextOffset;     /* file offset of the strip's next unread byte */
    uint32_t remaining;      /* strip bytes not yet read into the buffer */
    int32_t clipped;         /* the strip's byte count ran past the file end */
    int32_t positioned;      /* the file stands at nextOffset + (filled - end) */
    int32_t streaming;       /* the strip began where the last read stopped or in the
                              * bytes read ahead: reads take the buffer's room */
    uint32_t window;         /* most bytes the next fill reads (doubles per fill) */
    uint64_t aheadRead;      /* bytes read ahead of strips so far ... */
    uint64_t aheadUsed;      /* ... and how many of them later strips took */
} StripInput;

void stripInputInit(StripInput* input, int32_t file, uint32_t fileLength, uint8_t* buffer,
                    uint32_t capacity);
/* Starts a strip at offset with byteCount bytes, clipped to the file (an
 * offset at or past the end gives an empty strip with clipped set).  Drops
 * the last strip's unread bytes.  Reads nothing yet.  Small strips stored
 * one after another (one row per strip is common) are read together: a
 * strip that starts where the last read stopped reads as much as the
 * buffer holds (never past the file), and one that starts inside those
 * bytes takes them without a host call. */
void stripInputBegin(StripInput* input, uint32_t offset, uint32_t byteCount);
/* After stripInputBegin: the strip's first fill reads at most `bytes` (at
 * least STRIP_INPUT_FIRST_READ), each later one twice the one before, up to
 * the buffer.  Callers pass what the strip's rows take decoded: coded data
 * rarely takes more, so a sound strip is still read at once, while a table
 * of many strips that all name one large byte count cannot make each strip
 * read a whole buffer. */
void stripInputExpect(StripInput* input, uint64_t bytes);
/* Reads more of the strip behind the unread bytes, moving them to the
 * front first (a strip whose bytes are all buffered, read ahead with the
 * strips before it, is left where it is).  Returns the unread bytes now
 * buffered (0 at the strip's end), or FLT_READ_FAILED / FLT_SEEK_FAILED
 * when the host read fails. */
int32_t stripInputFill(StripInput* input);
/* Unread bytes buffered. */
static inline uint32_t stripInputAvailable(const StripInput* input)
{
    return input->end - input->start;
}
/* Copies count bytes of the strip to dest: the buffered ones first, the
 * rest read from the file straight into dest.  Returns the bytes placed
 * (fewer when the strip ends first), or FLT_READ_FAILED / FLT_SEEK_FAILED. */
int32_t stripInputRead(StripInput* input, uint8_t* dest, uint32_t count);
/* Skips count bytes of the strip (buffered ones first, the rest by not
 * reading them).  Returns the bytes skipped. */
uint32_t stripInputSkip(StripInput* input, uint32_t count);

/* The strip's offset and byte count from the page tables; 0 offsets mean a
 * missing strip (FLT_READ_FAILED). */
FilterResult loadStripExtent(const TiffPage* page, const int32_t* offsets,
                             const int32_t* byteCounts, int32_t index, uint32_t* offset,
                             uint32_t* byteCount);
/* Starts the compressed unit (strip or tile) at strip row `stripRow` and
 * tile column `column` of the page's own tables, its first read sized by
 * `decodedBytes` (stripInputExpect).  A page of one strip is read to the
 * end of the file whatever its byte count says: that count is often an
 * estimate, and the decoder stops when its rows are done. */
FilterResult stripInputBeginUnit(StripInput* input, const TiffPage* page, const LoadGeometry* g,
                                 int32_t stripRow, int32_t column, uint64_t decodedBytes);

/* ---- row delivery ---- */

typedef struct RowSink {
    void* context;
    BitmapDesc* output;
    RowCallback callback;
    void* userData;
    int32_t height;          /* rows of output */
    int32_t rowBytes;        /* output bytesPerLine: the stride of a batch */
} RowSink;

void rowSinkInit(RowSink* sink, void* context, BitmapDesc* output, RowCallback callback,
                 void* userData);
/* Hands rowCount rows (rowCount clipped to the rows left before height;
 * nominalRows decides ROWS_LAST) to the callback.  1 when there was nothing
 * to deliver; else the callback's result. */
FilterResult deliverRows(const RowSink* sink, uint8_t* rows, int32_t firstRow, int32_t rowCount,
                         int32_t nominalRows);

/* Rows gathered for one callback: consecutive output rows at the output's
 * stride.  A row that does not follow the last one gathered, or a full
 * batch, sends what is gathered first. */
typedef struct RowBatch {
    uint8_t* rows;           /* capacity rows of sink rowBytes bytes, owned by the caller */
    int32_t capacity;
    int32_t count;
    int32_t firstRow;
    /* Non-null: the batch is gathered in this bitmap's storage (the load's
     * target, LOAD_INTO_TARGET): rows points at its row firstRow, and
     * spanRows rows from there may be written. */
    BitmapDesc* storage;
    int32_t spanRows;
} RowBatch;

/* Starts an empty batch at output row `row` (inside the sink's height).
 * 1, or FLT_BAD_REQUEST when a batch in storage finds no rows there. */
FilterResult rowBatchBegin(RowBatch* batch, const RowSink* sink, int32_t row);
/* Rows the batch may still take: capacity left, and within its storage. */
static inline int32_t rowBatchRoom(const RowBatch* batch)
{
    int32_t limit = batch->storage && batch->spanRows < batch->capacity ? batch->spanRows
                                                                       : batch->capacity;
    return limit - batch->count;
}

/* Row callback of LOAD_INTO_TARGET (userData a TargetStore): stores the
 * batch in the target unless its rows are the target's own storage
 * already (run-length rows expanded through the work row), then hands the
 * host's callback the stored rows, flagged ROWS_STORED (and no longer
 * ROWS_RUNS).  FLT_BAD_REQUEST when the target has no room for the batch. */
int32_t VX_CALL storeIntoTarget(void* context, BitmapDesc* bitmap, uint8_t* rows, uint32_t flags,
                                int32_t firstRow, int32_t rowCount, void* userData);

/* Rows per batch for a path that gathers rows: about 64 KiB, at least 1,
 * at most the rows of one strip or tile (unitRows). */
int32_t loadBatchRows(int32_t rowBytes, int32_t unitRows);
/* Copies sourceBytes bytes (at most rowBytes; the tail is zeroed) as output
 * row `row`.  Returns 1 or the result of a callback that refused a batch. */
FilterResult rowBatchAppend(RowBatch* batch, const RowSink* sink, int32_t row,
                            const uint8_t* source, int32_t sourceBytes);
/* Delivers what is gathered (1 when nothing is). */
FilterResult rowBatchFlush(RowBatch* batch, const RowSink* sink);

/* ---- row fix-ups, in the order the paths apply them ---- */

/* Swaps the bytes of sampleCount 16-bit samples. */
void swapSixteenBit(uint8_t* row, uint32_t sampleCount);
/* Signed samples to 0 when negative: sampleBytes 1, 2 or 4, little-endian
 * unless bigEndian. */
void clampSignedRow(uint8_t* row, uint32_t count, int32_t sampleBytes, int32_t bigEndian);

typedef struct RowFixups {
    int32_t reverseBits;     /* FillOrder 2 (paths that decode bytes, not bits) */
    int32_t reduceBits;      /* 12 or 16: deep RGB samples to their top 8 bits */
    int32_t reduceSamples;   /* samples per stored pixel */
    int32_t reduceKeep;      /* samples kept per delivered pixel */
    int32_t bigEndian;       /* 16-bit samples still in "MM" order */
    int32_t unpack555;       /* packed 15-bit pixels to 16-bit words */
    int32_t repack12;
    int32_t swap16;
    int32_t dropExtra;       /* extraSampleBits of a chunky page, else 0 */
    int32_t clamp;
    int32_t clampBytes;      /* bytes of one signed sample: 1, 2 or 4 */
    int32_t clampBigEndian;  /* signed samples most significant byte first */
    int32_t cmyk;            /* photometric 5 chunky */
    int32_t lab;             /* photometric 8 into 24/32-bit output */
    int32_t ycbcr;           /* photometric 6 */
    int32_t ycbcr21;         /* H = 2, V = 1: converted in place */
    int32_t withAlpha;       /* CMYK: 32 bits per pixel */
    int32_t cmykSkip;        /* CMYK: extra bytes per pixel to drop */
    int32_t pixelCount;      /* tileWidth */
    int32_t fileBitsPerPixel;
    int32_t extraSampleBits;
    int32_t labStride;       /* output bytes per pixel */
    int32_t bytesPerRow;     /* bytes of one decoded row */
    uint8_t* ycbcrBuffer;    /* V RGB rows (null for H = 2, V = 1) */
    int32_t ycbcrBytes;
    int32_t ycbcrStride;     /* bytes between the RGB rows in ycbcrBuffer */
    const YcbcrTables* ycbcrTables;
} RowFixups;

/* Chooses the fix-ups of the load's page.  withByteOrderFixes: the 12-bit
 * repack and the 16-bit swap of byte-oriented paths (bilevel codecs need
 * none); reverseBits: decoded rows are bit-reversed (FillOrder 2 data the
 * path did not reverse before decoding). */
void chooseRowFixups(RowFixups* fixups, const LoadContext* load, int32_t withByteOrderFixes,
                     int32_t reverseBits);
/* 1 when fixUpRow leaves every row as it is (nothing to apply). */
int32_t rowFixupsNone(const RowFixups* fixups);
/* Applies the fix-ups to one decoded row in place (row holds at least
 * rowCapacity bytes, >= bytesPerRow).  Returns the row to deliver (row, or
 * the YCbCr buffer with V rows ycbcrStride apart) and its stride. */
uint8_t* fixUpRow(const RowFixups* fixups, uint8_t* row, int32_t rowCapacity, int32_t* stride);

/* Size of the row buffer a path decodes one row into: bytesPerRow plus
 * slack, at least a tile row of the page and of the output.  0 on overflow. */
uint32_t loadRowBufferSize(const LoadContext* load);
/* Size of the YCbCr RGB buffer (V rows), 0 when the page needs none. */
uint32_t loadYcbcrBufferSize(const LoadContext* load);

/* Copies `rows` delivered rows (sourceStride apart) into the tile-row buffer
 * at tile row firstTileRow, tile column column: at most geometry's
 * tileRowBytes bytes each, never past the output row or tileBufferRows. */
void copyIntoTileRow(const LoadGeometry* geometry, uint8_t* tileRowBuffer, int32_t firstTileRow,
                     int32_t column, const uint8_t* source, int32_t sourceStride,
                     int32_t sourceBytes, int32_t rows);

#endif
