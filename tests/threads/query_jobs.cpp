/*
 * Builds jobs that read files back through the filter's query and load calls and flatten each
 * answer into an Outcome: results and sizes as text, returned data as bytes. The comment and tag
 * jobs first list a file's pages with the host's own reader, then ask page by page up to one past
 * the pages listed; the stamp job makes a single load. A job holds its path or page by value and
 * builds its other state inside the run, so several threads can run the same job at once. Data
 * that a query hands over is copied before it is released.
 */
#include "tests/threads/query_jobs.h"

#include <string.h>

#include "hostside/comment_bytes.h"
#include "hostside/linked_filter.h"
#include "hostside/raw_ifd.h"
#include "hostside/stamp_load.h"
#include "hostside/tag_bytes.h"
#include "vxhost.h"

namespace
{

/* Slots 10 to 20 and 68 are refused; they are asked too. */
const uint32_t kLastAskedSlot = COMMENT_LAST + 1;
/* Tags no page holds: 0 is never found. */
const uint16_t kAbsentTags[] = {0, 65535};

// Null data adds nothing. Successive answers run together without a separator, so the sizes or
// counts noted in the text tell how the bytes divide.
void appendBytes(Outcome* outcome, const uint8_t* data, size_t size)
{
    if (data)
        outcome->bytes.insert(outcome->bytes.end(), data, data + size);
}

struct FileTags {
    FilterResult walked = 0;
    int32_t fileLength = 0;
    std::vector<std::vector<uint16_t>> pages; /* tag numbers of each page */
};

/* The host's own look at the chain: how many pages, which tags each holds. */
FileTags listTags(const std::string& path)
{
    FileTags found;
    const int32_t file = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (file < 0) {
        found.walked = FLT_OPEN_FAILED;
        return found;
    }
    RawIfdWalk walk;
    found.walked = rawIfdStart(&walk, file);
    found.fileLength = walk.fileLength;
    // Stops after kQueryPages pages: a ten-page file lists eight, and the jobs then ask page 9,
    // which that file does hold.
    for (FilterResult step = found.walked; step == 1 && (int)found.pages.size() < kQueryPages;
         step = rawIfdNext(&walk)) {
        std::vector<uint16_t> tags(walk.entryCount);
        int32_t count = 0;
        if (rawIfdTagNumbers(&walk, tags.data(), (int32_t)tags.size(), &count) != 1)
            break;
        // The smaller of the two counts wins, so neither an unfilled entry nor one past the buffer
        // is asked for.
        tags.resize((size_t)count < tags.size() ? (size_t)count : tags.size());
        found.pages.push_back(tags);
    }
    hostClose(file);
    return found;
}

// With no pages listed the loop still asks page 1, so a file that cannot be opened gives an answer
// to compare too.
Outcome askEveryComment(const std::string& path, int32_t pages, int32_t fileLength)
{
    Outcome outcome;
    outcome.leftClean = true;
    for (int32_t page = 1; page <= pages + 1; ++page)
        for (uint32_t slot = 0; slot <= kLastAskedSlot; ++slot) {
            CommentBytes item;
            const FilterResult result = queryCommentBytes(
                linkedFilter(), path.c_str(), page, FMT_TIFF, slot, (uint64_t)fileLength, &item);
            if (result != 0) { /* absent items (most of them) stay out of the text */
                const std::string name = std::to_string(page) + "." + std::to_string(slot);
                noteResult(&outcome, name.c_str(), result);
                outcome.text += std::to_string(item.size) + "B ";
            }
            appendBytes(&outcome, item.data, item.size);
            // Released inside the loop, after the copy, so that a run holds one item at a time and
            // ends with none.
            releaseCommentBytes(&item);
        }
    return outcome;
}

// Unlike the comments, a result of 0 is noted here as well. The page past the last has no list of
// its own and is asked only for the two absent tags.
Outcome askEveryTag(const std::string& path, const FileTags& found)
{
    Outcome outcome;
    outcome.leftClean = true;
    const int32_t pages = (int32_t)found.pages.size();
    for (int32_t page = 1; page <= pages + 1; ++page) {
        std::vector<uint16_t> tags(kAbsentTags, kAbsentTags + 2);
        if (page <= pages)
            tags.insert(tags.end(), found.pages[page - 1].begin(), found.pages[page - 1].end());
        for (uint16_t tag : tags) {
            TagBytes bytes;
            const FilterResult result = queryTagBytes(linkedFilter(), path.c_str(), page, FMT_TIFF,
                                                      tag, (uint64_t)found.fileLength, &bytes);
            const std::string name = std::to_string(page) + "." + std::to_string(tag);
            noteResult(&outcome, name.c_str(), result);
            outcome.text += std::to_string(bytes.type) + "x" + std::to_string(bytes.count) + " ";
            appendBytes(&outcome, bytes.data, bytes.size);
            releaseTagBytes(&bytes);
        }
    }
    return outcome;
}

Outcome askStamp(const std::string& path)
{
    Outcome outcome;
    outcome.leftClean = true;
    StampLoad* stamp = new StampLoad;
    noteResult(&outcome, "stamp", loadStamp(stamp, linkedFilter(), fltGetStamp, path.c_str(), 0));
    const BitmapDesc& target = stamp->load.target;
    // The bitmap is read only when the load gave it storage; otherwise rows stays null and the
    // size passed below is 0.
    const uint8_t* rows = stamp->load.hasStorage ? hostBitmapBits(&target) : nullptr;
    outcome.text += "calls=" + std::to_string(stamp->infoCalls) + "/" +
                    std::to_string(stamp->loadCalls) + " " + std::to_string(target.width) + "x" +
                    std::to_string(target.height) + "x" + std::to_string(target.bitsPerPixel) +
                    " rows=" + std::to_string(stamp->load.tally.rows) + " ";
    if (stamp->load.tally.contractBroken)
        outcome.leftClean = false;
    // The struct goes in as raw bytes, so each field of it has to match between runs, not just the
    // ones named in the text.
    appendBytes(&outcome, (const uint8_t*)&stamp->load.info, sizeof stamp->load.info);
    appendBytes(&outcome, rows, rows ? (size_t)target.bytesPerLine * (size_t)target.height : 0);
    releaseStampLoad(stamp);
    delete stamp;
    return outcome;
}

} // namespace

std::vector<EntryJob> makeQueryJobs(const std::vector<std::string>& files)
{
    std::vector<EntryJob> jobs;
    for (const std::string& path : files) {
        // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0: the whole path is the
        // name.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        jobs.push_back({"comments of " + name, [path](const std::string&) {
                            const FileTags found = listTags(path);
                            return askEveryComment(path, (int32_t)found.pages.size(),
                                                   found.fileLength);
                        }});
        jobs.push_back({"tags of " + name,
                        [path](const std::string&) { return askEveryTag(path, listTags(path)); }});
        jobs.push_back({"stamp of " + name, [path](const std::string&) { return askStamp(path); }});
    }
    return jobs;
}

// The page is captured by value, so the list it came from may be gone by the time the job runs.
EntryJob pageLoadJob(const StressPage& page)
{
    return {"load " + page.name, [page](const std::string&) {
                const PageDigest digest = digestPage(page);
                Outcome outcome;
                noteResult(&outcome, "info", digest.info);
                outcome.text += describeDigest(digest) + " ";
                if (digest.load < 0)
                    noteResult(&outcome, "load", digest.load);
                outcome.leftClean = !digest.contractBroken;
                appendBytes(&outcome, (const uint8_t*)&digest.described, sizeof digest.described);
                return outcome;
            }};
}
