/* The loop over strips and tiles, shared by every compression but the fax
 * ones (whose library walks the strips itself). */
#include "load/strip_loop.h"

#include "load/codec_result.h"
#include "load/tile_rows.h"

#include <string.h>

#include "codecs/bit_order.h"
#include "convert/rgb555.h"
#include "reader/tiff_names.h"

/* Reads more of the strip behind the unread bytes, bit-reversing the new
 * ones for FillOrder 2 (before any codec sees them, as libtiff does).
 * Returns the unread bytes now held, or a host failure. */
static int32_t refill(StripInput* input, int32_t reverse)
{
    uint32_t kept = stripInputAvailable(input);
    int32_t now = stripInputFill(input);
    if (now > (int32_t)kept && reverse)
        reverseBitOrder(input->buffer + input->start + kept, (uint32_t)now - kept);
    return now;
}

/* Makes at least `count` unread bytes of the strip available: 1, 0 when the
 * strip ends first, or a host failure. */
static FilterResult needBytes(StripInput* input, uint32_t count)
{
    while (stripInputAvailable(input) < count) {
        uint32_t before = stripInputAvailable(input);
        int32_t now = stripInputFill(input);
        if (now < 0)
            return now;
        if ((uint32_t)now <= before)
            return 0;
    }
    return 1;
}

/* Bytes of a row that the data ended inside of, written at its slot
 * (rows after `whole` whole ones): never delivered, so cleared, as a slot
 * in the target's storage must hold no half row. */
static void clearPartRow(uint8_t* slot, int32_t whole, uint32_t rowBytes, uint32_t written)
{
    uint32_t kept = (uint32_t)whole * rowBytes;
    if (written > kept)
        memset(slot + kept, 0, written - kept);
}

/* Strips read together (StripInput streaming) hold their rows in the
 * input buffer already: where they pass as they stand and are enough for
 * one worthwhile batch, the rows of the strip that are buffered, at most
 * `rowsLeft`, go to the callback from there.  *passed: the rows handed on
 * (0: nothing done, the caller goes on as for any strip). */
static FilterResult passBufferedRows(RowOutput* out, StripInput* input, int32_t stripRow,
                                     int32_t k, int32_t rowsLeft, int32_t* passed)
{
    const uint32_t rowBytes = (uint32_t)out->fixups.bytesPerRow;
    *passed = 0;
    if (rowBytes == 0 || (uint32_t)out->geometry.outputRowBytes != rowBytes ||
        rowBytes > input->capacity / 2)
        return FLT_OK;
    if (stripInputAvailable(input) < rowBytes) {
        int32_t now = stripInputFill(input);
        if (now < 0)
            return now;
    }
    uint32_t count = stripInputAvailable(input) / rowBytes;
    if (count > (uint32_t)rowsLeft)
        count = (uint32_t)rowsLeft;
    if (count == 0 || count * rowBytes < STORED_PASS_MIN_BYTES)
        return FLT_OK;
    int32_t handed = 0;
    FilterResult result = rowOutputPassRows(out, input->buffer + input->start, stripRow, k,
                                            (int32_t)count, &handed);
    if (result != FLT_OK || !handed)
        return result;
    input->start += count * rowBytes;
    *passed = (int32_t)count;
    return FLT_OK;
}

/* Uncompressed data: only the rows the strip must hold are read, rows the
 * clip leaves out are skipped unread, and whole rows go from the file
 * straight into the row batch where they need no copy (or, for strips read
 * together, from the input buffer straight to the callback). */
static FilterResult storedUnit(RowOutput* out, StripInput* input, const TiffPage* page,
                               int32_t stripRow, int32_t column)
{
    const LoadGeometry* g = &out->geometry;
    uint32_t rowBytes = (uint32_t)out->fixups.bytesPerRow;
    int32_t rowsInUnit = loadUnitRowCount(g, stripRow);
    int32_t dataRows = (rowsInUnit + g->rowsPerData - 1) / g->rowsPerData;
    int32_t planeRow = rowOutputPlaneRow(out, stripRow);

    uint32_t offset = 0, byteCount = 0;
    FilterResult result = loadStripExtent(page, page->stripOffsets, page->stripByteCounts,
                                          loadUnitIndex(g, stripRow, column), &offset, &byteCount);
    if (result != FLT_OK)
        return result;
    /* A page stored in one strip is read without trusting its byte count
     * (often absent or wrong); the end of the file still bounds it. */
    uint64_t needed = (uint64_t)dataRows * rowBytes;
    if (needed > 0xFFFFFFFFu)
        return FLT_INVALID_FILE;
    if (page->stripCount == 1 || byteCount > needed)
        byteCount = (uint32_t)needed;
    stripInputBegin(input, offset, byteCount);
    const int32_t wholeTileRows = tileRowsPassAsTheyAre(out);

    for (int32_t k = 0; k < rowsInUnit; k += g->rowsPerData) {
        if (!rowOutputWanted(out, planeRow + k)) {
            if (out->clip && planeRow + k >= out->clipLimit)
                break;
            stripInputSkip(input, rowBytes);
            continue;
        }
        if (input->streaming) {
            int32_t passed = 0;
            result = passBufferedRows(out, input, stripRow, k, rowsInUnit - k, &passed);
            if (result != FLT_OK)
                return result;
            if (passed > 0) {
                k += passed - 1;
                continue;
            }
        }
        uint8_t* slot = nullptr;
        int32_t slotRows = 0;
        /* Rows of tiles are put together a tile row at a time. */
        if (!g->tiled) {
            result = rowOutputDirectSlot(out, stripRow, k, &slot, &slotRows);
            if (result != FLT_OK)
                return result;
        }
        if (slot) {
            /* A strip that ends first still delivers its whole rows. */
            int32_t got = stripInputRead(input, slot, (uint32_t)slotRows * rowBytes);
            if (got < 0)
                return got;
            int32_t whole = (int32_t)((uint32_t)got / rowBytes);
            clearPartRow(slot, whole, rowBytes, (uint32_t)got);
            if (whole > 0) {
                result = rowOutputCommitDirect(out, stripRow, k, whole);
                if (result != FLT_OK)
                    return result;
            }
            if (whole < slotRows)
                return FLT_READ_FAILED;
            k += slotRows - 1;
            continue;
        }
        result = needBytes(input, rowBytes);
        if (result != 1)
            return result == 0 ? FLT_READ_FAILED : result;
        if (wholeTileRows) {
            /* Every whole row the buffer holds goes into the row of tiles
             * in one pass. */
            uint32_t count = stripInputAvailable(input) / rowBytes;
            if (count > (uint32_t)(rowsInUnit - k))
                count = (uint32_t)(rowsInUnit - k);
            tileRowsTake(out, input->buffer + input->start, stripRow, column, k, (int32_t)count);
            input->start += count * rowBytes;
            k += (int32_t)count - 1;
            continue;
        }
        uint8_t* row = input->buffer + input->start;
        input->start += rowBytes;
        result = rowOutputTake(out, row, stripRow, column, k);
        if (result != FLT_OK)
            return result;
    }
    return FLT_OK;
}

/* LOAD_INTO_TARGET with rows that pass as they stand: strip s and the
 * strips stored right behind it in the file are one run, read straight
 * into the target's rows, one host read per batch.  A strip shorter than
 * its rows ends the run (its whole rows are still delivered).  *taken:
 * the strips the run covered. */
static FilterResult storedRunIntoTarget(RowOutput* out, StripInput* input, const TiffPage* page,
                                        int32_t stripRow, int32_t* taken)
{
    const LoadGeometry* g = &out->geometry;
    const uint32_t rowBytes = (uint32_t)out->fixups.bytesPerRow;
    uint32_t start = 0;
    uint64_t runBytes = 0;
    int64_t runRows = 0;
    int32_t s = stripRow;
    *taken = 1;
    for (; s < g->unitsDown; s++) {
        uint32_t offset = 0, byteCount = 0;
        FilterResult result = loadStripExtent(page, page->stripOffsets, page->stripByteCounts,
                                              loadUnitIndex(g, s, 0), &offset, &byteCount);
        if (result != FLT_OK) {
            if (s == stripRow)
                return result;
            break;  /* the strip's own turn reports it */
        }
        int32_t rows = loadUnitRowCount(g, s);
        uint64_t needed = (uint64_t)rows * rowBytes;
        if (needed > 0xFFFFFFFFu)
            return FLT_INVALID_FILE;
        if (page->stripCount == 1 || byteCount > needed)
            byteCount = (uint32_t)needed;
        if (s == stripRow)
            start = offset;
        else if ((uint64_t)offset != start + runBytes || runBytes + byteCount > 0xFFFFFFFFu)
            break;
        runBytes += byteCount;
        runRows += rows;
        if (byteCount < needed) {
            s++;
            break;
        }
    }
    *taken = s - stripRow;
    stripInputBegin(input, start, (uint32_t)runBytes);
    const int32_t firstRow = rowOutputFirstRow(out, stripRow);
    for (int64_t k = 0; k < runRows;) {
        uint8_t* slot = nullptr;
        int32_t slotRows = 0;
        int32_t left = runRows - k > INT32_MAX ? INT32_MAX : (int32_t)(runRows - k);
        FilterResult result = rowOutputRunSlot(out, firstRow + (int32_t)k, left, &slot, &slotRows);
        if (result != FLT_OK)
            return result;
        if (!slot)
            return FLT_OK;  /* rows below the bitmap are not delivered */
        int32_t got = stripInputRead(input, slot, (uint32_t)slotRows * rowBytes);
        if (got < 0)
            return got;
        int32_t whole = (int32_t)((uint32_t)got / rowBytes);
        clearPartRow(slot, whole, rowBytes, (uint32_t)got);
        if (whole > 0) {
            result = rowOutputCommitRun(out, whole);
            if (result != FLT_OK)
                return result;
        }
        if (whole < slotRows)
            return FLT_READ_FAILED;
        k += slotRows;
    }
    return FLT_OK;
}

/* Decodes `rows` rows of data into dest, refilling the input as the codec
 * asks.  Returns the codec's last status (CODEC_BAD_DATA for a stalled
 * input the codec cannot end); a failing host read ends the span with
 * *readFailure set; *produced: bytes written. */
static int32_t decodeSpan(StripInput* input, const UnitCodec* codec, int32_t* inputEnds,
                          uint8_t* dest, uint32_t want, uint32_t* produced,
                          FilterResult* readFailure)
{
    CodecProgress progress = {0, 0};
    int32_t status;
    *readFailure = FLT_OK;
    for (;;) {
        status = codec->decode(codec->state, input->buffer + input->start,
                               stripInputAvailable(input), *inputEnds, dest, want, &progress);
        input->start += progress.consumed;
        progress.consumed = 0;
        if (status != CODEC_NEED_INPUT)
            break;
        if (*inputEnds) {
            /* A codec that asks for more after the end was given. */
            status = CODEC_BAD_DATA;
            break;
        }
        uint32_t before = stripInputAvailable(input);
        int32_t now = refill(input, codec->reverseInput);
        if (now < 0) {
            *readFailure = now;
            status = CODEC_BAD_DATA;
            break;
        }
        if ((uint32_t)now <= before && input->remaining != 0 && !codec->stallEndsInput) {
            /* The codec cannot use a whole buffer: not a coded row. */
            status = CODEC_BAD_DATA;
            break;
        }
        /* Nothing new means the strip (or the file) has ended. */
        *inputEnds = input->remaining == 0 || (uint32_t)now <= before;
    }
    *produced = progress.produced;
    return status;
}

static FilterResult codedUnit(RowOutput* out, StripInput* input, const UnitCodec* codec,
                              const TiffPage* page, int32_t stripRow, int32_t column)
{
    const LoadGeometry* g = &out->geometry;
    const int32_t v = g->rowsPerData;
    const uint32_t rowBytes = (uint32_t)out->fixups.bytesPerRow;
    const int32_t dataRows = (loadUnitRowCount(g, stripRow) + v - 1) / v;

    /* Every unit starts afresh where its offset says, so strips may lie in
     * any order in the file. */
    FilterResult result =
        stripInputBeginUnit(input, page, g, stripRow, column, (uint64_t)dataRows * rowBytes);
    if (result != FLT_OK)
        return result;
    int32_t held = refill(input, codec->reverseInput);
    if (held < 0)
        return held;
    /* Rows decoded straight into the batch: its first slot is the span
     * that tells whether the whole unit is decoded into one area. */
    int32_t spanRows = codec->spanRows;
    if (codec->rowsMode == UNIT_ROWS_INTO_BATCH) {
        uint8_t* slot = nullptr;
        int32_t slotRows = 0;
        result = rowOutputDirectSlot(out, stripRow, 0, &slot, &slotRows);
        if (result != FLT_OK)
            return result;
        if (slot)
            spanRows = slotRows < codec->batchRows ? slotRows : codec->batchRows;
    }
    result = codec->start(codec->state, input->buffer + input->start, (uint32_t)held,
                          spanRows >= dataRows);
    if (result != FLT_OK)
        return result;

    int32_t inputEnds = input->remaining == 0;
    int32_t done = 0;  /* rows of data handed on */
    while (done < dataRows) {
        int32_t rows = dataRows - done < codec->spanRows ? dataRows - done : codec->spanRows;
        uint8_t* dest = codec->span;
        int32_t intoBatch = 0;
        if (codec->rowsMode == UNIT_ROWS_INTO_BATCH) {
            uint8_t* slot = nullptr;
            int32_t slotRows = 0;
            result = rowOutputDirectSlot(out, stripRow, done * v, &slot, &slotRows);
            if (result != FLT_OK)
                return result;
            if (slot) {
                dest = slot;
                rows = slotRows < codec->batchRows ? slotRows : codec->batchRows;
                intoBatch = 1;
            }
        }
        uint32_t produced = 0;
        FilterResult readFailure = FLT_OK;
        int32_t status = decodeSpan(input, codec, &inputEnds, dest, (uint32_t)rows * rowBytes,
                                    &produced, &readFailure);
        if (readFailure != FLT_OK)
            return readFailure;

        /* The span is final now: its rows may be changed in place. */
        int32_t whole = (int32_t)(produced / rowBytes);
        if (whole > rows)
            whole = rows;
        for (int32_t r = 0; r < whole && codec->restoreRow; r++) {
            result = codec->restoreRow(codec->state, dest + (size_t)r * rowBytes, rowBytes);
            if (result != FLT_OK)
                return result;
        }
        if (intoBatch) {
            /* A codec may have written anywhere in its area (LZW stores
             * whole words past a string's end): where the data ended, the
             * rest of the slot is cleared, not only the bytes produced. */
            clearPartRow(dest, whole, rowBytes,
                         status == CODEC_OUTPUT_FULL ? produced : (uint32_t)rows * rowBytes);
            if (whole > 0) {
                result = rowOutputCommitDirect(out, stripRow, done * v, whole);
                if (result != FLT_OK)
                    return result;
            }
        } else {
            int32_t passed = 0;
            if (codec->rowsMode == UNIT_ROWS_PASS_SPAN) {
                result = rowOutputPassRows(out, dest, stripRow, done * v, whole, &passed);
                if (result != FLT_OK)
                    return result;
            }
            for (int32_t r = 0; r < whole && !passed; r++) {
                result = rowOutputTake(out, dest + (size_t)r * rowBytes, stripRow, column,
                                       (done + r) * v);
                if (result != FLT_OK)
                    return result;
            }
        }
        done += whole;
        if (status != CODEC_OUTPUT_FULL)
            return codecResult((CodecStatus)status);
    }
    return FLT_OK;
}

FilterResult runStripLoop(const LoadContext* load, RowOutput* out, StripInput* input,
                          const UnitCodec* codec)
{
    const TiffPage* page = load->page;
    const LoadGeometry* g = &out->geometry;
    FilterResult result = FLT_OK;
    for (int32_t s = 0; s < g->unitsDown && result == FLT_OK; s++) {
        int32_t planeRow = rowOutputPlaneRow(out, s);
        int32_t rows = loadUnitRowCount(g, s);
        /* Strips and rows of tiles that the clip leaves out are not read. */
        if (out->clip && (planeRow + rows <= out->clipFirst || planeRow >= out->clipLimit))
            continue;
        if (!codec->decode && rowOutputGathersInTarget(out)) {
            int32_t taken = 1;
            result = storedRunIntoTarget(out, input, page, s, &taken);
            s += taken - 1;
            continue;
        }
        result = rowOutputBeginStripRow(out, s);
        for (int32_t c = 0; c < g->tilesAcross && result == FLT_OK; c++)
            result = codec->decode ? codedUnit(out, input, codec, page, s, c)
                                   : storedUnit(out, input, page, s, c);
        if (result == FLT_OK)
            result = rowOutputEndStripRow(out, s);
    }
    /* Rows decoded before a damaged strip still reach the host. */
    FilterResult flushed = rowOutputFlush(out);
    if (flushed != FLT_OK)
        result = flushed;
    return result;
}

int32_t unitSpanRows(const RowOutput* out, uint32_t bytes)
{
    const LoadGeometry* g = &out->geometry;
    int32_t dataRowsPerUnit = (g->unitRows + g->rowsPerData - 1) / g->rowsPerData;
    uint32_t rowBytes = (uint32_t)out->fixups.bytesPerRow;
    int32_t rows = rowBytes > 0 ? (int32_t)(bytes / rowBytes) : 1;
    if (rows < 1)
        rows = 1;
    if (rows > dataRowsPerUnit)
        rows = dataRowsPerUnit;
    return rows;
}

/* Decoded bytes of the first strip or tile, counted up to `enough`. */
static FilterResult firstUnitBytes(const LoadContext* load, const UnitCodec* codec,
                                   StripInput* input, uint64_t enough, uint64_t* decoded)
{
    const TiffPage* page = load->page;
    uint32_t offset = 0, byteCount = 0;
    FilterResult result = loadStripExtent(page, page->stripOffsets, page->stripByteCounts, 0,
                                          &offset, &byteCount);
    if (result != FLT_OK)
        return result;
    if (!codec->decode) {
        uint32_t inFile = offset < input->fileLength ? input->fileLength - offset : 0;
        *decoded = byteCount < inFile ? byteCount : inFile;
        return FLT_OK;
    }
    if (page->stripCount == 1)
        byteCount = 0xFFFFFFFFu;  /* clipped to the file by stripInputBegin */
    stripInputBegin(input, offset, byteCount);
    stripInputExpect(input, enough);
    int32_t held = refill(input, codec->reverseInput);
    if (held < 0)
        return held;
    result = codec->start(codec->state, input->buffer + input->start, (uint32_t)held, 0);
    if (result != FLT_OK)
        return result;
    /* Through a small area, afresh for every call: only the count matters. */
    uint8_t* area = (uint8_t*)hostAlloc(RGB555_PROBE_BYTES);
    if (!area)
        return FLT_NO_MEMORY;
    int32_t inputEnds = input->remaining == 0;
    uint64_t total = 0;
    int32_t status = CODEC_OUTPUT_FULL;
    FilterResult readFailure = FLT_OK;
    while (status == CODEC_OUTPUT_FULL && total < enough && readFailure == FLT_OK) {
        uint32_t produced = 0;
        status = decodeSpan(input, codec, &inputEnds, area, RGB555_PROBE_BYTES, &produced,
                            &readFailure);
        total += produced;
    }
    hostFree(area);
    if (readFailure != FLT_OK)
        return readFailure;
    if (status < 0)
        return codecResult((CodecStatus)status);
    *decoded = total;
    return FLT_OK;
}

FilterResult chooseRgb555Rows(const LoadContext* load, const UnitCodec* codec, StripInput* input,
                              LoadContext* packed, const LoadContext** chosen)
{
    *chosen = load;
    if (!load->rgb555)
        return FLT_OK;
    const TiffPage* page = load->page;
    int64_t rows;
    if (page->tiled || page->tileWidth != load->pathOutput->width)
        rows = page->rowsPerStrip;
    else
        rows = (uint32_t)page->rowsPerStrip == 0 || (uint32_t)page->rowsPerStrip > (uint32_t)page->imageLength
                   ? page->imageLength
                   : page->rowsPerStrip;
    const uint32_t packedRow = packedRgb555RowBytes(page->tileWidth);
    if (rows <= 0 || packedRow == 0 || packedRow >= (uint32_t)load->bytesPerRow)
        return FLT_OK;
    const uint64_t packedBytes = (uint64_t)rows * packedRow;
    uint64_t decoded = 0;
    if (firstUnitBytes(load, codec, input, packedBytes + 1, &decoded) != FLT_OK ||
        decoded != packedBytes)
        return FLT_OK;
    if (page->predictor == PREDICTOR_HORIZONTAL)
        return FLT_UNSUPPORTED_LAYOUT;
    *packed = *load;
    packed->bytesPerRow = (int32_t)packedRow;
    packed->unpack555 = 1;
    *chosen = packed;
    return FLT_OK;
}
