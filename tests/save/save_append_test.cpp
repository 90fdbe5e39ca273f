/* Appending to files other programs wrote: every old page byte-identical
 * and decoding as before, the new page last, the byte order kept; and the
 * existing files an append must leave alone. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <tiffio.h>

#include "tests/save/save_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace
{

// Builds multi-page files with outside tools or byte by byte, appends a page with saveBitmap and
// compares the file before and after. run starts the outside commands, hiding their error output
// and accepting only exit status 0; makeBase uses it to produce each entry of kBases. onePageFile
// makes tiny files whose directory link can be pointed anywhere, for the chains that must be
// refused and for the one that must be followed. Each append test reads the bytes first, since
// what was there before is the measure of what the append may touch.
bool run(const std::string& command)
{
    return system((command + " 2>/dev/null").c_str()) == 0;
}

// Describes one starting file of three pages. With tifffile set, oddEnd has no effect, because
// makeBase returns before it looks at that field.
struct BaseFile {
    const char* name;
    bool bigEndian;
    int compression; /* of the pages tiffcp (or tifffile) writes */
    bool oddEnd;     /* one byte more behind the last page */
    bool tifffile;   /* written by tifffile instead of tiffcp */
};

// The tifffile rows can ask for no compression or Deflate only; makeTifffileBase would write any
// other choice uncompressed.
const BaseFile kBases[] = {
    {"tiffcp_II_lzw", false, COMPRESSION_LZW, false, false},
    {"tiffcp_MM_packbits", true, COMPRESSION_PACKBITS, false, false},
    {"tiffcp_II_deflate", false, COMPRESSION_ADOBE_DEFLATE, false, false},
    {"tiffcp_MM_deflate_odd_end", true, COMPRESSION_ADOBE_DEFLATE, true, false},
    {"tiffcp_II_odd_end", false, COMPRESSION_NONE, true, false},
    {"tifffile_II", false, COMPRESSION_NONE, false, true},
    {"tifffile_MM_deflate", true, COMPRESSION_ADOBE_DEFLATE, false, true},
};

/* Three RGB pages as tifffile lays them out (its own IFD order, values and
 * strip layout), with Debian's Python, which has tifffile and numpy. */
bool makeTifffileBase(const BaseFile& base, const std::string& path)
{
    // The fixed seed gives the same pixels on every run. Pages are 17 wide and 13 high, and '>'
    // selects big-endian. The path goes into a single-quoted Python string, so it must not contain
    // a quote.
    const std::string script =
        std::string("import numpy, tifffile\n"
                    "r = numpy.random.default_rng(7)\n"
                    "with tifffile.TiffWriter('") +
        path + "', byteorder='" + (base.bigEndian ? ">" : "<") +
        "') as t:\n"
        "    for i in range(3):\n"
        "        t.write(r.integers(0, 256, (13, 17, 3), dtype=numpy.uint8), photometric='rgb'" +
        (base.compression == COMPRESSION_ADOBE_DEFLATE ? ", compression='zlib'" : "") + ")\n";
    // Running the script from a file keeps its quotes and newlines away from the shell.
    TempFile py(".py");
    if (!writeFileBytes(py.path, std::vector<uint8_t>(script.begin(), script.end())))
        return false;
    return run("/usr/bin/python3 " + py.path);
}

bool makeBase(const BaseFile& base, const std::string& path)
{
    if (base.tifffile)
        return makeTifffileBase(base, path);
    // The pages start out uncompressed and little-endian; tiffcp then rewrites them with the byte
    // order (-B or -L) and codec of the base.
    TempFile pages;
    if (!writeLibtiffPages(pages.path, false, 3, COMPRESSION_NONE))
        return false;
    const char* codec = base.compression == COMPRESSION_LZW             ? "lzw"
                        : base.compression == COMPRESSION_PACKBITS      ? "packbits"
                        : base.compression == COMPRESSION_ADOBE_DEFLATE ? "zip"
                                                                        : "none";
    if (!run(std::string("tiffcp ") + (base.bigEndian ? "-B" : "-L") + " -c " + codec + " " +
             pages.path + " " + path))
        return false;
    if (base.oddEnd) {
        std::vector<uint8_t> bytes = readFileBytes(path);
        // A byte is added only when the size is even, so the file ends at an odd length either
        // way. The appended directory must still start on a word boundary, which then cannot be
        // the old end of file.
        if (bytes.size() % 2 == 0)
            bytes.push_back(0xA5);
        return writeFileBytes(path, bytes);
    }
    return true;
}

TEST(SaveAppend, OldPagesStayByteIdenticalAndTheNewPageIsLast)
{
    ScopedFaultReset faults;
    for (const BaseFile& base : kBases) {
        SCOPED_TRACE(base.name);
        TempFile file;
        ASSERT_TRUE(makeBase(base, file.path));
        const std::vector<uint8_t> before = readFileBytes(file.path);
        std::vector<ReadBack> oldPages;
        // Decoded before the append, so that the old pages can be compared by pixels as well as by
        // bytes.
        for (int p = 1; p <= 3; p++)
            oldPages.push_back(libtiffReadPage(file.path, p, KIND_COLOR));

        SourceBitmap source(19, 11, 8, PIXEL_BGR, 5);
        SaveCall call;
        call.formatCode = FMT_TIFF_LZW;
        call.saveFlags = SAVE_APPEND;
        const HostSnapshot snapshot = takeHostSnapshot();
        ASSERT_EQ(saveBitmap(file.path, source, call), 1);
        EXPECT_TRUE(hostUnchangedSince(snapshot));

        const std::vector<uint8_t> after = readFileBytes(file.path);
        // Also keeps the loop below within bounds, since it reads `after` at every index of
        // `before`.
        ASSERT_GT(after.size(), before.size());
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); i++)
            changed += before[i] != after[i];
        // Linking the new page rewrites one 4-byte field. Fewer bytes may differ: a zero link that
        // becomes 0x00001234 changes just two of them.
        EXPECT_LE(changed, 4u) << "only the old last IFD's link changes";
        EXPECT_EQ(after[0], base.bigEndian ? 'M' : 'I');

        for (int p = 1; p <= 3; p++) {
            const ReadBack page = libtiffReadPage(file.path, p, KIND_COLOR);
            ASSERT_TRUE(page.ok) << page.error;
            EXPECT_EQ(page.pixels, oldPages[p - 1].pixels) << "page " << p;
        }
        const ReadBack added = libtiffReadPage(file.path, 4, KIND_COLOR);
        ASSERT_TRUE(added.ok) << added.error;
        EXPECT_EQ(added.pages, 4);
        EXPECT_EQ(comparePixels(source.pixels, added.pixels, 19, KIND_COLOR, 0), "");
        // The new page is decoded a second time by the filter's own reader, so a file that only
        // one of the two readers accepts still fails.
        const ReadBack ours = filterReadPage(file.path, 4, KIND_COLOR);
        ASSERT_TRUE(ours.ok) << ours.error;
        EXPECT_EQ(comparePixels(source.pixels, ours.pixels, 19, KIND_COLOR, 0), "");
        EXPECT_EQ(tiffToolComplaints(file.path), "");
    }
}

/* Files an append must refuse and leave exactly as they were. */
struct Refusal {
    const char* name;
    std::vector<uint8_t> bytes;
    FilterResult expected;
};

// The layout is fixed: 8 header bytes, a 2-byte count and 6 entries of 12 bytes reach 82, the link
// takes 82 to 85, and the two pixels follow at 86. Adding an entry moves the pixels and means
// changing the strip offset given below.
std::vector<uint8_t> onePageFile(uint32_t nextIfd)
{
    /* 2x1 8-bit grey page, IFD at 8 with 6 entries, data at 86. */
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 6, 0};
    // Appends one little-endian entry with a count of 1. The value is stored in the entry itself,
    // and its low bytes come first, so the same code serves SHORT and LONG.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        const uint8_t e[12] = {(uint8_t)tag,
                               (uint8_t)(tag >> 8),
                               (uint8_t)type,
                               0,
                               1,
                               0,
                               0,
                               0,
                               (uint8_t)value,
                               (uint8_t)(value >> 8),
                               (uint8_t)(value >> 16),
                               (uint8_t)(value >> 24)};
        b.insert(b.end(), e, e + 12);
    };
    entry(256, 3, 2);
    entry(257, 3, 1);
    entry(258, 3, 8);
    entry(262, 3, 1);
    entry(273, 4, 86);
    entry(279, 4, 2);
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(nextIfd >> (8 * i)));
    b.push_back(10);
    b.push_back(200);
    // Pads to exactly 200 bytes, so that a link of 200 points at whatever a test appends and one
    // of 100000 lies far outside.
    b.resize(200, 0);
    return b;
}

TEST(SaveAppend, RefusedFilesAreLeftAsTheyWere)
{
    ScopedFaultReset faults;
    // A link of 8 leads back to the page's own directory, so following the chain without noticing
    // the repeat would never end. These two are reported as invalid files, while data without a
    // TIFF header is a read failure.
    const Refusal kRefusals[] = {
        {"not_tiff", std::vector<uint8_t>(300, 'x'), FLT_READ_FAILED},
        {"chain_loops_back", onePageFile(8), FLT_INVALID_FILE},
        {"chain_leaves_the_file", onePageFile(100000), FLT_INVALID_FILE},
    };
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        TempFile file;
        ASSERT_TRUE(file.write(r.bytes));
        SourceBitmap source(5, 3, 8, PIXEL_BGR, 1);
        SaveCall call;
        call.saveFlags = SAVE_APPEND;
        const HostSnapshot snapshot = takeHostSnapshot();
        EXPECT_EQ(saveBitmap(file.path, source, call), r.expected);
        EXPECT_TRUE(hostUnchangedSince(snapshot));
        EXPECT_EQ(readFileBytes(file.path), r.bytes);
    }
}

/* A whole last IFD in the file's last 64 bytes is a page like any other:
 * the new page follows it. */
TEST(SaveAppend, ASmallLastIfdNearTheEndIsStillAPage)
{
    // The link of 200 meets the 54 bytes appended next, which makes them page 2 of a 254-byte
    // file. The saved page must therefore come out as page 3.
    std::vector<uint8_t> bytes = onePageFile(200);
    const uint8_t tailIfd[] = {4, 0, 0,  1, 3, 0, 1, 0, 0,  0, 2, 0, 0, 0, 1, 1, 3,  0,
                               1, 0, 0,  0, 1, 0, 0, 0, 17, 1, 4, 0, 1, 0, 0, 0, 86, 0,
                               0, 0, 23, 1, 4, 0, 1, 0, 0,  0, 2, 0, 0, 0, 0, 0, 0,  0};
    bytes.insert(bytes.end(), tailIfd, tailIfd + sizeof tailIfd);
    TempFile file;
    ASSERT_TRUE(file.write(bytes));
    SourceBitmap source(5, 3, 24, PIXEL_BGR, 1);
    SaveCall call;
    call.saveFlags = SAVE_APPEND;
    ASSERT_EQ(saveBitmap(file.path, source, call), 1);
    const std::vector<uint8_t> after = readFileBytes(file.path);
    size_t changed = 0;
    for (size_t i = 0; i < bytes.size(); i++)
        changed += bytes[i] != after[i];
    EXPECT_LE(changed, 4u);
    const ReadBack added = libtiffReadPage(file.path, 3, KIND_COLOR);
    ASSERT_TRUE(added.ok) << added.error;
    EXPECT_EQ(added.pages, 3);
    EXPECT_EQ(comparePixels(source.pixels, added.pixels, 5, KIND_COLOR, 0), "");
}

TEST(SaveAppend, AFileThatCannotBeOpenedForUpdateIsNeverRecreated)
{
    ScopedFaultReset faults;
    TempFile file;
    const std::vector<uint8_t> bytes = onePageFile(0);
    ASSERT_TRUE(file.write(bytes));
    SourceBitmap source(5, 3, 8, PIXEL_BGR, 1);
    SaveCall call;
    call.saveFlags = SAVE_APPEND;
    // Set after the file has been written, so the fault falls on the save. Falling back to
    // creating the file would empty it, which the byte comparison would show.
    hostInjectFault(HOST_FAULT_OPEN, 1, 0);
    EXPECT_EQ(saveBitmap(file.path, source, call), FLT_CREATE_FAILED);
    EXPECT_EQ(readFileBytes(file.path), bytes);
}

TEST(SaveAppend, AMissingFileIsCreatedAndAnEmptyOneTakesThePage)
{
    // Without a file, append acts as a plain save. A file of zero bytes must be treated the same
    // way and not refused as something other than TIFF.
    for (bool exists : {false, true}) {
        TempFile file;
        if (exists) {
            ASSERT_TRUE(file.write({}));
        }
        SourceBitmap source(5, 3, 24, PIXEL_BGR, 1);
        SaveCall call;
        call.saveFlags = SAVE_APPEND;
        ASSERT_EQ(saveBitmap(file.path, source, call), 1);
        const ReadBack page = libtiffReadPage(file.path, 1, KIND_COLOR);
        ASSERT_TRUE(page.ok) << page.error;
        EXPECT_EQ(page.pages, 1);
        EXPECT_EQ(comparePixels(source.pixels, page.pixels, 5, KIND_COLOR, 0), "");
    }
}

} // namespace
