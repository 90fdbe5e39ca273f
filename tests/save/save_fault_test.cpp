/* Every host write, seek and allocation of a save failing in turn, and
 * getRow failing: the save reports the failure, leaves nothing allocated
 * or open, and an appended-to file keeps its bytes and its chain. */
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>

#include "tests/save/save_fixtures.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"

namespace
{

// Drives saves of small bitmaps into failure and checks what they leave behind. For each format,
// for new and appended files, a host fault is armed with a rising call number until one save gets
// through. Host state is compared with a snapshot taken just before each save, and an appended-to
// file with a copy of its old bytes. The second test lets the row callback fail instead, at chosen
// rows of an append.
struct FaultCase {
    const char* name;
    int kind;
    int shortBy;
    std::vector<FilterResult> codes; /* what a failure of this kind may give */
};

struct SaveCase {
    const char* name;
    int bits;
    int code;
};

const SaveCase kSaves[] = {
    {"rgb_packbits", 24, FMT_TIFF_PACKBITS}, {"palette_lzw", 8, FMT_TIFF_LZW},
    {"cmyk_none", 24, FMT_TIFF_CMYK},        {"bilevel_mh", 1, FMT_TIFF_CCITT},
    {"bilevel_g4", 1, FMT_TIFF_G4},
};

TEST(SaveFaults, EveryHostFailureIsReportedAndLeavesTheOldFileIntact)
{
    ScopedFaultReset reset;
    const FaultCase kFaults[] = {
        {"alloc", HOST_FAULT_ALLOC, 0, {FLT_NO_MEMORY}},
        {"write", HOST_FAULT_WRITE, 0, {FLT_WRITE_FAILED}},
        {"short_write", HOST_FAULT_WRITE, 1, {FLT_WRITE_FAILED}},
        {"open", HOST_FAULT_OPEN, 0, {FLT_CREATE_FAILED}},
        /* Reads are made only by the append walk over the old chain. */
        {"read", HOST_FAULT_READ, 0, {FLT_READ_FAILED}},
        {"short_read", HOST_FAULT_READ, 1, {FLT_READ_FAILED}},
        /* The header and chain readers see a failed seek as a short file:
         * not TIFF, or a chain that leaves the file. */
        {"seek",
         HOST_FAULT_SEEK,
         0,
         {FLT_SEEK_FAILED, FLT_READ_FAILED, FLT_INVALID_FILE, FLT_CREATE_FAILED}},
    };
    int runs = 0;
    for (const SaveCase& s : kSaves) {
        for (bool append : {false, true}) {
            for (const FaultCase& f : kFaults) {
                SCOPED_TRACE(std::string(s.name) + (append ? " append " : " new ") + f.name);
                SourceBitmap source(70, 9, s.bits, PIXEL_BGR, 3);
                TempFile file;
                std::vector<uint8_t> before;
                if (append) {
                    ASSERT_TRUE(writeLibtiffPages(file.path, true, 2, 1));
                    before = readFileBytes(file.path);
                }
                SaveCall call;
                call.formatCode = s.code;
                call.saveFlags = append ? SAVE_APPEND : 0;
                bool completed = false;
                // Each try moves the fault one call further, and a result of 1 means the save ran
                // to its end without being stopped by it. With a read fault on a new file that is
                // already so at n = 1, as nothing is read. If 399 tries all fail, completed stays
                // false and the check after the loop reports it.
                for (int n = 1; n < 400 && !completed; n++) {
                    if (append) {
                        // A failed append may leave bytes behind the old end, so each try starts
                        // again from the same contents.
                        ASSERT_TRUE(file.write(before));
                    }
                    // Taken after the bitmap and the file are set up, so that only what the save
                    // itself takes and gives back can make a difference.
                    const HostSnapshot snapshot = takeHostSnapshot();
                    hostInjectFault(f.kind, n, f.shortBy);
                    ++runs;
                    const FilterResult result = saveBitmap(file.path, source, call);
                    // In the last try the fault may still be armed, and it must not carry over
                    // into the next case.
                    hostClearFaults();
                    EXPECT_TRUE(hostUnchangedSince(snapshot)) << "call " << n;
                    if (result == 1) {
                        completed = true;
                        break;
                    }
                    EXPECT_NE(std::find(f.codes.begin(), f.codes.end(), result), f.codes.end())
                        << "call " << n << " gives " << result;
                    if (append) {
                        const std::vector<uint8_t> after = readFileBytes(file.path);
                        // The file may have grown but not shrunk. This has to end the test on
                        // failure, because std::equal reads before.size() bytes from after.
                        ASSERT_GE(after.size(), before.size());
                        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()))
                            << "call " << n << " changed the old file";
                        // The old file has two pages. Page 2 must still decode and the count must
                        // still be 2, so a partly written third page may not be linked into the
                        // chain.
                        const ReadBack last = libtiffReadPage(file.path, 2, KIND_COLOR);
                        EXPECT_TRUE(last.ok && last.pages == 2) << "call " << n;
                    }
                }
                EXPECT_TRUE(completed);
            }
        }
    }
    printf("save fault table: %d runs over %zu saves, new and appended\n", runs,
           sizeof kSaves / sizeof kSaves[0]);
}

TEST(SaveFaults, AFailingGetRowEndsTheSaveWithItsValue)
{
    for (const SaveCase& s : kSaves) {
        // The first, a middle and the last of the nine rows.
        for (int failRow : {0, 4, 8}) {
            SCOPED_TRACE(std::string(s.name) + " row " + std::to_string(failRow));
            SourceBitmap source(70, 9, s.bits, PIXEL_BGR, 3);
            TempFile file;
            ASSERT_TRUE(writeLibtiffPages(file.path, false, 2, 1));
            const std::vector<uint8_t> before = readFileBytes(file.path);
            SaveCall call;
            call.formatCode = s.code;
            call.saveFlags = SAVE_APPEND;
            call.failRow = failRow;
            const HostSnapshot snapshot = takeHostSnapshot();
            // The callback's own value, -77 unless a test changes it, must come back from fltSave
            // unchanged and not be mapped to a filter code.
            EXPECT_EQ(saveBitmap(file.path, source, call), call.failValue);
            EXPECT_TRUE(hostUnchangedSince(snapshot));
            const std::vector<uint8_t> after = readFileBytes(file.path);
            ASSERT_GE(after.size(), before.size());
            EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        }
    }
}

} // namespace
