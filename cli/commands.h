/* Sub-commands of the vxtiff command-line host.  Each returns the process
 * exit status: 0 success, 1 bad input, 2 bad usage.  argv[0] is the
 * command's name ("info"), its arguments follow. */
#ifndef VXTIFF_CLI_COMMANDS_H
#define VXTIFF_CLI_COMMANDS_H

int runInfoCommand(int argc, char** argv);
int runLoadCommand(int argc, char** argv);
int runTagsCommand(int argc, char** argv);
int runTagCommand(int argc, char** argv);
int runCommentsCommand(int argc, char** argv);
int runStampCommand(int argc, char** argv);
int runSaveCommand(int argc, char** argv);
int runCopyCommand(int argc, char** argv);
int runSplitCommand(int argc, char** argv);
int runJoinCommand(int argc, char** argv);
int runConvertCommand(int argc, char** argv);

#endif
