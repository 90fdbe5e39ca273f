/* EXIF and GPS values of `vxtiff save --exif --comment NAME=VALUE`: the
 * field names, and each value turned into the bytes its comment slot
 * takes (the type and length the filter writes it with, so that nothing
 * given is dropped). */
#ifndef VXTIFF_CLI_EXIF_COMMENTS_H
#define VXTIFF_CLI_EXIF_COMMENTS_H

#include <stdint.h>

#include <string>
#include <vector>

/* The comment slot of EXIF or GPS field `name` (any case), or -1. */
int exifCommentSlot(const std::string& name);

/* The slot's bytes from `value` into `bytes`; an empty text when it is
 * good, else what is wrong (one line). */
std::string exifCommentBytes(int slot, const std::string& name, const std::string& value,
                             std::vector<uint8_t>* bytes);

#endif
