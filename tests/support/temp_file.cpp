/*
 * Gives each TempFile its own path and moves whole files between disk and byte vectors. The
 * constructor only picks the name; the file appears once something writes to the path.
 */
#include "tests/support/temp_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

static std::string tempFolder() {
    const char* folder = getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

TempFile::TempFile(const std::string& suffix) {
    static std::atomic<unsigned> serial{0};
    // The process id separates test processes running in parallel, and the atomic serial separates
    // objects and threads within one process.
    path = tempFolder() + "/vxtiff-test-" + std::to_string((long)getpid()) + "-" +
           std::to_string(serial++) + suffix;
}

TempFile::~TempFile() {
    remove(path.c_str());
}

bool TempFile::write(const std::vector<uint8_t>& bytes) const {
    return writeFileBytes(path, bytes);
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return (bool)out;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file and an empty one give the same result, so callers cannot tell them apart.
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
