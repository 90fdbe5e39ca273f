/*
 * Walks the IFD chain to one page and copies out its tag numbers, and turns page numbers and
 * rationals into text. The walk runs on one status that the steps overwrite in turn; later steps
 * are skipped once it is not 1, and the file is closed before a failed status becomes an error
 * line.
 */
#include "cli/page_ifd.h"

#include <stdio.h>
#include <stdlib.h>

#include "cli/cli_common.h"
#include "hostside/raw_ifd.h"
#include "vxhost.h"
#include "vxtiff.h"

int readPageIfd(const char* file, int32_t page, PageIfd* out)
{
    int32_t handle = hostOpen(file, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0)
        return reportFileError(file, "cannot open the file", FLT_OPEN_FAILED);
    RawIfdWalk walk;
    FilterResult walked = rawIfdStart(&walk, handle);
    // Kept apart because the walk overwrites the status: a 0 here means no TIFF, a later 0 a
    // missing page.
    const bool tiff = walked == 1;
    if (walked == 1)
        walked = rawIfdWalkTo(&walk, page);
    int32_t tagCount = 0;
    if (walked == 1) {
        out->tags.resize(walk.entryCount);
        walked = rawIfdTagNumbers(&walk, out->tags.data(), (int32_t)out->tags.size(), &tagCount);
        if (tagCount < (int32_t)out->tags.size())
            out->tags.resize(tagCount > 0 ? (size_t)tagCount : 0);
    }
    hostClose(handle);
    if (walked < 0)
        return reportFileError(file, "cannot read the IFD chain", walked);
    if (!tiff)
        return reportFileError(file, "not a readable TIFF file", FLT_INVALID_FILE);
    if (walked == 0)
        return reportFileError(
            file, "no " + pageText(page) + ": the chain ends at " + pageText(walk.page),
            FLT_BAD_REQUEST);
    out->byteOrder = walk.byteOrder;
    out->fileLength = walk.fileLength > 0 ? (uint64_t)walk.fileLength : 0;
    return EXIT_OK;
}

std::string pageText(int32_t page)
{
    return "page " + std::to_string(page);
}

std::string numberText(double value)
{
    char text[40];
    // Six digits suffice for 0.5, one third takes 16, and 17 restore any finite double.
    for (int digits = 6; digits <= 17; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, value);
        if (strtod(text, nullptr) == value)
            break;
    }
    return text;
}

std::string rationalText(uint32_t numerator, uint32_t denominator, bool isSigned)
{
    if (denominator == 0)
        return "null";
    // The bits are reread as signed: 0xFFFFFFFF over 2 gives -0.5.
    if (isSigned)
        return numberText((double)(int32_t)numerator / (int32_t)denominator);
    return numberText((double)numerator / denominator);
}
