#include "cli/png_filter.h"

#include <stdlib.h>
#include <string.h>

namespace
{

const struct {
    const char* name;
    RowFilter filter;
} kFilterNames[] = {
    {"none", ROW_FILTER_NONE},   {"sub", ROW_FILTER_SUB},     {"up", ROW_FILTER_UP},
    {"avg", ROW_FILTER_AVERAGE}, {"paeth", ROW_FILTER_PAETH}, {"adaptive", ROW_FILTER_ADAPTIVE},
};

/* Each filter reads only the unfiltered rows, so the loops below have no
 * dependence between bytes and the compiler can vectorise them. */
void filterSub(const uint8_t* row, size_t n, size_t bpp, uint8_t* out)
{
    size_t lead = bpp < n ? bpp : n;
    memcpy(out, row, lead);
    for (size_t i = lead; i < n; i++)
        out[i] = (uint8_t)(row[i] - row[i - bpp]);
}

void filterUp(const uint8_t* row, const uint8_t* prev, size_t n, uint8_t* out)
{
    for (size_t i = 0; i < n; i++)
        out[i] = (uint8_t)(row[i] - prev[i]);
}

void filterAverage(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out)
{
    size_t lead = bpp < n ? bpp : n;
    for (size_t i = 0; i < lead; i++)
        out[i] = (uint8_t)(row[i] - (prev[i] >> 1));
    for (size_t i = lead; i < n; i++)
        out[i] = (uint8_t)(row[i] - (((unsigned)row[i - bpp] + prev[i]) >> 1));
}

inline uint8_t paethPredictor(int a, int b, int c)
{
    int pa = abs(b - c);
    int pb = abs(a - c);
    int pc = abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return (uint8_t)a;
    return (uint8_t)(pb <= pc ? b : c);
}

void filterPaeth(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out)
{
    size_t lead = bpp < n ? bpp : n;
    for (size_t i = 0; i < lead; i++)
        out[i] = (uint8_t)(row[i] - prev[i]); /* a = c = 0: the predictor is b */
    for (size_t i = lead; i < n; i++)
        out[i] = (uint8_t)(row[i] - paethPredictor(row[i - bpp], prev[i], prev[i - bpp]));
}

/* A filtered byte's magnitude taken as signed: small sums compress well. */
inline unsigned magnitude(uint8_t v)
{
    return v < 128 ? v : 256u - v;
}

/* Rows are summed in runs short enough for 32-bit sums. */
const size_t kSumRun = (size_t)1 << 22;

/* The sums of the unfiltered bytes and of the four predicting filters'
 * bytes, in one pass over the row that keeps nothing but the sums. */
void filterSums(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint64_t sums[5])
{
    for (int k = 0; k < 5; k++)
        sums[k] = 0;
    size_t lead = bpp < n ? bpp : n;
    for (size_t i = 0; i < lead; i++) { /* no pixel to the left: a = c = 0 */
        uint8_t x = row[i], b = prev[i];
        sums[0] += magnitude(x);
        sums[1] += magnitude(x);
        sums[2] += magnitude((uint8_t)(x - b));
        sums[3] += magnitude((uint8_t)(x - (b >> 1)));
        sums[4] += magnitude((uint8_t)(x - b));
    }
    for (size_t start = lead; start < n; start += kSumRun) {
        size_t end = n - start > kSumRun ? start + kSumRun : n;
        uint32_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
        for (size_t i = start; i < end; i++) {
            int x = row[i], a = row[i - bpp], b = prev[i], c = prev[i - bpp];
            int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
            int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            none += magnitude((uint8_t)x);
            sub += magnitude((uint8_t)(x - a));
            up += magnitude((uint8_t)(x - b));
            average += magnitude((uint8_t)(x - ((a + b) >> 1)));
            paeth += magnitude((uint8_t)(x - predicted));
        }
        sums[0] += none;
        sums[1] += sub;
        sums[2] += up;
        sums[3] += average;
        sums[4] += paeth;
    }
}

void filterAs(RowFilter type, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp,
              uint8_t* out)
{
    switch (type) {
    case ROW_FILTER_SUB:
        filterSub(row, n, bpp, out);
        break;
    case ROW_FILTER_UP:
        filterUp(row, prev, n, out);
        break;
    case ROW_FILTER_AVERAGE:
        filterAverage(row, prev, n, bpp, out);
        break;
    case ROW_FILTER_PAETH:
        filterPaeth(row, prev, n, bpp, out);
        break;
    default:
        memcpy(out, row, n);
        break;
    }
}

} // namespace

bool parseRowFilter(const char* name, RowFilter* filter)
{
    for (const auto& entry : kFilterNames)
        if (name && strcmp(name, entry.name) == 0) {
            *filter = entry.filter;
            return true;
        }
    return false;
}

size_t rowFilterScratchBytes(size_t rowBytes)
{
    return rowBytes; /* the zero row above the first row */
}

void filterRow(RowFilter filter, const uint8_t* row, const uint8_t* prev, size_t rowBytes,
               size_t pixelBytes, uint8_t* scratch, uint8_t* out)
{
    uint8_t* zeroRow = scratch;
    if (!prev) {
        memset(zeroRow, 0, rowBytes);
        prev = zeroRow;
    }
    if (filter != ROW_FILTER_ADAPTIVE) {
        out[0] = (uint8_t)filter;
        filterAs(filter, row, prev, rowBytes, pixelBytes, out + 1);
        return;
    }
    /* The first type with the smallest sum wins, in type order. */
    uint64_t sums[5];
    filterSums(row, prev, rowBytes, pixelBytes, sums);
    int best = ROW_FILTER_NONE;
    for (int type = ROW_FILTER_SUB; type <= ROW_FILTER_PAETH; type++)
        if (sums[type] < sums[best])
            best = type;
    out[0] = (uint8_t)best;
    filterAs((RowFilter)best, row, prev, rowBytes, pixelBytes, out + 1);
}
