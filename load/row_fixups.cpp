/* The steps between a decoded row and a delivered one: bit order, 12-bit
 * packing, extra samples, byte order, signed samples and colour space. */
#include <string.h>

#include "codecs/bit_order.h"
#include "convert/cielab.h"
#include "convert/cmyk.h"
#include "convert/extra_samples.h"
#include "convert/rgb555.h"
#include "convert/sample_reduce.h"
#include "convert/twelve_bit.h"
#include "convert/ycbcr.h"
#include "load/load_paths.h"
#include "reader/tiff_names.h"

// Turns a decoded row into the form the output takes. chooseRowFixups picks the steps once for a
// load, and fixUpRow then applies them to a row in a fixed order: bit order, sample layout, sign,
// colour. Work is done in place, except that YCbCr other than 2x1 is written to a second buffer,
// which the caller must set in the RowFixups after the choice is made. The two size functions give
// the room these conversions need, and copyIntoTileRow puts a finished tile row at its column in a
// row of tiles.
void swapSixteenBit(uint8_t* row, uint32_t sampleCount)
{
    for (uint32_t i = 0; i < sampleCount; i++) {
        uint8_t t = row[2 * i];
        row[2 * i] = row[2 * i + 1];
        row[2 * i + 1] = t;
    }
}

// Negative samples become zero. The count is in bytes whatever the sample size, and a sampleBytes
// other than 1 or 4 is handled as 2. Little-endian FE FF has its sign in the second byte, so both
// bytes are cleared.
void clampSignedRow(uint8_t* row, uint32_t count, int32_t sampleBytes, int32_t bigEndian)
{
    if (sampleBytes == 1) {
        for (uint32_t i = 0; i < count; i++)
            if (row[i] & 0x80)
                row[i] = 0;
        return;
    }
    /* The sign is the top bit of the sample's most significant byte. */
    const uint32_t size = sampleBytes == 4 ? 4u : 2u;
    const uint32_t top = bigEndian ? 0u : size - 1;
    // Stops before a partial sample at the end of the row, which stays as it is.
    for (uint32_t i = 0; i + size <= count; i += size)
        if (row[i + top] & 0x80)
            memset(row + i, 0, size);
}

// The struct is zeroed first, so a step not chosen here stays off. The early returns matter: they
// keep later steps, colour conversion among them, from being set beside a conversion that replaces
// them.
void chooseRowFixups(RowFixups* fixups, const LoadContext* load, int32_t withByteOrderFixes,
                     int32_t reverseBits)
{
    const TiffPage* page = load->page;
    memset(fixups, 0, sizeof *fixups);
    int32_t chunky = load->planarConfig != PLANAR_SEPARATE;
    fixups->bytesPerRow = load->bytesPerRow;
    fixups->pixelCount = page->tileWidth;
    fixups->fileBitsPerPixel = page->fileBitsPerPixel;
    fixups->extraSampleBits = page->extraSampleBits;
    fixups->reverseBits = reverseBits && page->fillOrder != FILL_ORDER_MSB_FIRST;
    fixups->bigEndian = load->bigEndian;
    fixups->clamp = load->clamp || (load->photometric == PHOTOMETRIC_YCBCR &&
                                    (page->pageFlags & PAGE_SIGNED_SAMPLES));
    // fixUpRow returns straight after this conversion too, so a clamp flag set above has no effect
    // on such rows.
    if (load->unpack555) {
        fixups->unpack555 = 1;
        return;
    }
    if (load->reduceBits && chunky) {
        /* The reduction takes samples in the file's order and drops the
         * extra ones; the sign is in the top byte it keeps. */
        fixups->reduceBits = load->reduceBits;
        fixups->reduceSamples = page->bitsPerSampleCount;
        fixups->reduceKeep = load->reduceKeep;
        fixups->clampBytes = 1;
        return;
    }
    // May be set together with dropExtra; fixUpRow then repacks and leaves the extra samples
    // alone.
    if (withByteOrderFixes && page->bitsPerPixel == 12 && chunky)
        fixups->repack12 = 1;
    if (chunky && page->extraSampleBits != 0)
        fixups->dropExtra = 1;
    /* 16-bit samples arrive little-endian whatever the file's byte order;
     * planes of 16-bit samples too. */
    if (withByteOrderFixes && load->bigEndian && page->bitsPerSample[0] == 16 &&
        ((chunky && page->bitsPerPixel == 16) || !chunky))
        fixups->swap16 = 1;
    // Sample size in bytes for the clamp; depths other than 16 and 32 are clamped byte by byte.
    fixups->clampBytes = page->bitsPerSample[0] == 32 ? 4 : page->bitsPerSample[0] == 16 ? 2 : 1;
    /* 32-bit samples go out in the file's byte order; 16-bit ones are
     * little-endian by the time they are clamped. */
    fixups->clampBigEndian = load->bigEndian && fixups->clampBytes == 4;
    if (load->photometric == PHOTOMETRIC_SEPARATED && chunky && page->bitsPerSample[0] == 8) {
        fixups->cmyk = 1;
        fixups->withAlpha = page->bitsPerPixel == 32;
        // Extra samples per pixel: 8 extra bits at 8 bits a sample give 1.
        fixups->cmykSkip = page->extraSampleBits / page->bitsPerSample[0];
    }
    if (load->photometric == PHOTOMETRIC_CIELAB && load->pathOutput->bitsPerPixel >= 24) {
        fixups->lab = 1;
        // Bytes per output pixel: 24 bits give 3, 32 bits give 4.
        fixups->labStride = load->pathOutput->bitsPerPixel / 8;
    }
    if (load->photometric == PHOTOMETRIC_YCBCR) {
        fixups->ycbcr = 1;
        fixups->ycbcr21 = page->ycbcrSubsampleH == 2 && page->ycbcrSubsampleV == 1;
        fixups->ycbcrStride = ycbcrRgbRowStride(page);
        // Points into the load context, which must therefore outlive the fix-ups.
        fixups->ycbcrTables = &load->ycbcr;
    }
}

// Lets callers skip fixUpRow altogether. A new step in fixUpRow needs its flag tested here as
// well, or rows would go out unconverted.
int32_t rowFixupsNone(const RowFixups* f)
{
    return !f->reverseBits && !f->unpack555 && !f->reduceBits && !f->repack12 && !f->dropExtra &&
           !f->swap16 && !f->clamp && !f->cmyk && !f->lab && !f->ycbcr;
}

// Returns where the finished row lies, which may not be the row passed in. Stride is the distance
// between finished rows there: the capacity for a row fixed in place, or the RGB row stride when
// one row of data yields several output rows.
uint8_t* fixUpRow(const RowFixups* fixups, uint8_t* row, int32_t rowCapacity, int32_t* stride)
{
    uint32_t bytes = (uint32_t)fixups->bytesPerRow;
    *stride = rowCapacity;
    // Comes first because the later steps read sample values, which are wrong until the bits are
    // in order.
    if (fixups->reverseBits)
        reverseBitOrder(row, bytes);
    if (fixups->unpack555) {
        unpackRgb555(row, (uint32_t)rowCapacity, fixups->pixelCount);
        return row;
    }
    // At most one of these layout steps runs, and the order of the tests decides which when
    // several flags are set.
    if (fixups->reduceBits)
        reduceSamplesToBytes(row, bytes, fixups->pixelCount, fixups->reduceSamples,
                             fixups->reduceKeep, fixups->reduceBits, fixups->bigEndian);
    else if (fixups->repack12)
        repackTwelveBit(row, bytes);
    else if (fixups->dropExtra)
        dropExtraSamples(row, (int32_t)bytes, fixups->fileBitsPerPixel, fixups->extraSampleBits);
    else if (fixups->swap16) {
        uint32_t samples = bytes / 2;
        swapSixteenBit(row, samples);
    }
    // Follows the layout step, since clampBytes and clampBigEndian describe the samples as that
    // step leaves them. It covers the length the row had on entry, even if the samples now take
    // less.
    if (fixups->clamp)
        clampSignedRow(row, bytes, fixups->clampBytes, fixups->clampBigEndian);
    if (fixups->cmyk)
        cmykToRgb(row, fixups->pixelCount, fixups->withAlpha, fixups->cmykSkip, (int32_t)bytes);
    else if (fixups->lab)
        labToRgbRow(row, fixups->pixelCount, fixups->labStride, (int32_t)bytes);
    else if (fixups->ycbcr) {
        if (fixups->ycbcr21) {
            ycbcr21ToRgb(row, nullptr, fixups->ycbcrTables, (int32_t)bytes, rowCapacity);
        } else {
            // One row of data holds blocks that cover several output rows, so the result cannot
            // replace the input and goes to the second buffer.
            ycbcrBlocksToRgb(row, fixups->ycbcrBuffer, fixups->ycbcrTables, (int32_t)bytes,
                             fixups->ycbcrBytes);
            *stride = fixups->ycbcrStride;
            return fixups->ycbcrBuffer;
        }
    }
    return row;
}

// Takes the largest of the stored row, the delivered row and the output line, so that a row can
// grow in place. Zero means that the size is unusable.
uint32_t loadRowBufferSize(const LoadContext* load)
{
    const TiffPage* page = load->page;
    const BitmapDesc* output = load->pathOutput;
    const int32_t bytesPerRow = load->bytesPerRow;
    int64_t size = bytesPerRow;
    int64_t width = page->tileWidth > output->width ? page->tileWidth : output->width;
    // Rounded up to whole bytes: 101 pixels at 1 bit take (101 + 7) / 8 = 13.
    int64_t delivered = (width * output->bitsPerPixel + 7) / 8;
    if (delivered > size)
        size = delivered;
    if (output->bytesPerLine > size)
        size = output->bytesPerLine;
    if (load->photometric == PHOTOMETRIC_YCBCR) {
        /* 2x1 units expand in place to three bytes a pixel, the odd last
         * unit included. */
        int64_t rgb = (width + 4) * 3;
        if (rgb > size)
            size = rgb;
    }
    size += 16;
    // The sums are in 64 bits, so an oversized width is caught here before the cast could cut it
    // short.
    if (bytesPerRow <= 0 || size > LOAD_MAX_ROW_BUFFER)
        return 0;
    return (uint32_t)size;
}

uint32_t loadYcbcrBufferSize(const LoadContext* load)
{
    const TiffPage* page = load->page;
    // 2x1 data is expanded inside the row buffer and needs no second one.
    if (load->photometric != PHOTOMETRIC_YCBCR || (page->ycbcrSubsampleH == 2 && page->ycbcrSubsampleV == 1))
        return 0;
    int64_t stride = ycbcrRgbRowStride(page);
    if (stride <= 0)
        return 0;
    // Room for the output rows of one row of data: a stride of 300 with vertical subsampling of 2
    // gives 616 bytes.
    int64_t size = stride * page->ycbcrSubsampleV + 16;
    if (size > LOAD_MAX_ROW_BUFFER)
        return 0;
    return (uint32_t)size;
}

void copyIntoTileRow(const LoadGeometry* geometry, uint8_t* tileRowBuffer, int32_t firstTileRow,
                     int32_t column, const uint8_t* source, int32_t sourceStride,
                     int32_t sourceBytes, int32_t rows)
{
    int64_t offset = (int64_t)column * geometry->tileRowBytes;
    if (offset >= geometry->outputRowBytes)
        return;
    // The last tile may stick out past the row. With 768 bytes a tile row and 2000 an output row,
    // column 2 starts at 1536 and 464 bytes are copied.
    int64_t copy = geometry->outputRowBytes - offset;
    if (copy > geometry->tileRowBytes)
        copy = geometry->tileRowBytes;
    if (copy > sourceBytes)
        copy = sourceBytes;
    if (copy <= 0)
        return;
    for (int32_t r = 0; r < rows; r++) {
        int32_t tileRow = firstTileRow + r;
        // Rows beyond the tile buffer are dropped, as in a last unit that is cut short.
        if (tileRow < 0 || tileRow >= geometry->tileBufferRows)
            break;
        memcpy(tileRowBuffer + (size_t)tileRow * (uint32_t)geometry->outputRowBytes + offset,
               source + (size_t)r * (uint32_t)sourceStride, (size_t)copy);
    }
}
