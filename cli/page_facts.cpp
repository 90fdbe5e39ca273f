/*
 * Checks the TIFF header and first IFD itself, then asks the filter for one tag at a time and
 * gathers the first values. A file that cannot be opened or fails that check gets no tag queries,
 * and its other facts keep their unknown defaults. One failed query leaves the other facts
 * unaffected.
 */
#include "cli/page_facts.h"

#include "hostside/raw_ifd.h"
#include "hostside/tag_values.h"
#include "reader/tiff_names.h"
#include "vxhost.h"

/* The first value of `tag`, -1 when not known; `count` gets the count. */
static int32_t firstValue(const FilterEntries* filter, const char* fileName, int32_t page,
                          int32_t format, uint16_t tag, int32_t* count = nullptr)
{
    TagValues values;
    if (queryTagValues(filter, fileName, page, format, tag, &values) != 1)
        return -1;
    // Written only on success, so a failed query leaves the caller's default in place.
    if (count)
        *count = (int32_t)values.count;
    return (int32_t)values.values[0];
}

PageFacts learnPageFacts(const FilterEntries* filter, const char* fileName, int32_t page,
                         int32_t format)
{
    PageFacts facts;
    int32_t file = hostOpen(fileName, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file >= 0) {
        RawIfdWalk walk;
        facts.tiff = rawIfdStart(&walk, file) == 1;
        if (facts.tiff)
            facts.byteOrder = walk.byteOrder;
        hostClose(file);
    }
    if (!facts.tiff)
        return facts;
    facts.photometric = firstValue(filter, fileName, page, format, TAG_PHOTOMETRIC);
    facts.extraSample = firstValue(filter, fileName, page, format, TAG_EXTRA_SAMPLES);
    // Stored values of 8, 8, 8 give bitsPerSample 8 and samples 3.
    facts.bitsPerSample =
        firstValue(filter, fileName, page, format, TAG_BITS_PER_SAMPLE, &facts.samples);
    facts.sampleFormat = firstValue(filter, fileName, page, format, TAG_SAMPLE_FORMAT);
    facts.compression = firstValue(filter, fileName, page, format, TAG_COMPRESSION);
    return facts;
}
