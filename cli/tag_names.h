/* Names of TIFF tags and field types as the metadata commands print them. */
#ifndef VXTIFF_CLI_TAG_NAMES_H
#define VXTIFF_CLI_TAG_NAMES_H

#include <stdint.h>

#include <string>

/* "ImageWidth" for 256: TIFF 6.0 baseline and extension tags, the EXIF and
 * GPS sub-IFD pointers and a few widespread private tags; null when the
 * number has no name here. */
const char* tagName(uint16_t tag);

/* "SHORT" for 3: the twelve TIFF 6.0 field types and the later IFD and
 * 64-bit ones; "UNKNOWN(N)" for another number. */
std::string fieldTypeName(uint16_t type);

#endif
