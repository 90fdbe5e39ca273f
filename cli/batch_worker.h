/* The hidden worker mode of vxtiff (`vxtiff batch-worker`): a process the
 * batch converter starts once per thread (cli/child_command.h), which runs
 * one load or save command after another in itself, each as a process of
 * its own would run it, and answers each with its exit status and what it
 * wrote on stderr.
 *
 * What a command leaves behind must not reach the next one: before each
 * job the worker resets what the commands share (getopt's scan, the host
 * kernel's memory limit, the name an input is shown by, stderr), and after
 * it compares what the process holds (host blocks, handles, bitmaps and
 * palettes, open descriptors, threads, registered temporary files) with
 * what it held before its first job.  A job that left anything behind is
 * answered as usual and the worker leaves: the next job gets a fresh
 * process. */
#ifndef VXTIFF_CLI_BATCH_WORKER_H
#define VXTIFF_CLI_BATCH_WORKER_H

/* The worker mode's command name (not listed in the help). */
extern const char kBatchWorkerCommand[];
/* The third word of an answer after which the worker leaves. */
extern const char kWorkerLeaves[];

/* The worker's loop over the jobs on descriptor kWorkerChannelFd, to the
 * end of the channel; argv[0] is the mode's name. */
int runBatchWorker(int argc, char** argv);

#endif
