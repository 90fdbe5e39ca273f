/* PNG row filters (filter method 0): each output row is one filter-type
 * byte and the row's bytes predicted from the pixel to the left and the row
 * above.  Adaptive picks, per row, the type whose bytes have the smallest
 * sum of absolute values taken as signed, the heuristic libpng uses. */
#ifndef VXTIFF_CLI_PNG_FILTER_H
#define VXTIFF_CLI_PNG_FILTER_H

#include <stddef.h>
#include <stdint.h>

/* The first five are the PNG filter types and their byte values. */
enum RowFilter {
    ROW_FILTER_NONE = 0,
    ROW_FILTER_SUB = 1,
    ROW_FILTER_UP = 2,
    ROW_FILTER_AVERAGE = 3,
    ROW_FILTER_PAETH = 4,
    ROW_FILTER_ADAPTIVE = 5
};

/* The filter named by the --png-filter option's word; false for other words. */
bool parseRowFilter(const char* name, RowFilter* filter);

/* Room filterRow needs in `scratch` for rows of `rowBytes` bytes. */
size_t rowFilterScratchBytes(size_t rowBytes);

/* Filters `row` (rowBytes bytes) into `out` (rowBytes + 1 bytes, the type
 * first).  `prev` is the row above, or null for the first row of the image;
 * `pixelBytes` is the bytes per complete pixel, at least 1. */
void filterRow(RowFilter filter, const uint8_t* row, const uint8_t* prev, size_t rowBytes,
               size_t pixelBytes, uint8_t* scratch, uint8_t* out);

#endif
