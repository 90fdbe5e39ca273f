/* Checked writes and seeks of a save: a write that falls short, fails or
 * reports nothing is FLT_WRITE_FAILED, a seek that does not land where it
 * was sent is FLT_SEEK_FAILED. */
#ifndef VXTIFF_SAVE_FILE_OUTPUT_H
#define VXTIFF_SAVE_FILE_OUTPUT_H

#include <stdint.h>

#include "vxtiff.h"

FilterResult writeAll(int32_t file, const void* data, uint32_t count);
FilterResult seekTo(int32_t file, uint32_t offset);

#endif
