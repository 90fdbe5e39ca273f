/*
 * Runs the filter's page description against a file on disk and finds the corpus files to run it
 * on. The description functions all end in filterInfo, which opens the file through the host,
 * hands the handle to describeOpenFile and closes it before returning the result.
 */
#include "tests/support/filter_info.h"

#include <string.h>

#include <algorithm>
#include <filesystem>

#include "hostside/linked_filter.h"
#include "hostside/page_load.h"
#include "tests/support/temp_file.h"
#include "vxhost.h"

FilterResult filterInfo(const std::string& path, int page, uint32_t optionFlags, ImageInfo* info,
                        bool clearFirst)
{
    if (clearFirst)
        memset(info, 0, sizeof *info);
    int32_t file = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0)
        return FLT_OPEN_FAILED;
    FilterResult result = describeOpenFile(linkedFilter(), file, page, optionFlags, info);
    hostClose(file);
    return result;
}

FilterResult filterInfoOfBytes(const std::vector<uint8_t>& bytes, int page, uint32_t optionFlags,
                               ImageInfo* info, bool clearFirst)
{
    TempFile file;
    // The temporary file stays in scope until filterInfo has returned, so it outlives the handle
    // opened on it.
    if (!file.write(bytes))
        return FLT_CREATE_FAILED;
    return filterInfo(file.path, page, optionFlags, info, clearFirst);
}

int filterPageCount(const std::string& path)
{
    ImageInfo info;
    FilterResult result = filterInfo(path, INT32_MAX, 0, &info);
    return result == FLT_OK ? info.pageNumber : result;
}

std::string corpusPath(const std::string& name)
{
    return std::string(VX_CORPUS_DIR) + "/" + name;
}

std::vector<std::string> corpusTiffFiles()
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    fs::path root(VX_CORPUS_DIR);
    std::error_code error;
    // The error_code overloads make a missing or unreadable directory end the walk instead of
    // throwing, so the list may come back empty or short.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        if (it->path().extension() != ".tif")
            continue;
        names.push_back(fs::relative(it->path(), root).generic_string());
    }
    // Directory iteration order is unspecified; sorting makes the list repeatable.
    std::sort(names.begin(), names.end());
    return names;
}
