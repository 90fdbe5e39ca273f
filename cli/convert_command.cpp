/* vxtiff convert --to png|tiff --out DIR FILE...: every page of many TIFF
 * files converted on several threads.  Each thread takes the next file,
 * counts its pages through the filter (its own calls: the filter is
 * thread-safe) and hands each page to the load or save command in its own
 * worker process (cli/child_command.h), so that a batch converts exactly as
 * the single-file commands do, a file that fails is reported in one line
 * and skipped, and one that brings a conversion down takes only that
 * worker with it. */
#include <getopt.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch_progress.h"
#include "cli/chain_end.h"
#include "cli/child_command.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/output_file.h"
#include "frame/limits.h"
#include "hostside/linked_filter.h"
#include "vxhost.h"

namespace
{

const char kUsage[] =
    "usage: vxtiff convert --to png|tiff --out DIR [options] FILE...\n"
    "Converts every page of each FILE ('-': read file names from standard input,\n"
    "one per line) on several threads.  PNG: DIR/NAME.png for a one-page file,\n"
    "DIR/NAME-pN.png for page N of a longer one; TIFF: every page into\n"
    "DIR/NAME.tif.  NAME is the file's name without its folder and extension.\n"
    "  --to=png|tiff       the output format\n"
    "  --out=DIR           the folder for the outputs (made when missing)\n"
    "  --compression=C     TIFF output: none, packbits, lzw, mh, g3, g3-2d or g4\n"
    "                      (default: as vxtiff save)\n"
    "  --jobs=N            files converted at once (default: every core it may use)\n"
    "  --report=FILE       one JSON line per file: input, output, outputs, pages,\n"
    "                      status, error, time (seconds)\n"
    "  --partial           PNG output: a damaged page is written with the rows\n"
    "                      decoded, the rest blank (as vxtiff load --partial), and\n"
    "                      its warning line shown\n"
    "  --version           print the version\n"
    "  --help              print this help\n"
    "A file that cannot be converted is reported in one line and skipped.\n"
    "Exit status: 0 every file converted, 1 some failed, 2 bad usage, 3 (--partial)\n"
    "none failed but some page was damaged and written in part.\n" MAX_MEMORY_HELP;

/* Most jobs --jobs takes: each job gathers at most one TIFF here, whose
 * temporary file a signal must still find. */
const int32_t kMaxJobs = kMaxOutputsAtOnce;

const char* const kTiffCompressions[] = {"none", "packbits", "lzw", "mh", "g3", "g3-2d", "g4"};

struct ConvertArgs {
    bool toPng = false;
    bool toTiff = false;
    std::string outDir;
    std::string compression;
    int32_t jobs = 0;
    std::string reportPath;
    std::vector<std::string> inputs;
    bool readStdin = false;
    bool partial = false;
};

/* One file of the batch and what became of it. */
struct BatchFile {
    std::string input;
    std::string stem;                 /* DIR/NAME */
    std::vector<std::string> planned; /* its outputs, one per page (PNG) or one */
    std::string takenBy;              /* the earlier input that has one of these outputs */
    int32_t pages = 0;
    bool ok = false;
    bool damaged = false; /* --partial: some page written in part */
    std::string error;    /* the error line, or the warning of a damaged page */
    std::vector<std::string> outputs;
    double seconds = 0;
};

struct Batch {
    const ConvertArgs* args = nullptr;
    std::vector<BatchFile> files;
    std::atomic<size_t> next{0};
    int32_t deflateThreads = 1; /* --threads of each load */
    uint64_t memoryLimit = 0;   /* --max-memory, for every worker */
    FileIdentities inputs;      /* every input's file, never an output */
    std::atomic<bool> anyDamaged{false};
    BatchProgress progress;
    FILE* report = nullptr;
    std::mutex reportLock;
};

int usageError(const std::string& what)
{
    return reportUsageError("convert", what);
}

bool knownCompression(const std::string& name)
{
    for (const char* c : kTiffCompressions)
        if (name == c)
            return true;
    return false;
}

/* "a/b/scan.v2.tif" -> "scan.v2". */
std::string fileStem(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

int parseConvertArgs(int argc, char** argv, ConvertArgs* a)
{
    enum {
        kTo = 't',
        kOut = 'o',
        kCompression = 'c',
        kJobs = 'j',
        kReport = 'r',
        kPartial = 'P',
        kVersion = 'V'
    };
    static const option kOptions[] = {
        {"to", required_argument, nullptr, kTo},
        {"out", required_argument, nullptr, kOut},
        {"compression", required_argument, nullptr, kCompression},
        {"jobs", required_argument, nullptr, kJobs},
        {"report", required_argument, nullptr, kReport},
        {"partial", no_argument, nullptr, kPartial},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0; /* a fresh scan (GNU getopt) */
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, ":h", kOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'h':
            std::fputs(kUsage, stdout);
            return -1;
        case kVersion:
            printVersion();
            return -1;
        case kTo:
            a->toPng = std::strcmp(optarg, "png") == 0;
            a->toTiff = std::strcmp(optarg, "tiff") == 0;
            if (!a->toPng && !a->toTiff)
                return usageError("--to needs png or tiff");
            break;
        case kOut:
            a->outDir = optarg;
            if (a->outDir.empty())
                return usageError("--out needs a folder");
            break;
        case kCompression:
            a->compression = optarg;
            if (!knownCompression(a->compression))
                return usageError("unknown compression " + a->compression);
            break;
        case kJobs:
            if (!parseInt32(optarg, &a->jobs) || a->jobs < 1 || a->jobs > kMaxJobs)
                return usageError("--jobs needs a count from 1 to " + std::to_string(kMaxJobs));
            break;
        case kReport:
            a->reportPath = optarg;
            break;
        case kPartial:
            a->partial = true;
            break;
        case ':':
            return usageError(std::string(argv[optind - 1]) + " needs a value");
        default:
            return usageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    for (; optind < argc; optind++) {
        if (std::strcmp(argv[optind], "-") == 0) {
            if (a->readStdin)
                return usageError("'-' may be given once");
            a->readStdin = true;
        } else {
            a->inputs.push_back(argv[optind]);
        }
    }
    if (!a->toPng && !a->toTiff)
        return usageError("--to png or --to tiff is needed");
    if (a->outDir.empty())
        return usageError("--out DIR is needed");
    if (a->toPng && !a->compression.empty())
        return usageError("--compression applies to --to tiff only");
    if (a->toTiff && a->partial)
        return usageError("--partial applies to --to png only");
    if (a->inputs.empty() && !a->readStdin)
        return usageError("no FILE given");
    return 0;
}

/* The file names on standard input, one per line; empty lines skipped. */
void readNameList(std::vector<std::string>* names)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names->push_back(line);
    }
}

/* Pages of the file as the filter reaches them; 1 when it cannot tell, so
 * that the load or save of page 1 reports why in the commands' own words. */
int32_t countPages(const std::string& input)
{
    int32_t file = hostOpen(input.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0)
        return 1;
    ChainEnd end = findChainEnd(linkedFilter(), file, IFD_MAX_PAGES);
    hostClose(file);
    return end.pages > 0 ? end.pages : 1;
}

/* The child's error line, or one made from how it ended.  `shownName`
 * replaces a temporary output name in it. */
std::string failureLine(const BatchFile& f, int32_t page, const ChildOutcome& child,
                        const std::string& tempName, const std::string& shownName)
{
    std::string line = child.errorLine;
    if (!line.empty() && !tempName.empty()) {
        size_t at = line.find(tempName);
        if (at != std::string::npos)
            line.replace(at, tempName.size(), shownName);
    }
    if (!line.empty() && child.answered)
        return line;
    std::string what = "page " + std::to_string(page) + ": ";
    if (!child.started)
        what += "cannot start the conversion (" + child.osReason + ")";
    else if (child.signal)
        what += "the conversion ended on signal " + std::to_string(child.signal) + " (" +
                strsignal(child.signal) + ")";
    else if (!child.answered && child.exitStatus < 0)
        what += "the conversion was lost (" + child.osReason + ")";
    else if (!child.answered)
        what += "the conversion ended without an answer, exit status " +
                std::to_string(child.exitStatus);
    else
        what += "the conversion failed with exit status " + std::to_string(child.exitStatus);
    return "vxtiff: " + f.input + ": " + what;
}

bool succeeded(const ChildOutcome& child)
{
    return child.answered && child.exitStatus == EXIT_OK;
}

/* load --partial wrote a damaged page in part; its warning is the line. */
bool writtenInPart(const ChildOutcome& child)
{
    return child.answered && child.exitStatus == EXIT_PARTIAL;
}

/* True, with f->error set, when `output` is a directory or the file of any
 * input of the batch (same device and inode): another thread may be reading
 * that input while this one writes. */
bool refusedOutput(const Batch* b, BatchFile* f, const std::string& output)
{
    std::string refused;
    if (checkOutputPathAgainst(b->inputs, output, &refused))
        return false;
    f->error =
        "vxtiff: " + f->input + ": the output " + output + ": " + refused + " (not converted)";
    return true;
}

void convertToPng(Batch* b, BatchFile* f, CommandWorker* worker)
{
    for (int32_t page = 1; page <= f->pages; page++) {
        const std::string& output = f->planned[(size_t)page - 1];
        if (refusedOutput(b, f, output))
            return;
        std::vector<std::string> command = {"load", "--page=" + std::to_string(page),
                                            "--threads=" + std::to_string(b->deflateThreads)};
        if (b->args->partial)
            command.push_back("--partial");
        command.insert(command.end(), {"--", f->input, output});
        ChildOutcome child = runInWorker(worker, command);
        if (writtenInPart(child)) {
            if (!f->damaged)
                f->error = child.errorLine; /* the first damaged page's warning */
            f->damaged = true;
        } else if (!succeeded(child)) {
            f->error = failureLine(*f, page, child, "", "");
            return;
        }
        f->outputs.push_back(output);
    }
    f->ok = true;
}

void convertToTiff(Batch* b, BatchFile* f, CommandWorker* worker)
{
    const std::string& output = f->planned[0];
    if (refusedOutput(b, f, output))
        return;
    /* Pages gather in the output's temporary file, put in place when all
     * are in: a failed file leaves no part of itself at OUT. */
    OutputFile place;
    if (!openOutputFile(&place, output)) {
        f->error = "vxtiff: " + output + ": " + place.what +
                   (place.reason.empty() ? "" : " (" + place.reason + ")");
        return;
    }
    close(place.fd); /* each page's save opens the file by name */
    place.fd = -1;
    const std::string temp = outputWritePath(&place);
    for (int32_t page = 1; page <= f->pages; page++) {
        std::vector<std::string> command = {"save", "--page=" + std::to_string(page)};
        if (page > 1)
            command.push_back("--append");
        if (!b->args->compression.empty())
            command.push_back("--compression=" + b->args->compression);
        command.insert(command.end(), {"--", f->input, temp});
        ChildOutcome child = runInWorker(worker, command);
        if (!succeeded(child)) {
            f->error = failureLine(*f, page, child, temp, output);
            abandonOutputFile(&place);
            return;
        }
    }
    if (!commitOutputFile(&place)) {
        f->error = "vxtiff: " + output + ": " + place.what + " (" + place.reason + ")";
        return;
    }
    f->outputs.push_back(output);
    f->ok = true;
}

const char* reportStatus(const BatchFile& f)
{
    if (!f.ok)
        return "failed";
    return f.damaged ? "partial" : "ok";
}

void writeReportLine(Batch* b, const BatchFile& f)
{
    if (!b->report)
        return;
    std::string outputs = "[";
    for (size_t i = 0; i < f.outputs.size(); i++)
        outputs += (i ? ", " : "") + jsonString(f.outputs[i]);
    outputs += "]";
    std::string output = f.outputs.empty() ? "null" : jsonString(f.outputs[0]);
    std::lock_guard<std::mutex> hold(b->reportLock);
    /* Flushed per line: a scheduler can follow the file while it grows. */
    fprintf(b->report,
            "{\"input\": %s, \"output\": %s, \"outputs\": %s, \"pages\": %d, \"status\": \"%s\", "
            "\"error\": %s, \"time\": %.3f}\n",
            jsonString(f.input).c_str(), output.c_str(), outputs.c_str(), f.ok ? f.pages : 0,
            reportStatus(f), f.error.empty() ? "null" : jsonString(f.error).c_str(), f.seconds);
    fflush(b->report);
}

void convertFile(Batch* b, BatchFile* f, CommandWorker* worker)
{
    const auto start = std::chrono::steady_clock::now();
    if (!f->takenBy.empty()) {
        f->pages = 0;
        f->error = "vxtiff: " + f->input + ": its output " + f->planned[0] + " is also " +
                   f->takenBy + "'s (not converted)";
    } else {
        if (b->args->toPng)
            convertToPng(b, f, worker);
        else
            convertToTiff(b, f, worker);
        if (!f->ok) {
            for (const std::string& written : f->outputs)
                std::remove(written.c_str());
            f->outputs.clear();
        }
    }
    f->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!f->ok || f->damaged)
        printBatchError(&b->progress, f->error);
    if (f->ok && f->damaged)
        b->anyDamaged = true;
    writeReportLine(b, *f);
    noteFileDone(&b->progress, f->input, f->outputs.empty() ? "" : f->outputs[0], f->pages, f->ok,
                 f->seconds);
}

/* The outputs of a file of `pages` pages: DIR/NAME.png, DIR/NAME-pN.png
 * for the pages of a longer file, or DIR/NAME.tif. */
std::vector<std::string> plannedOutputs(const Batch* b, const BatchFile& f)
{
    if (!b->args->toPng)
        return {f.stem + ".tif"};
    if (f.pages == 1)
        return {f.stem + ".png"};
    std::vector<std::string> names;
    for (int32_t page = 1; page <= f.pages; page++)
        names.push_back(f.stem + "-p" + std::to_string(page) + ".png");
    return names;
}

/* Gives each file its outputs, in the order the files were named: a file
 * one of whose outputs an earlier file already has (a/x.tif and b/x.tif,
 * or x.tif of two pages and x-p1.tif) is not converted, so that nothing
 * the batch writes replaces another of its outputs. */
void planOutputs(Batch* b)
{
    std::map<std::string, const BatchFile*> owners;
    for (BatchFile& f : b->files) {
        f.planned = plannedOutputs(b, f);
        for (const std::string& name : f.planned) {
            auto owner = owners.find(name);
            if (owner != owners.end()) {
                /* The name that clashes first is the one the message gives. */
                f.planned = {name};
                f.takenBy = owner->second->input;
                break;
            }
        }
        if (f.takenBy.empty())
            for (const std::string& name : f.planned)
                owners[name] = &f;
    }
}

/* Runs `step` over the files on this thread and the pool's others, each
 * thread with its own worker process (started at its first command). */
void forEachFile(Batch* b, int32_t jobs, void (*step)(Batch*, BatchFile*, CommandWorker*))
{
    b->next = 0;
    auto work = [b, step]() {
        CommandWorker worker;
        worker.memoryLimit = b->memoryLimit;
        for (;;) {
            size_t i = b->next.fetch_add(1);
            if (i >= b->files.size())
                break;
            step(b, &b->files[i], &worker);
        }
        stopWorker(&worker);
    };
    std::vector<std::thread> threads;
    for (int32_t i = 1; i < jobs; i++)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
}

void countFilePages(Batch*, BatchFile* f, CommandWorker*)
{
    f->pages = countPages(f->input);
}

/* The cores this process may run on (taskset and container limits
 * included), not every core of the machine. */
int32_t coreCount()
{
    cpu_set_t allowed;
    int cores = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = CPU_COUNT(&allowed);
    if (cores <= 0)
        cores = (int)std::thread::hardware_concurrency();
    return cores <= 0 ? 1 : std::min<int32_t>(cores, kMaxJobs);
}

} // namespace

int runConvertCommand(int argc, char** argv)
{
    ConvertArgs a;
    int parsed = parseConvertArgs(argc, argv, &a);
    if (parsed != 0)
        return parsed < 0 ? EXIT_OK : parsed;
    if (a.readStdin)
        readNameList(&a.inputs);

    if (mkdir(a.outDir.c_str(), 0777) != 0 && errno != EEXIST)
        return reportOsError(a.outDir, "cannot make the output folder", std::strerror(errno));
    struct stat st;
    if (stat(a.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return reportOsError(a.outDir, "the output folder is not a folder", "");

    Batch b;
    b.args = &a;
    /* main set the limit from --max-memory; reading it means setting it. */
    b.memoryLimit = hostSetMemoryLimit(0);
    hostSetMemoryLimit(b.memoryLimit);
    for (const std::string& input : a.inputs) {
        BatchFile f;
        f.input = input;
        f.stem = a.outDir + "/" + fileStem(input);
        b.files.push_back(f);
    }
    if (!a.reportPath.empty()) {
        b.report = std::fopen(a.reportPath.c_str(), "we");
        if (!b.report)
            return reportOsError(a.reportPath, "cannot write the report", std::strerror(errno));
    }

    const int32_t cores = coreCount();
    int32_t jobs = a.jobs > 0 ? a.jobs : cores;
    if ((size_t)jobs > b.files.size())
        jobs = b.files.empty() ? 1 : (int32_t)b.files.size();
    /* The cores left over by the jobs compress each PNG. */
    b.deflateThreads = std::max<int32_t>(1, cores / jobs);

    /* Every file's outputs are known before any is written. */
    forEachFile(&b, jobs, countFilePages);
    for (const BatchFile& f : b.files)
        addFileIdentity(f.input.c_str(), &b.inputs);
    planOutputs(&b);
    startBatchProgress(&b.progress, b.files.size(), isatty(STDERR_FILENO) != 0);
    forEachFile(&b, jobs, convertFile);
    finishBatchProgress(&b.progress);

    bool reportFailed = false;
    if (b.report)
        reportFailed = std::fclose(b.report) != 0;
    if (reportFailed)
        return reportOsError(a.reportPath, "cannot write the report", std::strerror(errno));
    if (b.progress.failed)
        return EXIT_BAD_INPUT;
    return b.anyDamaged ? EXIT_PARTIAL : EXIT_OK;
}
