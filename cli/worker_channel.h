/* The socket between the batch converter and its command workers
 * (cli/child_command.h, cli/batch_worker.h).  Both directions carry the
 * same frame, a list of words: a job is a command's arguments ("load",
 * "--page=2", ...), an answer its exit status, its stderr text and whether
 * the worker leaves after it.  A frame is a 32-bit word count, then each
 * word as a 32-bit length and its bytes, in the machine's own byte order
 * (both ends are the same program). */
#ifndef VXTIFF_CLI_WORKER_CHANNEL_H
#define VXTIFF_CLI_WORKER_CHANNEL_H

#include <stdint.h>

#include <string>
#include <vector>

/* The worker's end of the socket is this descriptor. */
const int kWorkerChannelFd = 3;

/* Most words in a frame and bytes in a word: a frame past them is taken
 * as a broken channel, never as a reason to allocate. */
const uint32_t kMaxFrameWords = 256;
const uint32_t kMaxWordBytes = 64 * 1024;

/* False when the other end is gone (no SIGPIPE is raised). */
bool sendWords(int fd, const std::vector<std::string>& words);
/* False at the end of the channel, on a read error or a frame past the
 * bounds. */
bool receiveWords(int fd, std::vector<std::string>* words);

#endif
