/* The fax path of a save: the fax library codes the whole page at the
 * file's current position, pulling rows through the request's callbacks.
 *
 * The save has already called beginRows (so that nothing of the page is
 * written before the host has prepared its rows); the library gets a copy
 * of the request whose callbacks hand it the prepared working bitmap and
 * forward row requests to the host, and whose endRows leaves the release
 * to the save. */
#ifndef VXTIFF_SAVE_FAX_PAGE_H
#define VXTIFF_SAVE_FAX_PAGE_H

#include <stdint.h>

#include "vxtiff.h"

/* 1 with *byteCount the bytes written, or the library's failure. */
FilterResult faxPage(SaveRequest* request, int32_t file, int32_t mode, BitmapDesc* working,
                     uint8_t* rowBuffer, void* conversion, int32_t* byteCount);

#endif
