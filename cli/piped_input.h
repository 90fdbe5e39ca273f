/* Input from a pipe: TIFF readers seek, so a FILE of "-" (standard input)
 * or a FIFO is first copied into an unlinked temporary file, which the
 * command then reads as /proc/self/fd/N (its own offset on every open).
 * Nothing is left behind, whatever ends the command.  The copy is bounded:
 * at most kMaxPipedInputBytes (the largest classic TIFF), and it fails when
 * nothing arrives for kPipeIdleSeconds, also when no process ever opens
 * the FIFO for writing.  Messages keep naming the input as the user gave
 * it (cli_common's nameInputAs). */
#ifndef VXTIFF_CLI_PIPED_INPUT_H
#define VXTIFF_CLI_PIPED_INPUT_H

#include <stdint.h>

#include <string>

const uint64_t kMaxPipedInputBytes = 0xFFFFFFFFull;
const int kPipeIdleSeconds = 10;

struct PipedInput {
    int fd = -1;      /* the unlinked copy, open for the command's life */
    std::string path; /* /proc/self/fd/N */
};

/* When *input is "-" or names a FIFO, copies it and points *input at the
 * copy; any other name is left alone.  EXIT_OK, or the exit status after
 * the one error line. */
int takePipedInput(const char** input, PipedInput* piped);

#endif
