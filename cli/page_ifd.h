/* What the metadata commands learn of a page's IFD with the host-side IFD
 * reader before they ask the filter: that the page exists, its tag numbers
 * in the order they stand, the file's byte order and length. */
#ifndef VXTIFF_CLI_PAGE_IFD_H
#define VXTIFF_CLI_PAGE_IFD_H

#include <stdint.h>

#include <string>
#include <vector>

struct PageIfd {
    char byteOrder = 'I';
    uint64_t fileLength = 0; /* no value of the file is longer */
    std::vector<uint16_t> tags;
};

/* EXIT_OK with `out` filled; else the exit status after the one error line
 * (the file cannot be opened, is no TIFF file, has no page `page`). */
int readPageIfd(const char* file, int32_t page, PageIfd* out);

/* "page 3". */
std::string pageText(int32_t page);

/* The shortest decimal text that reads back as `value`. */
std::string numberText(double value);

/* A RATIONAL or SRATIONAL as a number's text; "null" for denominator 0. */
std::string rationalText(uint32_t numerator, uint32_t denominator, bool isSigned);

#endif
