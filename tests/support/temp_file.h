/* Temporary files for tests: a unique path in the system's temp folder,
 * removed when the TempFile goes out of scope. */
#ifndef VXTIFF_TESTS_SUPPORT_TEMP_FILE_H
#define VXTIFF_TESTS_SUPPORT_TEMP_FILE_H

#include <stdint.h>

#include <string>
#include <vector>

struct TempFile {
    /* `suffix` ends the name, e.g. ".tif". */
    explicit TempFile(const std::string& suffix = ".tif");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    /* Replaces the file's contents; false when it cannot be written. */
    bool write(const std::vector<uint8_t>& bytes) const;

    std::string path;
};

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
/* Empty when the file cannot be read. */
std::vector<uint8_t> readFileBytes(const std::string& path);

#endif
