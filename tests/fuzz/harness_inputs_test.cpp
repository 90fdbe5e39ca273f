/* Every fuzz harness, with its own checks (sanitizers, leaks, the batch
 * contract, whole-versus-piecewise decoding), over its seeds
 * (fuzz/seeds/<name>/) and over every input that once found a fault
 * (tests/data/fuzz/<name>/).  A harness stops the process on a fault; the
 * file it was running is named on stderr first. */
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/temp_file.h"

namespace {

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> files;
    DIR* d = opendir(dir.c_str());
    if (!d) return files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name[0] != '.') files.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

class HarnessInputs : public testing::TestWithParam<int> {};

TEST_P(HarnessInputs, RunCleanOverSeedsAndFormerFaults) {
    const FuzzHarness& harness = kFuzzHarnesses[GetParam()];
    std::vector<std::string> files = filesIn(std::string(VX_SOURCE_DIR) + "/fuzz/seeds/" + harness.name);
    size_t seeds = files.size();
    for (const std::string& f : filesIn(std::string(VX_SOURCE_DIR) + "/tests/data/fuzz/" + harness.name))
        files.push_back(f);
    for (const std::string& file : files) {
        std::vector<uint8_t> bytes = readFileBytes(file);
        fprintf(stderr, "fuzz_%s %s\n", harness.name, file.c_str());
        harness.run(bytes.data(), bytes.size());
    }
    EXPECT_GT(seeds, 0u) << "no seeds for fuzz_" << harness.name;
}

std::string harnessName(const testing::TestParamInfo<int>& info) {
    return kFuzzHarnesses[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, HarnessInputs, testing::Range(0, kFuzzHarnessCount), harnessName);

}  // namespace
