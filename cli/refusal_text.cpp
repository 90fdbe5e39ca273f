/*
 * Turns a filter result code into the sentence shown to the user, using the page's facts where one
 * code covers several causes. refusalText picks the text by code; for an unsupported layout it
 * hands over to layoutText, and for a page not handled it asks compressionRead whether the
 * compression is to blame. A compression or sample depth of zero or less counts as unknown and
 * gets wording without a number. No state is kept between calls.
 */
#include "cli/refusal_text.h"

#include "reader/tiff_names.h"

// A scheme missing here is named as the cause of a FLT_NOT_HANDLED refusal, so the list has to
// follow what the filter decodes.
static bool compressionRead(int32_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITT_MH:
    case COMPRESSION_CCITT_G3:
    case COMPRESSION_CCITT_G4:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
        return true;
    default:
        return false;
    }
}

static std::string layoutText(const PageFacts& facts)
{
    // The first match wins: a floating-point YCbCr page is reported as floating-point.
    if (facts.sampleFormat == SAMPLE_FORMAT_FLOAT)
        return "floating-point samples are not supported";
    if (facts.photometric == PHOTOMETRIC_YCBCR)
        return "YCbCr pages are read only as 8-bit chunky samples with 1, 2 or 4 subsampling";
    if ((facts.photometric == PHOTOMETRIC_WHITE_IS_ZERO ||
         facts.photometric == PHOTOMETRIC_BLACK_IS_ZERO) &&
        facts.samples >= 3)
        return "grey pages with three or more colour samples are not supported";
    return "this arrangement of samples is not supported";
}

std::string refusalText(FilterResult code, const PageFacts& facts)
{
    switch (code) {
    case FLT_NOT_HANDLED:
        if (!facts.tiff)
            return "not a TIFF file";
        // A compression that compressionRead accepts is not the cause, so such a page gets the
        // general text below.
        if (facts.compression > 0 && !compressionRead(facts.compression))
            return "compression " + std::to_string(facts.compression) + " is not supported";
        return "a TIFF page this filter does not read";
    case FLT_NO_MEMORY:
        return "out of memory: the page is too large";
    case FLT_SEEK_FAILED:
        return "the file cannot be positioned where the page says (damaged file)";
    case FLT_READ_FAILED:
        return "the file ends inside the page's data";
    case FLT_INVALID_FILE:
        return "the file is damaged (structure or image data not valid)";
    case FLT_OPEN_FAILED:
        return "cannot open the file";
    case FLT_BAD_SUBSAMPLING:
        return "the YCbCr subsampling is not supported";
    case FLT_UNSUPPORTED_LAYOUT:
        return layoutText(facts);
    case FLT_BAD_COMPRESSION:
        return facts.compression > 0
                   ? "compression " + std::to_string(facts.compression) + " is not supported"
                   : "the compression is not supported";
    case FLT_BAD_BITS_PER_PIXEL:
        return facts.bitsPerSample > 0
                   ? std::to_string(facts.bitsPerSample) + " bits per sample are not supported"
                   : "the page's bits per pixel are not supported";
    default:
        return "the filter refused the page";
    }
}
