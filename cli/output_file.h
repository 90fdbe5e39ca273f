/* The file a command writes, the one copy of the rules for every command:
 *
 * - OUT may not be the input (same device and inode) nor a directory; both
 *   are checked by checkOutputPath before anything is decoded;
 * - a regular file (or a new name) is written to a temporary file in the
 *   target's own directory and renamed over it at the end, so a failure
 *   leaves the old file whole; an existing file keeps its mode and owner;
 * - a symlink is followed: its target is replaced, the link stays;
 * - a special file (a device node such as /dev/null, a FIFO) and OUT "-"
 *   (standard output) are written directly, never replaced;
 * - the temporary file is removed on every failure and, once
 *   installOutputCleanup has run, on SIGINT, SIGTERM and SIGHUP.
 *
 * Messages name OUT as the user gave it, with what failed and the OS's
 * reason, never the temporary name. */
#ifndef VXTIFF_CLI_OUTPUT_FILE_H
#define VXTIFF_CLI_OUTPUT_FILE_H

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>

/* Outputs one process may be writing at once whose temporary files a
 * signal still removes: the batch converter's most jobs, each gathering
 * one TIFF. */
const int kMaxOutputsAtOnce = 256;

struct OutputFile {
    std::string output;   /* OUT as given; "-" is standard output */
    std::string target;   /* the file put in place: OUT or a symlink's target */
    std::string tempPath; /* the temporary file while it exists */
    int fd = -1;          /* open for writing, until taken or closed */
    bool direct = false;  /* written in place: standard output, a special file */
    int cleanupSlot = -1; /* the temporary name's slot in the signal cleanup */
    std::string what;     /* "cannot create the file" ... */
    std::string reason;   /* the OS's reason */
};

/* Installs the handlers that remove a registered temporary file on SIGINT,
 * SIGTERM and SIGHUP and then end the process by the same signal. */
void installOutputCleanup();

/* True when no temporary file is registered for removal: every output
 * opened since has been put in place or abandoned. */
bool outputCleanupIdle();

/* Refuses an OUT that is a directory or the input itself (`input` may be
 * null or "-"); `what` says why.  Nothing is created. */
bool checkOutputPath(const char* input, const std::string& output, std::string* what);

/* Files by device and inode: the inputs of a batch, whose every output is
 * checked against all of them. */
typedef std::set<std::pair<dev_t, ino_t>> FileIdentities;
/* Adds the file `input` names; "-" and a name that names nothing add none. */
void addFileIdentity(const char* input, FileIdentities* files);
/* checkOutputPath with any of `inputs` as the input. */
bool checkOutputPathAgainst(const FileIdentities& inputs, const std::string& output,
                            std::string* what);

/* Opens what the output is written to: the temporary file, or the target
 * itself when it is written directly.  Fails with out->what and reason. */
bool openOutputFile(OutputFile* out, const std::string& output);
/* The name to write to (the temporary file, or the target written
 * directly), for writers that open by name; out->fd may then be closed. */
const std::string& outputWritePath(const OutputFile* out);
/* Closes out->fd if still open and puts the temporary file in place. */
bool commitOutputFile(OutputFile* out);
/* Closes out->fd if still open and removes the temporary file. */
void abandonOutputFile(OutputFile* out);

#endif
