/*
 * Writes a PNG as a signature followed by chunks, to a stdio stream over a temporary file or to
 * standard output. The order is openPngOutput, startPng, one nextPngRow and commitPngRow pair per
 * row, then finishPngOutput or abandonPngOutput. Committed rows go to the deflater, which hands
 * compressed bytes back through writeImageData to become IDAT chunks. The failed flag ties the
 * steps together: once set, later writes and rows are refused and finishPngOutput discards the
 * file instead of putting it in place.
 */
#include "cli/png_output.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace
{

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
/* PNG colour types. */
const uint8_t kColourGrey = 0, kColourRgb = 2, kColourPalette = 3, kColourRgba = 6;
/* IDAT payloads are cut to this length: chunk lengths are below 2^31. */
const size_t kMaxChunkData = (size_t)1 << 30;

void fail(PngOutput* out, const char* what, int osError)
{
    // The first failure is kept, because later ones are usually its consequences; callers can
    // therefore report a general error without hiding a precise one.
    if (out->failed)
        return;
    out->failed = true;
    out->what = what;
    out->reason = osError ? strerror(osError) : "";
}

void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

bool writeBytes(PngOutput* out, const void* bytes, size_t count)
{
    if (out->failed)
        return false;
    if (count > 0 && fwrite(bytes, 1, count, out->file) != count) {
        fail(out, "cannot write the PNG", errno ? errno : EIO);
        return false;
    }
    return true;
}

/* One chunk: length, type, data, and the CRC of type and data. */
bool writeChunk(PngOutput* out, const char type[4], const uint8_t* data, size_t length)
{
    uint8_t head[8];
    putBe32(head, (uint32_t)length);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    // zlib's crc32 returns 0 for a null buffer, so calling it for the empty IEND chunk would lose
    // the CRC already taken over the type.
    if (length > 0)
        crc = crc32(crc, data, (uInt)length);
    uint8_t tail[4];
    putBe32(tail, (uint32_t)crc);
    return writeBytes(out, head, 8) && writeBytes(out, data, length) && writeBytes(out, tail, 4);
}

/* The zlib stream's bytes as they come from the compressor. */
bool writeImageData(void* context, const uint8_t* bytes, size_t count)
{
    PngOutput* out = static_cast<PngOutput*>(context);
    while (count > 0) {
        // The zlib stream may be split at any byte, as decoders join the IDAT data; 2^30 also fits
        // the uInt cast in writeChunk.
        size_t part = count < kMaxChunkData ? count : kMaxChunkData;
        if (!writeChunk(out, "IDAT", bytes, part))
            return false;
        bytes += part;
        count -= part;
    }
    return true;
}

bool toStandardOutput(const PngOutput* out)
{
    return out->output == "-";
}

} // namespace

bool openPngOutput(PngOutput* out, const std::string& output)
{
    out->output = output;
    if (toStandardOutput(out)) {
        out->file = stdout;
        return true;
    }
    if (!openOutputFile(&out->place, output)) {
        fail(out, "", 0);
        out->what = out->place.what;
        out->reason = out->place.reason;
        return false;
    }
    out->file = fdopen(out->place.fd, "wb");
    if (!out->file) {
        fail(out, "cannot create the file", errno);
        abandonOutputFile(&out->place);
        return false;
    }
    out->place.fd = -1; /* the stream closes it */
    return true;
}

bool startPng(PngOutput* out, const PngForm& form, int32_t width, int32_t height,
              const BitmapDesc* target)
{
    if (out->failed)
        return false;
    out->started = true;
    uint8_t colourType = kColourGrey;
    if (form.kind == PNG_PALETTE)
        colourType = kColourPalette;
    if (form.kind == PNG_RGB8)
        colourType = kColourRgb;
    if (form.kind == PNG_RGBA8)
        colourType = kColourRgba;
    uint8_t header[13];
    putBe32(header, (uint32_t)width);
    putBe32(header + 4, (uint32_t)height);
    header[8] = (uint8_t)form.bitDepth;
    header[9] = colourType;
    header[10] = 0; /* deflate */
    header[11] = 0; /* filter method 0 */
    header[12] = 0; /* not interlaced */
    if (!writeBytes(out, kPngSignature, sizeof kPngSignature) ||
        !writeChunk(out, "IHDR", header, sizeof header))
        return false;
    if (form.kind == PNG_PALETTE) {
        // The table covers every value the pixel bits can hold, not just colorCount, so no index
        // falls outside PLTE: 4 bits give 16 entries and 48 bytes.
        int entries = 1 << (target->bitsPerPixel < 8 ? target->bitsPerPixel : 8);
        uint8_t colours[3 * 256];
        for (int i = 0; i < entries; i++) {
            colours[3 * i] = form.palette[i].red;
            colours[3 * i + 1] = form.palette[i].green;
            colours[3 * i + 2] = form.palette[i].blue;
        }
        if (!writeChunk(out, "PLTE", colours, (size_t)entries * 3))
            return false;
    }
    if (target->xResolution > 0 && target->yResolution > 0) {
        /* pixels per inch to pixels per metre */
        uint8_t phys[9];
        // An inch is 0.0254 m, hence the factor 10000 / 254, with 127 added to round to nearest:
        // 300 per inch gives 3000127 / 254 = 11811. The 64-bit arithmetic keeps the product from
        // wrapping.
        putBe32(phys, (uint32_t)(((uint64_t)target->xResolution * 10000 + 127) / 254));
        putBe32(phys + 4, (uint32_t)(((uint64_t)target->yResolution * 10000 + 127) / 254));
        phys[8] = 1; /* the unit is the metre */
        if (!writeChunk(out, "pHYs", phys, sizeof phys))
            return false;
    }
    const size_t rowBytes = pngRowBytes(form, width);
    const int bitsPerPixel = form.bitDepth * form.channels;
    // PNG filters look back by whole bytes, at least one: 1-bit grey uses 1, 16-bit grey 2, RGBA
    // 4.
    const size_t pixelBytes = bitsPerPixel < 8 ? 1 : (size_t)bitsPerPixel / 8;
    DeflateSettings settings = out->settings;
    /* As libpng does: palette indices and sub-byte samples predict badly. */
    if (settings.filter == ROW_FILTER_ADAPTIVE && (form.kind == PNG_PALETTE || form.bitDepth < 8))
        settings.filter = ROW_FILTER_NONE;
    if (!startParallelDeflate(&out->deflate, settings, rowBytes, pixelBytes, height, writeImageData,
                              out)) {
        fail(out, "cannot write the PNG", ENOMEM);
        return false;
    }
    return true;
}

uint8_t* nextPngRow(PngOutput* out)
{
    if (out->failed || !out->started)
        return nullptr;
    return nextDeflateRow(&out->deflate);
}

bool commitPngRow(PngOutput* out)
{
    if (out->failed || !out->started)
        return false;
    if (commitDeflateRow(&out->deflate))
        return true;
    fail(out, "cannot write the PNG", ENOMEM); /* a write failure was named first */
    return false;
}

bool writePngRow(PngOutput* out, const uint8_t* row)
{
    uint8_t* room = nextPngRow(out);
    if (!room)
        return false;
    // row must hold at least deflate.rowBytes bytes, the length startPng computed from the form.
    memcpy(room, row, out->deflate.rowBytes);
    return commitPngRow(out);
}

/* Every bit of a blank pixel: set (white) on grey forms, clear otherwise. */
static uint8_t blankByte(const PngForm& form)
{
    const bool grey = form.kind == PNG_GRAY1 || form.kind == PNG_GRAY8 || form.kind == PNG_GRAY16;
    return grey ? 0xFF : 0;
}

void fillBlankPngRow(const PngForm& form, uint8_t* row, size_t bytes)
{
    memset(row, blankByte(form), bytes);
}

void blankPngPixels(const PngForm& form, uint8_t* row, size_t first, size_t count)
{
    const size_t pixelBits = (size_t)form.bitDepth * (size_t)form.channels;
    // Bits before the first byte boundary are set singly, whole bytes by memset, the rest singly
    // again. With 1-bit pixels, first 3 and count 15 cover bits 3 to 17: bits 3 to 7 by mask, byte
    // 1 whole, then bits 16 and 17.
    size_t bit = first * pixelBits;
    const size_t end = (first + count) * pixelBits;
    const uint8_t fill = blankByte(form);
    /* Pixels below 8 bits share bytes with their neighbours at the edges. */
    for (; bit < end && (bit & 7); bit++) {
        const uint8_t mask = (uint8_t)(0x80 >> (bit & 7));
        row[bit >> 3] = (uint8_t)((row[bit >> 3] & ~mask) | (fill & mask));
    }
    const size_t wholeBytes = (end - bit) / 8;
    memset(row + bit / 8, fill, wholeBytes);
    for (bit += wholeBytes * 8; bit < end; bit++) {
        const uint8_t mask = (uint8_t)(0x80 >> (bit & 7));
        row[bit >> 3] = (uint8_t)((row[bit >> 3] & ~mask) | (fill & mask));
    }
}

bool writeBlankPngRows(PngOutput* out, const PngForm& form, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        uint8_t* room = nextPngRow(out);
        if (!room)
            return false;
        fillBlankPngRow(form, room, out->deflate.rowBytes);
        if (!commitPngRow(out))
            return false;
    }
    return true;
}

static bool endPng(PngOutput* out)
{
    // The deflater must be finished before IEND, since its last bytes still go out as IDAT chunks.
    if (!finishParallelDeflate(&out->deflate)) {
        fail(out, "cannot write the PNG", ENOMEM);
        return false;
    }
    return writeChunk(out, "IEND", nullptr, 0);
}

static void closeFile(PngOutput* out)
{
    // Stopped before the stream closes, because the deflater's sink writes to out->file.
    stopParallelDeflate(&out->deflate);
    if (!out->file)
        return;
    if (toStandardOutput(out)) {
        // Standard output is flushed but left open; a buffered write that fails may show up only
        // here.
        if (fflush(out->file) != 0)
            fail(out, "cannot write the PNG", errno);
    } else if (fclose(out->file) != 0) {
        fail(out, "cannot write the PNG", errno);
    }
    // Null marks the stream closed, so the second call made through abandonPngOutput after a
    // failed finish does not close it again.
    out->file = nullptr;
}

bool finishPngOutput(PngOutput* out)
{
    // The result can be ignored: endPng's failures set out->failed, which is tested below once the
    // close has had its chance to fail too.
    if (!out->failed && out->started)
        endPng(out);
    closeFile(out);
    if (out->failed) {
        abandonPngOutput(out);
        return false;
    }
    // The file is put at OUT only after a successful fclose, so buffered data that could not be
    // written does not pass as a complete PNG.
    if (!toStandardOutput(out) && !commitOutputFile(&out->place)) {
        out->failed = true;
        out->what = out->place.what;
        out->reason = out->place.reason;
        return false;
    }
    return true;
}

void abandonPngOutput(PngOutput* out)
{
    closeFile(out);
    abandonOutputFile(&out->place);
}
