// File services: open flags and permissions, reads and writes, seeks past
// the end, 32-bit positions, the handle table, and the file fault kinds.
#define _FILE_OFFSET_BITS 64 /* truncate() to 4 GiB on 32-bit builds too */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vxhost.h"

namespace {

// The tests below show how these values are built up: 0x8000 alone refuses writes, the added 2
// allows reads and writes, 0x100 creates an absent file (0x8102 does so), and 0x200 empties an
// existing one. kExtend has neither of the last two, so it needs a file that is already there.
const uint32_t kRead = 0x8000, kExtend = 0x8002, kCreate = 0x8302;

// Reads through a C++ stream instead of the host calls, so a check of what is on disk does not
// depend on the code under test. A file that cannot be opened also gives an empty vector.
std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a test opens it through the host.
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own directory and checks for leaks afterwards. A test must close every
// handle it opens, or TearDown fails it.
class HostFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostClearFaults();
        // mkdtemp() writes the chosen name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/vxhost-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The counts are kept as a baseline and compared with those at the end, so handles or
        // blocks that were live earlier do not matter.
        hostGetStats(&before_);
    }
    void TearDown() override
    {
        // A fault that was armed but never reached would otherwise fire in a later test.
        hostClearFaults();
        HostStats after;
        hostGetStats(&after);
        EXPECT_EQ(after.openHandles, before_.openHandles);
        EXPECT_EQ(after.liveBlocks, before_.liveBlocks);
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // The string is a temporary: its c_str() may be passed straight to a call, but must not be
    // kept beyond that statement.
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
    HostStats before_;
};

TEST_F(HostFiles, CreateWriteThenReadBack)
{
    std::string p = path("a.tif");
    int32_t h = hostOpen(p.c_str(), kCreate, HOST_PERM_WRITE);
    ASSERT_GE(h, 0);
    HostStats s;
    hostGetStats(&s);
    EXPECT_EQ(s.openHandles, before_.openHandles + 1);
    EXPECT_EQ(hostWrite(h, "hello world", 11), 11);
    hostClose(h);
    EXPECT_EQ(fileBytes(p).size(), 11u);

    h = hostOpen(p.c_str(), kRead, HOST_PERM_READ);
    ASSERT_GE(h, 0);
    // The zero fill supplies the terminator that std::string(buf) relies on, as hostRead is asked
    // only for the bytes of the file.
    char buf[32] = {};
    EXPECT_EQ(hostRead(h, buf, 32), 11);     // a read past the end returns what is there
    EXPECT_EQ(std::string(buf), "hello world");
    // The position is now 11, the length of the file. Being at the end gives 0, which keeps it
    // distinct from the -1 of a failure.
    EXPECT_EQ(hostRead(h, buf, 4), 0);
    EXPECT_EQ(hostWrite(h, "x", 1), -1);      // read-only handle
    hostClose(h);
}

TEST_F(HostFiles, CreateTruncatesAnExistingFile)
{
    std::string p = path("b.tif");
    writeFile(p, "old contents");
    int32_t h = hostOpen(p.c_str(), kCreate, HOST_PERM_WRITE);
    ASSERT_GE(h, 0);
    // A seek of 0 from origin 2 returns the length, so 0 here proves that the open itself emptied
    // the file, before any write.
    EXPECT_EQ(hostSeek(h, 0, 2), 0);
    hostClose(h);
    EXPECT_TRUE(fileBytes(p).empty());
}

TEST_F(HostFiles, CreateWithoutTruncateKeepsContents)
{
    std::string p = path("c.tif");
    writeFile(p, "keep");
    int32_t h = hostOpen(p.c_str(), 0x8102, HOST_PERM_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hostSeek(h, 0, 2), 4);
    hostClose(h);
    h = hostOpen(path("new.tif").c_str(), 0x8102, HOST_PERM_WRITE);   // and creates when absent
    EXPECT_GE(h, 0);
    hostClose(h);
}

TEST_F(HostFiles, ExtendOpensAnExistingFileForWriting)
{
    std::string p = path("d.tif");
    writeFile(p, "1234");
    int32_t h = hostOpen(p.c_str(), kExtend, HOST_PERM_WRITE);
    ASSERT_GE(h, 0);
    char b[2];
    EXPECT_EQ(hostRead(h, b, 2), 2);
    // The read left the position at 2. Without this seek the write would replace "34" and leave
    // "1256".
    EXPECT_EQ(hostSeek(h, 0, 2), 4);
    EXPECT_EQ(hostWrite(h, "56", 2), 2);
    hostClose(h);
    std::vector<uint8_t> bytes = fileBytes(p);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "123456");
    EXPECT_LT(hostOpen(path("absent.tif").c_str(), kExtend, HOST_PERM_WRITE), 0);
}

TEST_F(HostFiles, OpenFailuresAreNegative)
{
    EXPECT_LT(hostOpen(path("missing.tif").c_str(), kRead, HOST_PERM_READ), 0);
    EXPECT_LT(hostOpen(nullptr, kRead, HOST_PERM_READ), 0);
    EXPECT_LT(hostOpen("", kRead, HOST_PERM_READ), 0);
    // On POSIX, open() for reading succeeds on a directory, so refusing one takes a check of its
    // own.
    EXPECT_LT(hostOpen(dir_.c_str(), kRead, HOST_PERM_READ), 0);   // a directory is not a file
}

TEST_F(HostFiles, PermissionOfACreatedFile)
{
    // The mask is fixed so that the modes do not depend on the environment of the test run. It
    // belongs to the whole process, hence the restore at the end.
    mode_t old = umask(022);
    struct Case { const char* name; uint32_t permission; bool ownerWrites; };
    const Case cases[] = {
        {"writable.tif", HOST_PERM_WRITE, true},
        {"both.tif", HOST_PERM_WRITE | HOST_PERM_READ, true},
        {"readonly.tif", HOST_PERM_READ, false},
    };
    for (const Case& c : cases) {
        std::string p = path(c.name);
        // The permission governs later opens: even a file created read-only gives a usable handle
        // here.
        int32_t h = hostOpen(p.c_str(), kCreate, c.permission);
        ASSERT_GE(h, 0) << c.name;
        hostClose(h);
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IRUSR) << c.name;    // always readable, as the append walk needs
        EXPECT_EQ((st.st_mode & S_IWUSR) != 0, c.ownerWrites) << c.name;
        EXPECT_TRUE(st.st_mode & S_IRGRP) << c.name;
        EXPECT_FALSE(st.st_mode & (S_IWGRP | S_IWOTH | S_IXUSR)) << c.name;
    }
    umask(old);
}

TEST_F(HostFiles, SeekOriginsAndLimits)
{
    std::string p = path("e.tif");
    writeFile(p, std::string(100, 'x'));
    int32_t h = hostOpen(p.c_str(), kExtend, HOST_PERM_WRITE);
    ASSERT_GE(h, 0);
    struct Case { const char* name; int32_t offset, origin, expected; };
    // The rows share one handle and run in order, since origin 1 starts from where the row before
    // ended: 10, then 10 + 5 = 15, then 15 - 15 = 0. "past INT32_MAX" likewise needs the row above
    // it. From the end, -101 in a 100-byte file would be position -1.
    const Case cases[] = {
        {"start", 10, 0, 10},
        {"current forward", 5, 1, 15},
        {"current back", -15, 1, 0},
        {"end", 0, 2, 100},
        {"end back", -1, 2, 99},
        {"before start", -1, 0, -1},
        {"before start from end", -101, 2, -1},
        {"beyond the end", 1000, 0, 1000},
        {"largest position", INT32_MAX, 0, INT32_MAX},
        {"past INT32_MAX", 1, 1, -1},       // cannot be returned as a signed position
        {"past INT32_MAX from end", INT32_MAX, 2, -1},
        {"bad origin", 0, 3, -1},
        {"negative origin", 0, -1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostSeek(h, c.offset, c.origin), c.expected) << c.name;
    // A refused seek leaves the position where it was.
    EXPECT_EQ(hostSeek(h, 0, 1), INT32_MAX);
    hostClose(h);
}

/* hostSeekTo reaches every position a classic TIFF offset names, refuses
 * everything else without moving, and a write cannot carry a file past
 * 4 GiB - 1 bytes.  The file is made sparse: it takes no disk space. */
TEST_F(HostFiles, SeekToReachesEveryUnsigned32BitPosition)
{
    // 64 bits wide so that kTop + 1 is 4294967296 and does not wrap to 0.
    const int64_t kTop = UINT32_MAX;
    std::string p = path("big.tif");
    writeFile(p, std::string(100, 'x'));
    int32_t h = hostOpen(p.c_str(), kExtend, HOST_PERM_WRITE);
    ASSERT_GE(h, 0);
    struct Case { const char* name; int64_t offset; int32_t origin; int32_t ok; uint32_t at; };
    // Order matters here too: the 12 x 65535 row adds 786420 to the 2 GiB position set just
    // before. The refused rows start from UINT32_MAX, where adding INT64_MAX would overflow even a
    // signed 64-bit sum, so the limit has to be tested without relying on that sum. For refused
    // rows the last column is unused.
    const Case cases[] = {
        {"start", 10, HOST_SEEK_START, 1, 10},
        {"current forward", 5, HOST_SEEK_CURRENT, 1, 15},
        {"current back to 0", -15, HOST_SEEK_CURRENT, 1, 0},
        {"end is the length", 0, HOST_SEEK_END, 1, 100},
        {"end back", -1, HOST_SEEK_END, 1, 99},
        {"2 GiB", (int64_t)INT32_MAX + 1, HOST_SEEK_START, 1, 0x80000000u},
        {"current + 12 x 65535 past 2 GiB", 12 * 65535, HOST_SEEK_CURRENT, 1, 0x80000000u + 12 * 65535},
        {"largest position", kTop, HOST_SEEK_START, 1, UINT32_MAX},
        {"past UINT32_MAX from current", 1, HOST_SEEK_CURRENT, 0, 0},
        {"past UINT32_MAX from start", kTop + 1, HOST_SEEK_START, 0, 0},
        {"past UINT32_MAX from end", kTop, HOST_SEEK_END, 0, 0},
        {"far past", INT64_MAX, HOST_SEEK_CURRENT, 0, 0},
        {"negative from start", -1, HOST_SEEK_START, 0, 0},
        {"before start from end", -101, HOST_SEEK_END, 0, 0},
        {"most negative", INT64_MIN, HOST_SEEK_END, 0, 0},
        {"bad origin", 0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        // A marker that no row yields as a position, so any store made by a refused seek shows up.
        uint32_t at = 12345;
        EXPECT_EQ(hostSeekTo(h, c.offset, c.origin, &at), c.ok) << c.name;
        if (c.ok)
            EXPECT_EQ(at, c.at) << c.name;
        else
            EXPECT_EQ(at, 12345u) << c.name << ": a refused seek reports nothing";
    }
    // Refused seeks left the handle at the largest position.
    uint32_t at = 0;
    ASSERT_EQ(hostSeekTo(h, 0, HOST_SEEK_CURRENT, &at), 1);
    EXPECT_EQ(at, UINT32_MAX);
    EXPECT_EQ(hostWrite(h, "z", 1), -1);       // the file would pass 4 GiB - 1 bytes
    // Steps back to 4294967294, where one byte makes the file exactly 4294967295 long, the largest
    // length allowed. The null pointer shows that the position report is optional.
    ASSERT_EQ(hostSeekTo(h, -1, HOST_SEEK_CURRENT, nullptr), 1);
    if (hostWrite(h, "z", 1) != 1) {           // the last byte a 32-bit offset names
        // Skipping leaves the test body at once, so the handle is closed first to keep the count
        // in TearDown right.
        hostClose(h);
        GTEST_SKIP() << "the file system holds no sparse 4 GiB file";
    }
    ASSERT_EQ(hostSeekTo(h, 0, HOST_SEEK_END, &at), 1);
    EXPECT_EQ(at, UINT32_MAX);
    EXPECT_EQ(hostSeek(h, 0, 2), -1);          // the signed call cannot say so
    ASSERT_EQ(hostSeekTo(h, -2, HOST_SEEK_END, nullptr), 1);
    // Filled with ones so that the zero expected below can only have come from the read.
    char two[2] = {1, 1};
    EXPECT_EQ(hostRead(h, two, 2), 2);
    EXPECT_EQ(two[0], 0);                      // the sparse gap reads as zeros
    EXPECT_EQ(two[1], 'z');
    // One byte more and no position can name the end.
    EXPECT_EQ(hostWrite(h, "z", 1), -1);
    hostClose(h);
    EXPECT_EQ(hostSeekTo(h, 0, HOST_SEEK_START, nullptr), 0);  // closed handle
    // Grows the file by path to exactly 4 GiB, a length that hostWrite refuses to produce.
    EXPECT_EQ(truncate(p.c_str(), kTop + 1), 0);
    h = hostOpen(p.c_str(), kRead, HOST_PERM_READ);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hostSeekTo(h, 0, HOST_SEEK_END, &at), 0);  // a 4 GiB file has no 32-bit length
    // The end itself, 4294967296, does not fit, but one byte before it does: the limit applies to
    // the resulting position, not to the length it is measured from.
    EXPECT_EQ(hostSeekTo(h, -1, HOST_SEEK_END, &at), 1);
    EXPECT_EQ(at, UINT32_MAX);
    hostClose(h);
}

TEST_F(HostFiles, SeekPastTheEndThenWriteLeavesAZeroGap)
{
    std::string p = path("f.tif");
    int32_t h = hostOpen(p.c_str(), kCreate, HOST_PERM_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hostWrite(h, "ab", 2), 2);
    // Seeking alone writes nothing; the write at 10 leaves offsets 2 to 9 as the eight zeros
    // expected below.
    EXPECT_EQ(hostSeek(h, 10, 0), 10);
    EXPECT_EQ(hostWrite(h, "cd", 2), 2);
    hostClose(h);
    std::vector<uint8_t> expected = {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 'c', 'd'};
    EXPECT_EQ(fileBytes(p), expected);
}

TEST_F(HostFiles, InvalidHandlesAreRefused)
{
    char b[4];
    // This runs before the test opens a file, so none of these values is a handle of its own.
    // Closing them must not change the open count, which TearDown compares.
    for (int32_t h : {-1, 0x7FFF, 255, 256, INT32_MAX}) {
        EXPECT_EQ(hostRead(h, b, 4), -1) << h;
        EXPECT_EQ(hostWrite(h, b, 4), -1) << h;
        EXPECT_EQ(hostSeek(h, 0, 0), -1) << h;
        hostClose(h);
    }
    std::string p = path("g.tif");
    writeFile(p, "data");
    int32_t h = hostOpen(p.c_str(), kRead, HOST_PERM_READ);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hostRead(h, b, -1), -1);
    EXPECT_EQ(hostRead(h, nullptr, 4), -1);
    EXPECT_EQ(hostRead(h, b, 0), 0);
    hostClose(h);
    // If this lowered the open count again, TearDown would find one handle fewer than at the
    // start.
    hostClose(h);                               // a second close is harmless
    EXPECT_EQ(hostRead(h, b, 4), -1);
}

TEST_F(HostFiles, HandleTableIsBounded)
{
    std::string p = path("h.tif");
    writeFile(p, "x");
    std::vector<int32_t> handles;
    // The 1000 only bounds the loop; the test does not fix the real capacity, just that a full
    // table answers with a negative handle.
    for (int i = 0; i < 1000; ++i) {
        int32_t h = hostOpen(p.c_str(), kRead, HOST_PERM_READ);
        if (h < 0) break;
        handles.push_back(h);
    }
    EXPECT_LT(handles.size(), 1000u);
    for (int32_t h : handles) EXPECT_GE(h, 0);
    for (int32_t h : handles) hostClose(h);
    // Opening once more proves that closed entries can be used again.
    int32_t again = hostOpen(p.c_str(), kRead, HOST_PERM_READ);
    EXPECT_GE(again, 0);
    hostClose(again);
}

TEST_F(HostFiles, FaultsOnOpenReadWriteAndSeek)
{
    std::string p = path("i.tif");
    writeFile(p, "0123456789");

    // The second argument picks the call that fails, counted from here: the first open succeeds
    // and the second is refused.
    hostInjectFault(HOST_FAULT_OPEN, 2, 0);
    int32_t h = hostOpen(p.c_str(), kExtend, HOST_PERM_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_LT(hostOpen(p.c_str(), kRead, HOST_PERM_READ), 0);

    char b[8] = {};
    hostInjectFault(HOST_FAULT_READ, 1, 3);     // falls short by 3
    EXPECT_EQ(hostRead(h, b, 8), 5);
    EXPECT_EQ(hostSeek(h, 0, 1), 5);            // only what was read was consumed
    hostInjectFault(HOST_FAULT_READ, 1, 0);     // fails outright
    EXPECT_EQ(hostRead(h, b, 2), -1);
    // The fault fired once, and the failed read consumed nothing, so this one continues at 5 with
    // "56".
    EXPECT_EQ(hostRead(h, b, 2), 2);
    EXPECT_EQ(std::string(b, 2), "56");
    hostInjectFault(HOST_FAULT_READ, 1, 100);   // short by more than asked: nothing
    EXPECT_EQ(hostRead(h, b, 2), 0);

    // Counting starts at the arming, so the rewind is call 1, the next seek fails, and the third
    // works. That third seek also puts the position at 10, where the writes below append.
    hostInjectFault(HOST_FAULT_SEEK, 2, 0);
    EXPECT_EQ(hostSeek(h, 0, 0), 0);
    EXPECT_EQ(hostSeek(h, 0, 2), -1);
    EXPECT_EQ(hostSeek(h, 0, 2), 10);

    hostInjectFault(HOST_FAULT_WRITE, 1, 1);
    // Short by 1, so only "ab" is stored. The outright failure after it adds nothing, which gives
    // the 12 bytes checked at the end.
    EXPECT_EQ(hostWrite(h, "abc", 3), 2);
    hostInjectFault(HOST_FAULT_WRITE, 1, 0);
    EXPECT_EQ(hostWrite(h, "abc", 3), -1);
    hostClose(h);
    std::vector<uint8_t> bytes = fileBytes(p);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789ab");
}

}  // namespace

namespace {

/* Reads `count` bytes at `offset` through the handle, as the directory
 * reader does (a seek, then a read). */
std::vector<uint8_t> readAt(int32_t h, uint32_t offset, int32_t count)
{
    std::vector<uint8_t> got((size_t)count);
    uint32_t at = 0;
    if (!hostSeekTo(h, offset, HOST_SEEK_START, &at) || at != offset)
        return {};
    int32_t n = hostRead(h, got.data(), count);
    // Cut to what was really read, so that a short read compares equal to a slice that stops at
    // the end of the file.
    got.resize(n < 0 ? 0 : (size_t)n);
    return got;
}

// The expected answer for readAt, taken from memory. An offset at or past the end gives nothing,
// and a longer count is clamped: 19998 + 10 in 20000 bytes yields 2.
std::vector<uint8_t> slice(const std::vector<uint8_t>& all, uint32_t offset, int32_t count)
{
    if (offset >= all.size())
        return {};
    size_t end = std::min(all.size(), (size_t)offset + (size_t)count);
    return std::vector<uint8_t>(all.begin() + offset, all.begin() + end);
}

} // namespace

/* Small reads are served from a read-ahead block: reads forwards, backwards,
 * across the block's edges, large ones, and past the end give the file's
 * bytes; the position after them is where the last one ended. */
TEST_F(HostFiles, SmallReadsAtScatteredOffsetsGiveTheFilesBytes)
{
    std::string p = path("scattered.tif");
    std::string text;
    // i * 7 alone repeats every 256 bytes, so data from a wrong multiple of 256 would look right.
    // The i / 251 term shifts the pattern: bytes 4096 apart differ by 16 or 17.
    for (int i = 0; i < 20000; ++i)
        text.push_back((char)(i * 7 + i / 251));
    writeFile(p, text);
    const std::vector<uint8_t> all(text.begin(), text.end());
    int32_t h = hostOpen(p.c_str(), kRead, HOST_PERM_READ);
    ASSERT_GE(h, 0);
    // The order makes the offsets jump back and forth: 4094 + 4 crosses 4096, 2 + 6 returns to the
    // start, and 16384 + 3616 stops exactly at the end.
    const struct { uint32_t offset; int32_t count; } reads[] = {
        {8, 2},      {10, 12 * 20}, {4094, 4},   {4000, 200}, {2, 6},     {8190, 4096},
        {12000, 4095}, {4096, 1},   {19998, 10}, {20000, 4},  {25000, 2}, {0, 20000},
        {100, 3},    {16384, 3616},
    };
    for (const auto& r : reads) {
        EXPECT_EQ(readAt(h, r.offset, r.count), slice(all, r.offset, r.count))
            << r.offset << "+" << r.count;
    }
    uint32_t at = 0;
    ASSERT_TRUE(hostSeekTo(h, 500, HOST_SEEK_START, &at));
    char b[10];
    EXPECT_EQ(hostRead(h, b, 10), 10);
    // The reported position counts the 10 bytes handed out, not how far the read-ahead went.
    EXPECT_EQ(hostSeek(h, 0, HOST_SEEK_CURRENT), 510);
    hostClose(h);
}

/* A write empties the block: a read of what the handle wrote gives the new
 * bytes, and a file grown by another handle is read past its old end. */
TEST_F(HostFiles, ReadsAfterWritesSeeTheNewBytes)
{
    std::string p = path("update.tif");
    writeFile(p, std::string(3000, 'a'));
    int32_t h = hostOpen(p.c_str(), kExtend, HOST_PERM_WRITE);
    ASSERT_GE(h, 0);
    // Reads the old bytes first, so that stale data would be at hand if the write below did not
    // discard it.
    EXPECT_EQ(readAt(h, 0, 4), std::vector<uint8_t>(4, 'a'));
    ASSERT_EQ(hostSeek(h, 100, HOST_SEEK_START), 100);
    EXPECT_EQ(hostWrite(h, "bbbb", 4), 4);
    EXPECT_EQ(hostSeek(h, 0, HOST_SEEK_CURRENT), 104);
    // Starts two bytes before the written range and ends two after it, so both edges of the change
    // are checked.
    EXPECT_EQ(readAt(h, 98, 8), std::vector<uint8_t>({'a', 'a', 'b', 'b', 'b', 'b', 'a', 'a'}));

    int32_t other = hostOpen(p.c_str(), kExtend, HOST_PERM_WRITE);
    ASSERT_GE(other, 0);
    // Only this handle moves to the end and grows the file; h must notice the new length of 3002
    // without being reopened.
    ASSERT_EQ(hostSeek(other, 0, HOST_SEEK_END), 3000);
    EXPECT_EQ(hostWrite(other, "cc", 2), 2);
    hostClose(other);
    EXPECT_EQ(readAt(h, 2998, 4), std::vector<uint8_t>({'a', 'a', 'c', 'c'}));
    EXPECT_EQ(hostSeek(h, 0, HOST_SEEK_END), 3002);
    hostClose(h);
    EXPECT_EQ(fileBytes(p).size(), 3002u);
}
