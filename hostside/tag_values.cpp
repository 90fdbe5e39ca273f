#include "hostside/tag_values.h"

#include <string.h>

#include "hostside/tag_bytes.h"
#include "reader/tiff_names.h"

/* Bytes of one value of an integer field type; 0 for the others. */
static uint32_t integerSize(uint16_t type)
{
    switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
        return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
        return 4;
    default:
        return 0;
    }
}

FilterResult queryTagValues(const FilterEntries* filter, const char* fileName, int32_t page,
                            int32_t format, uint16_t tag, TagValues* out)
{
    memset(out, 0, sizeof *out);
    if (filter->getTag == 0)
        return 0;
    uint16_t type = 0;
    uint32_t count = 0;
    FilterResult found = askTag(filter, fileName, page, format, tag, &type, &count, 0);
    if (found != 1)
        return found;
    uint32_t size = integerSize(type);
    if (size == 0 || count == 0 || count > TAG_VALUES_MAX)
        return 0;
    uint8_t data[TAG_VALUES_MAX * 4];
    found = askTag(filter, fileName, page, format, tag, &type, &count, data);
    if (found != 1)
        return found;
    /* The request has no room for a capacity: the buffer is sized from the
     * first answer, and a second answer that differs is not trusted. */
    if (integerSize(type) != size || count == 0 || count > TAG_VALUES_MAX)
        return 0;
    out->type = type;
    out->count = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* v = data + i * size;
        if (size == 1)
            out->values[i] = v[0];
        else if (size == 2) {
            uint16_t value;
            memcpy(&value, v, 2);
            out->values[i] = value;
        } else
            memcpy(&out->values[i], v, 4);
    }
    return 1;
}
