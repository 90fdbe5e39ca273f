/* The one loop over the strips or tiles of a page: each unit's coded bytes
 * come through a bounded strip reader, a unit codec turns them into rows of
 * data, and the row output fixes them up and delivers them.  A compression
 * is a small table: start a unit, and decode from a bounded input span into
 * a bounded output span (the codecs' progress contract, codecs/codec_status.h). */
#ifndef VXTIFF_LOAD_STRIP_LOOP_H
#define VXTIFF_LOAD_STRIP_LOOP_H

#include <stdint.h>

#include "codecs/codec_status.h"
#include "load/row_output.h"

/* How decoded rows reach the row output. */
enum UnitRowsMode {
    UNIT_ROWS_TAKEN = 0,   /* each row through rowOutputTake */
    UNIT_ROWS_INTO_BATCH,  /* decoded straight into the row batch where it allows */
    UNIT_ROWS_PASS_SPAN    /* the span's rows handed on as they stand where allowed */
};

typedef struct UnitCodec {
    void* state;
    /* A unit starts: first holds its first coded bytes.  wholeUnit: every
     * decode call of the unit writes into one span, going on where the
     * last stopped. */
    FilterResult (*start)(void* state, const uint8_t* first, uint32_t available,
                          int32_t wholeUnit);
    /* A CODEC_ status; progress as the codecs define it.  Null: the data
     * is stored uncompressed, and rows are read as they stand. */
    int32_t (*decode)(void* state, const uint8_t* in, uint32_t inLength, int32_t inputEnds,
                      uint8_t* out, uint32_t outLength, CodecProgress* progress);
    /* Applied to each decoded row before the row output (the predictor);
     * may be null. */
    FilterResult (*restoreRow)(void* state, uint8_t* row, uint32_t rowBytes);
    int32_t rowsMode;          /* UNIT_ROWS_* */
    int32_t reverseInput;      /* FillOrder 2: coded bytes bit-reversed as they are read */
    /* A refill that brings nothing new although the strip has bytes left
     * (the codec cannot use what the buffer holds): 1 ends the input for
     * the codec, 0 makes the data undecodable (a coded row larger than the
     * buffer). */
    int32_t stallEndsInput;
    uint8_t* span;             /* spanRows rows of data the codec decodes into */
    int32_t spanRows;
    int32_t batchRows;         /* UNIT_ROWS_INTO_BATCH: rows one call decodes into the batch */
} UnitCodec;

/* Decodes every strip or tile of the page through codec into out, reading
 * with input.  Rows decoded before damage are delivered (the damage
 * convention of load_paths.h); the rows still gathered are flushed. */
FilterResult runStripLoop(const LoadContext* load, RowOutput* out, StripInput* input,
                          const UnitCodec* codec);

/* RGB of 5,5,5 bits per sample is stored either as TIFF means it, 15-bit
 * pixels packed most significant bit first, or as 16-bit 5-5-5 words; the
 * decoded length of the first strip or tile tells them apart.  *chosen is
 * load, or for packed rows `packed`, a copy with the packed row length
 * and unpack555 set.  FLT_UNSUPPORTED_LAYOUT for packed rows with the
 * predictor (which has no 5-bit samples); a first unit that cannot be
 * measured leaves the words, for the loop to report its damage. */
FilterResult chooseRgb555Rows(const LoadContext* load, const UnitCodec* codec, StripInput* input,
                              LoadContext* packed, const LoadContext** chosen);

/* Rows of data a span holds: about `bytes` bytes, at least 1, at most the
 * data rows of one strip or tile. */
int32_t unitSpanRows(const RowOutput* out, uint32_t bytes);

#endif
