/* Scratch files of the commands: made in the temporary folder ($TMPDIR,
 * else /tmp) and unlinked at once, so that nothing is left behind however
 * the command ends, a signal included. */
#ifndef VXTIFF_CLI_SCRATCH_FILE_H
#define VXTIFF_CLI_SCRATCH_FILE_H

/* An open descriptor of a new unlinked file whose name began with
 * "vxtiff-<purpose>-", or -1 with errno set. */
int openScratchFile(const char* purpose);

#endif
