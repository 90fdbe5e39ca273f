/* Moving a whole byte count over a descriptor: the calls go on after
 * partial transfers and interrupted calls, and fail at an error or an
 * early end. */
#ifndef VXTIFF_CLI_WHOLE_TRANSFER_H
#define VXTIFF_CLI_WHOLE_TRANSFER_H

#include <stddef.h>

/* write(2) of all `count` bytes. */
bool writeWhole(int fd, const char* bytes, size_t count);
/* send(2) of all `count` bytes, without SIGPIPE when the peer has gone. */
bool sendWhole(int fd, const char* bytes, size_t count);
/* read(2) of exactly `count` bytes; false when the data ends before. */
bool readWhole(int fd, char* bytes, size_t count);

#endif
