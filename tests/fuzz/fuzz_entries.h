/* The fuzz harnesses linked into the test build: every fuzz/<name>_fuzz.cpp
 * with its libFuzzer entry renamed (tests/CMakeLists.txt generates the
 * wrappers and this table). */
#ifndef VXTIFF_TESTS_FUZZ_FUZZ_ENTRIES_H
#define VXTIFF_TESTS_FUZZ_FUZZ_ENTRIES_H

#include <stddef.h>
#include <stdint.h>

typedef int (*FuzzEntry)(const uint8_t* data, size_t size);

struct FuzzHarness {
    const char* name;  /* <name> of fuzz/<name>_fuzz.cpp */
    FuzzEntry run;
};

extern const FuzzHarness kFuzzHarnesses[];
extern const int kFuzzHarnessCount;

#endif
