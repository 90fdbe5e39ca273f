/* vxtiff convert: every page of many files, on several jobs, as the load
 * and save commands write them; a bad file is reported in one line and
 * skipped, the exit status says so, and --report has one JSON line per
 * file.  The TIFF outputs are read back with libtiff.  Each job's worker
 * process runs page after page: a page after a failing, a stopped and a
 * killed one comes out as it does alone. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_file.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/vxtiff_run.h"

namespace {

/* vxtiff with `stdinText` (nothing by default) on its standard input. */
CommandRun runWithInput(const std::string& args, const std::string& stdinText = "") {
    TempFile inFile(".txt");
    writeFileBytes(inFile.path, std::vector<uint8_t>(stdinText.begin(), stdinText.end()));
    VxtiffRunOptions options;
    options.input = inFile.path;
    return runVxtiff(args, options);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

/* A folder under /tmp, removed with what is in it. */
struct TempDir {
    TempDir() {
        char name[] = "/tmp/vxtiff-convert-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

/* An 8-bit grey page whose pixels depend on `seed`. */
void addGreyPage(TiffBuilder* tiff, uint32_t width, uint32_t height, int seed) {
    std::vector<uint8_t> pixels(width * height);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (uint8_t)(i * 7 + seed * 31);
    tiff->addPage().simplePage(width, height).strip(pixels, false);
}

void writeTiff(const std::string& path, const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
    TiffBuilder tiff;
    int seed = 0;
    for (const auto& size : sizes) addGreyPage(&tiff, size.first, size.second, ++seed);
    ASSERT_TRUE(writeFileBytes(path, tiff.build()));
}

/* The inputs of most tests: a one-page file, a three-page file and a file
 * that is no TIFF at all. */
struct Inputs {
    TempDir dir;
    std::string one, three, broken;
    Inputs() {
        one = dir.path + "/one.tif";
        three = dir.path + "/three.tif";
        broken = dir.path + "/broken.tif";
        writeTiff(one, {{5, 3}});
        writeTiff(three, {{4, 4}, {9, 2}, {1, 6}});
        writeFileBytes(broken, {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    }
};

TEST(ConvertBatch, PngPagesEqualTheLoadCommandsAndABadFileIsSkipped) {
    Inputs in;
    TempDir out;
    CommandRun r = runWithInput("convert --to png --jobs 3 --out '" + out.path + "' '" + in.one +
                                "' '" + in.broken + "' '" + in.three + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    /* One line, in the one error form, for the bad file alone. */
    std::vector<std::string> errors = lines(r.err);
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_EQ(errors[0].rfind("vxtiff: " + in.broken + ": ", 0), 0u) << errors[0];
    EXPECT_FALSE(exists(out.path + "/broken.png"));

    const struct {
        std::string input;
        int page;
        std::string output;
    } kCases[] = {
        {in.one, 1, "one.png"},
        {in.three, 1, "three-p1.png"},
        {in.three, 2, "three-p2.png"},
        {in.three, 3, "three-p3.png"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.output);
        TempFile single(".png");
        ASSERT_EQ(runWithInput("load --threads=1 --page=" + std::to_string(c.page) + " '" +
                               c.input + "' '" + single.path + "'")
                      .status,
                  0);
        std::vector<uint8_t> converted = readFileBytes(out.path + "/" + c.output);
        EXPECT_FALSE(converted.empty());
        EXPECT_EQ(converted, readFileBytes(single.path));
    }
    EXPECT_FALSE(exists(out.path + "/three.png"));
}

/* Pages of a TIFF file: width, height and compression of each. */
struct TiffPage {
    uint32_t width = 0, height = 0;
    uint16_t compression = 0;
    bool operator==(const TiffPage& o) const {
        return width == o.width && height == o.height && compression == o.compression;
    }
};

std::vector<TiffPage> libtiffPages(const std::string& path, std::vector<std::vector<uint32_t>>* rgba) {
    std::vector<TiffPage> pages;
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return pages;
    do {
        TiffPage p;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression);
        pages.push_back(p);
        std::vector<uint32_t> pixels((size_t)p.width * p.height);
        if (!TIFFReadRGBAImageOriented(tif, p.width, p.height, pixels.data(), ORIENTATION_TOPLEFT, 0))
            pixels.clear();
        rgba->push_back(pixels);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

TEST(ConvertBatch, TiffOutputHoldsEveryPageInTheCompressionAsked) {
    const struct {
        const char* option;
        uint16_t compression;
    } kCases[] = {
        {"", COMPRESSION_NONE},
        {"--compression=lzw ", COMPRESSION_LZW},
        {"--compression packbits ", COMPRESSION_PACKBITS},
    };
    Inputs in;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.option);
        TempDir out;
        CommandRun r = runWithInput(std::string("convert --to tiff ") + c.option + "--out '" +
                                    out.path + "' '" + in.three + "' '" + in.one + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const struct {
            std::string input, output;
        } kFiles[] = {{in.three, "three.tif"}, {in.one, "one.tif"}};
        for (const auto& f : kFiles) {
            std::vector<std::vector<uint32_t>> expectedPixels, pixels;
            std::vector<TiffPage> expected = libtiffPages(f.input, &expectedPixels);
            for (TiffPage& p : expected) p.compression = c.compression;
            EXPECT_EQ(libtiffPages(out.path + "/" + f.output, &pixels), expected) << f.output;
            EXPECT_EQ(pixels, expectedPixels) << f.output;
        }
        /* Only the outputs: no temporary file is left. */
        EXPECT_EQ(std::system(("test $(ls -A '" + out.path + "' | wc -l) -eq 2").c_str()), 0);
    }
}

TEST(ConvertBatch, ReportHasOneJsonLinePerFile) {
    Inputs in;
    TempDir out;
    TempFile report(".jsonl");
    /* The names come on standard input, one per line, a blank one skipped. */
    CommandRun r = runWithInput("convert --to tiff --jobs 2 --report '" + report.path +
                                    "' --out '" + out.path + "' -",
                                in.three + "\n\n" + in.broken + "\n");
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<uint8_t> bytes = readFileBytes(report.path);
    std::vector<std::string> json = lines(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(json.size(), 2u);
    bool sawGood = false, sawBad = false;
    for (const std::string& line : json) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.front(), '{');
        EXPECT_EQ(line.back(), '}');
        EXPECT_NE(line.find("\"time\": "), std::string::npos);
        if (line.find("\"input\": \"" + in.three + "\"") != std::string::npos) {
            sawGood = true;
            EXPECT_NE(line.find("\"output\": \"" + out.path + "/three.tif\""), std::string::npos);
            EXPECT_NE(line.find("\"pages\": 3"), std::string::npos);
            EXPECT_NE(line.find("\"status\": \"ok\""), std::string::npos);
        } else if (line.find("\"input\": \"" + in.broken + "\"") != std::string::npos) {
            sawBad = true;
            EXPECT_NE(line.find("\"output\": null"), std::string::npos);
            EXPECT_NE(line.find("\"status\": \"failed\""), std::string::npos);
            EXPECT_NE(line.find("\"error\": \"vxtiff: "), std::string::npos);
        }
    }
    EXPECT_TRUE(sawGood);
    EXPECT_TRUE(sawBad);
}

/* A page cut inside its strip: --partial passes on to each load, whose
 * PNG and warning line the batch keeps; without it the file fails. */
TEST(ConvertBatch, PartialWritesADamagedPageAndSaysSo) {
    Inputs in;
    const std::string cut = in.dir.path + "/cut.tif";
    {
        TiffBuilder tiff;
        addGreyPage(&tiff, 16, 12, 5);
        std::vector<uint8_t> bytes = tiff.build();
        bytes.resize(bytes.size() - 16 * 5 - 3); /* rows 6 to 11 are cut */
        ASSERT_TRUE(writeFileBytes(cut, bytes));
    }
    TempFile single(".png");
    ASSERT_EQ(runWithInput("load --partial --threads=1 '" + cut + "' '" + single.path + "'").status,
              3);
    {
        TempDir out;
        CommandRun r = runWithInput("convert --to png --out '" + out.path + "' '" + cut + "' '" +
                                    in.one + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(exists(out.path + "/cut.png"));
        EXPECT_TRUE(exists(out.path + "/one.png"));
    }
    TempDir out;
    TempFile report(".jsonl");
    CommandRun r = runWithInput("convert --to png --partial --jobs 1 --report '" + report.path +
                                "' --out '" + out.path + "' '" + cut + "' '" + in.one + "'");
    EXPECT_EQ(r.status, 3);
    std::vector<std::string> warnings = lines(r.err);
    ASSERT_EQ(warnings.size(), 1u) << r.err;
    EXPECT_EQ(warnings[0], "vxtiff: warning: " + cut +
                               ": page damaged from row 6 (FLT_READ_FAILED): rows after it are blank");
    EXPECT_EQ(readFileBytes(out.path + "/cut.png"), readFileBytes(single.path));
    EXPECT_TRUE(exists(out.path + "/one.png"));
    std::vector<uint8_t> bytes = readFileBytes(report.path);
    std::vector<std::string> json = lines(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(json.size(), 2u);
    EXPECT_NE(json[0].find("\"status\": \"partial\""), std::string::npos) << json[0];
    EXPECT_NE(json[0].find("\"error\": \"vxtiff: warning: "), std::string::npos) << json[0];
    EXPECT_NE(json[1].find("\"status\": \"ok\""), std::string::npos) << json[1];
    EXPECT_NE(json[1].find("\"error\": null"), std::string::npos) << json[1];
    EXPECT_EQ(
        runWithInput("convert --to tiff --partial --out '" + out.path + "' '" + cut + "'").status,
        2);
}

TEST(ConvertBatch, TwoInputsWithOneOutputNameConvertOnlyTheFirst) {
    Inputs in;
    TempDir other, out;
    const std::string twin = other.path + "/one.tif";
    writeTiff(twin, {{2, 2}});
    CommandRun r = runWithInput("convert --to png --jobs 1 --out '" + out.path + "' '" + in.one +
                                "' '" + twin + "'");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> errors = lines(r.err);
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_EQ(errors[0].rfind("vxtiff: " + twin + ": ", 0), 0u) << errors[0];
    TempFile single(".png");
    ASSERT_EQ(runWithInput("load '" + in.one + "' '" + single.path + "'").status, 0);
    EXPECT_EQ(readFileBytes(out.path + "/one.png"), readFileBytes(single.path));
}

/* x.tif of two pages writes x-p1.png: a one-page x-p1.tif after it would
 * write the same name. */
TEST(ConvertBatch, AnOutputNameOfAnEarlierFilesPageIsRefused) {
    Inputs in;
    TempDir out;
    const std::string twin = in.dir.path + "/three-p2.tif";
    writeTiff(twin, {{2, 2}});
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        CommandRun r = runWithInput(std::string("convert --to png --jobs ") + jobs + " --out '" +
                                    out.path + "' '" + in.three + "' '" + twin + "'");
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> errors = lines(r.err);
        ASSERT_EQ(errors.size(), 1u) << r.err;
        EXPECT_EQ(errors[0], "vxtiff: " + twin + ": its output " + out.path +
                                 "/three-p2.png is also " + in.three + "'s (not converted)");
        TempFile page2(".png");
        ASSERT_EQ(runWithInput("load --page 2 '" + in.three + "' '" + page2.path + "'").status, 0);
        EXPECT_EQ(readFileBytes(out.path + "/three-p2.png"), readFileBytes(page2.path));
    }
}

TEST(ConvertBatch, ATiffIsNeverConvertedOntoItself) {
    Inputs in;
    const std::vector<uint8_t> before = readFileBytes(in.three);
    CommandRun r = runWithInput("convert --to tiff --compression lzw --out '" + in.dir.path +
                                "/.' '" + in.three + "'");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> errors = lines(r.err);
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_EQ(errors[0].rfind("vxtiff: " + in.three + ": ", 0), 0u) << errors[0];
    EXPECT_EQ(readFileBytes(in.three), before);
}

/* A shell loop that waits (up to 10 s) for a worker of convert $pid to
 * hold `fifo` open, then runs `action` with the worker's pid in $w. */
std::string whenWorkerHolds(const std::string& fifo, const std::string& action) {
    return "for i in $(seq 1 400); do\n"
           "  for w in $(cat /proc/$pid/task/*/children 2>/dev/null); do\n"
           "    for fd in /proc/$w/fd/*; do\n"
           "      if [ \"$(readlink $fd)\" = " + shellQuoted(fifo) + " ]; then " + action +
           "; break 3; fi\n"
           "    done\n"
           "  done\n"
           "  sleep 0.025\n"
           "done\n";
}

/* The batch's first files fail at the start (no TIFF), stop part way (a
 * cut strip: the output is begun, then given up) and lose their worker (a
 * FIFO whose worker is killed while it waits for the data); the files after
 * them, on the fresh worker, come out byte for byte as they do alone. */
TEST(ConvertBatch, APageAfterAFailingAStoppedAndAKilledOneComesOutAsAlone) {
    Inputs in;
    const std::string cut = in.dir.path + "/cut.tif";
    {
        TiffBuilder tiff;
        addGreyPage(&tiff, 16, 12, 5);
        std::vector<uint8_t> bytes = tiff.build();
        bytes.resize(bytes.size() - 16 * 5 - 3);
        ASSERT_TRUE(writeFileBytes(cut, bytes));
    }
    const std::string fifo = in.dir.path + "/fifo.tif";
    for (const char* format : {"png", "tiff"}) {
        SCOPED_TRACE(format);
        TempDir alone, out;
        const std::string convert =
            shellQuoted(vxtiffPath()) + " convert --to " + format + " --jobs 1 --out ";
        ASSERT_EQ(runCommand(convert + shellQuoted(alone.path) + " " + shellQuoted(in.one) + " " +
                             shellQuoted(in.three))
                      .status,
                  0);
        TempFile err(".txt");
        unlink(fifo.c_str());
        CommandRun r = runCommand(
            "(mkfifo " + shellQuoted(fifo) + " || exit 90\n" + convert + shellQuoted(out.path) +
            " " + shellQuoted(in.broken) + " " + shellQuoted(cut) + " " + shellQuoted(fifo) + " " +
            shellQuoted(in.one) + " " + shellQuoted(in.three) + " >/dev/null 2>" +
            shellQuoted(err.path) + " & pid=$!\n"
            /* The page count reads the FIFO once. */
            "cat " + shellQuoted(in.one) + " >" + shellQuoted(fifo) + " 2>/dev/null\n" +
            whenWorkerHolds(fifo, "kill -KILL $w") + "wait $pid; echo $?)");
        EXPECT_EQ(r.out, "1\n") << r.err;
        std::vector<uint8_t> errBytes = readFileBytes(err.path);
        std::vector<std::string> errors = lines(std::string(errBytes.begin(), errBytes.end()));
        ASSERT_EQ(errors.size(), 3u);
        EXPECT_EQ(errors[0].rfind("vxtiff: " + in.broken + ": ", 0), 0u) << errors[0];
        EXPECT_EQ(errors[1].rfind("vxtiff: " + cut + ": ", 0), 0u) << errors[1];
        EXPECT_EQ(errors[2], "vxtiff: " + fifo + ": page 1: the conversion ended on signal 9 (Killed)");
        const std::vector<std::string> names =
            std::string(format) == "png"
                ? std::vector<std::string>{"one.png", "three-p1.png", "three-p2.png", "three-p3.png"}
                : std::vector<std::string>{"one.tif", "three.tif"};
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            std::vector<uint8_t> expected = readFileBytes(alone.path + "/" + name);
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(readFileBytes(out.path + "/" + name), expected);
        }
        /* Nothing of the failed files, no temporary file. */
        EXPECT_EQ(std::system(("test $(ls -A '" + out.path + "' | wc -l) -eq " +
                               std::to_string(names.size()))
                                  .c_str()),
                  0);
    }
}

/* A FIFO's copy stays open to the end of its load: the worker leaves after
 * that page, and the next one, on a new worker, comes out as alone. */
TEST(ConvertBatch, APageAfterOneThatLeftADescriptorOpenComesOutAsAlone) {
    Inputs in;
    TempDir alone, out;
    const std::string fifo = in.dir.path + "/fifo.tif";
    const std::string convert = shellQuoted(vxtiffPath()) + " convert --to png --jobs 1 --out ";
    ASSERT_EQ(runCommand(convert + shellQuoted(alone.path) + " " + shellQuoted(in.three)).status, 0);
    /* The page count reads the FIFO, then the page's load. */
    CommandRun r = runCommand("(mkfifo " + shellQuoted(fifo) + " || exit 90\n" + convert +
                              shellQuoted(out.path) + " " + shellQuoted(fifo) + " " +
                              shellQuoted(in.three) + " >/dev/null & pid=$!\n" + "cat " +
                              shellQuoted(in.one) + " >" + shellQuoted(fifo) + " 2>/dev/null\n" +
                              whenWorkerHolds(fifo, "cat " + shellQuoted(in.one) + " >" +
                                                        shellQuoted(fifo)) +
                              "wait $pid; echo $?)");
    EXPECT_EQ(r.out, "0\n") << r.err;
    TempFile single(".png");
    ASSERT_EQ(runWithInput("load '" + in.one + "' '" + single.path + "'").status, 0);
    EXPECT_EQ(readFileBytes(out.path + "/fifo.png"), readFileBytes(single.path));
    for (const char* name : {"three-p1.png", "three-p2.png", "three-p3.png"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> expected = readFileBytes(alone.path + "/" + name);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(readFileBytes(out.path + "/" + name), expected);
    }
}

/* A batch ended by SIGTERM takes its workers with it, and the output being
 * written is removed. */
TEST(ConvertBatch, ABatchEndedBySigtermLeavesNoWorkerAndNoPartialOutput) {
    Inputs in;
    TempDir out;
    const std::string fifo = in.dir.path + "/fifo.tif";
    CommandRun r = runCommand(
        "(mkfifo " + shellQuoted(fifo) + " || exit 90\n" + shellQuoted(vxtiffPath()) +
        " convert --to tiff --jobs 1 --out " + shellQuoted(out.path) + " " + shellQuoted(fifo) +
        " >/dev/null 2>&1 & pid=$!\n"
        "cat " + shellQuoted(in.three) + " >" + shellQuoted(fifo) + " 2>/dev/null\n" +
        whenWorkerHolds(fifo, "kill -TERM $pid; worker=$w") +
        "wait $pid; echo \"convert $?\"\n"
        "for i in $(seq 1 400); do kill -0 $worker 2>/dev/null || { echo 'worker gone'; break; }; "
        "sleep 0.025; done) 2>/dev/null");
    EXPECT_EQ(r.out, "convert 143\nworker gone\n") << r.err;
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + out.path + "')\"").c_str()), 0);
}

/* --max-memory holds for the pages, in the workers, as for a lone load. */
TEST(ConvertBatch, MaxMemoryHoldsForEveryPage) {
    Inputs in;
    const std::string large = in.dir.path + "/large.tif";
    writeTiff(large, {{512, 512}}); /* one strip of 256 KB */
    TempFile single(".png");
    CommandRun alone = runWithInput("load --max-memory=128K '" + large + "' '" + single.path + "'");
    ASSERT_EQ(alone.status, 1);
    TempDir out;
    CommandRun r = runWithInput("convert --to png --max-memory=128K --out '" + out.path + "' '" +
                                large + "' '" + in.one + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, alone.err);
    EXPECT_FALSE(exists(out.path + "/large.png"));
    EXPECT_TRUE(exists(out.path + "/one.png"));
}

TEST(ConvertBatch, UsageErrorsExitWithTwo) {
    TempDir out;
    const std::string dir = " --out '" + out.path + "' ";
    const struct {
        const char* name;
        std::string args;
    } kCases[] = {
        {"no format", "convert" + dir + "a.tif"},
        {"unknown format", "convert --to gif" + dir + "a.tif"},
        {"no folder", "convert --to png a.tif"},
        {"no file", "convert --to png" + dir},
        {"compression for png", "convert --to png --compression lzw" + dir + "a.tif"},
        {"unknown compression", "convert --to tiff --compression jpeg" + dir + "a.tif"},
        {"no jobs", "convert --to png --jobs 0" + dir + "a.tif"},
        {"too many jobs", "convert --to png --jobs 100000" + dir + "a.tif"},
        {"two lists", "convert --to png" + dir + "- -"},
        {"the worker mode outside a batch", "batch-worker"},
    };
    for (const auto& c : kCases) {
        CommandRun r = runWithInput(c.args);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << c.name << ": " << r.err;
    }
}

}  // namespace
