// The checked file reader: ranges are refused before any read when they
// leave the file, numbers come in the file's byte order, and short reads
// fail.
#include <gtest/gtest.h>

#include <vector>

#include "reader/file_reader.h"
#include "tests/support/host_accounting.h"
#include "tests/support/temp_file.h"
#include "vxhost.h"

namespace {

// Writes the bytes to a temporary file and keeps a host handle on it for the length of one test.
// The tests give the handle to a FileReader, but closing it stays here. The destructor body runs
// before temp is destroyed, so the handle is closed first.
struct OpenFile {
    TempFile temp;
    int32_t handle = -1;
    explicit OpenFile(const std::vector<uint8_t>& bytes) {
        temp.write(bytes);
        handle = hostOpen(temp.path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    }
    ~OpenFile() {
        if (handle >= 0) hostClose(handle);
    }
};

// Each byte is its offset plus one, so an expected value shows where it was read from: 0x0302 is a
// little-endian read at offset 1.
const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

TEST(FileReader, LearnsTheLengthAndStandsAtZero) {
    OpenFile file(kBytes);
    ASSERT_GE(file.handle, 0);
    FileReader reader;
    ASSERT_EQ(FLT_OK, openFileReader(&reader, file.handle, 'I'));
    EXPECT_EQ(10u, reader.fileLength);
    EXPECT_EQ(0u, reader.position);
    uint8_t first;
    ASSERT_EQ(FLT_OK, readBytes(&reader, &first, 1));
    EXPECT_EQ(0x01, first);
}

// Handle -1 shows that the range test needs only the length, 10, and no host call. An empty range
// may start at 10 but not at 11. In the last rows a 32-bit sum would wrap: 0xFFFFFFF8 + 0x10 gives
// 8, which looks inside.
TEST(FileReader, RangeTest) {
    FileReader reader;
    attachFileReader(&reader, -1, 10, 0, 'I');
    struct {
        uint32_t offset, count;
        int32_t inside;
    } cases[] = {
        {0, 10, 1}, {0, 0, 1}, {10, 0, 1}, {9, 1, 1}, {9, 2, 0}, {10, 1, 0}, {11, 0, 0},
        {0xFFFFFFFFu, 2, 0}, {2, 0xFFFFFFFFu, 0}, {0xFFFFFFF8u, 0x10, 0},
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.inside, fileRangeInside(&reader, row.offset, row.count)) << row.offset << "+" << row.count;
}

TEST(FileReader, NumbersInBothByteOrders) {
    OpenFile file(kBytes);
    FileReader reader;
    ASSERT_EQ(FLT_OK, openFileReader(&reader, file.handle, 'I'));
    uint16_t u16;
    uint32_t u32;
    ASSERT_EQ(FLT_OK, readU16At(&reader, 1, &u16));
    EXPECT_EQ(0x0302, u16);
    ASSERT_EQ(FLT_OK, readU32(&reader, &u32));  // continues at 3
    EXPECT_EQ(0x07060504u, u32);
    // The order is looked up on each read, so changing the field takes effect without reopening.
    reader.byteOrder = 'M';
    ASSERT_EQ(FLT_OK, readU32At(&reader, 6, &u32));
    EXPECT_EQ(0x0708090Au, u32);
    ASSERT_EQ(FLT_OK, readU16At(&reader, 0, &u16));
    EXPECT_EQ(0x0102, u16);
    // The read at 0 left the position at 2, so this one takes bytes 03 04.
    ASSERT_EQ(FLT_OK, readU16(&reader, &u16));
    EXPECT_EQ(0x0304, u16);
    const uint8_t raw[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(0xEFBEADDEu, decodeU32('I', raw));
    EXPECT_EQ(0xDEADBEEFu, decodeU32('M', raw));
    EXPECT_EQ(0xADDE, decodeU16('I', raw));
    EXPECT_EQ(0xDEAD, decodeU16('M', raw));
}

TEST(FileReader, ReadsPastTheEndAreRefusedBeforeReading) {
    OpenFile file(kBytes);
    FileReader reader;
    ASSERT_EQ(FLT_OK, openFileReader(&reader, file.handle, 'I'));
    uint8_t buffer[16];
    uint32_t u32;
    // 8 + 3 is 11, one byte past the end.
    EXPECT_EQ(FLT_READ_FAILED, readBytesAt(&reader, 8, buffer, 3));
    EXPECT_EQ(FLT_READ_FAILED, readU32At(&reader, 7, &u32));
    EXPECT_EQ(FLT_READ_FAILED, readBytesAt(&reader, 0xFFFFFFFFu, buffer, 1));
    EXPECT_EQ(FLT_SEEK_FAILED, seekReader(&reader, 11));
    // The end itself is a valid position; only the read that follows fails.
    ASSERT_EQ(FLT_OK, seekReader(&reader, 10));
    EXPECT_EQ(FLT_READ_FAILED, readBytes(&reader, buffer, 1));
    ASSERT_EQ(FLT_OK, readBytesAt(&reader, 0, buffer, 10));
    EXPECT_EQ(10u, reader.position);
}

TEST(FileReader, HostFailuresAreReported) {
    ScopedFaultReset reset;
    OpenFile file(kBytes);
    FileReader reader;
    hostInjectFault(HOST_FAULT_SEEK, 1, 0);
    EXPECT_EQ(FLT_SEEK_FAILED, openFileReader(&reader, file.handle, 'I'));
    hostClearFaults();
    ASSERT_EQ(FLT_OK, openFileReader(&reader, file.handle, 'I'));
    uint8_t buffer[4];
    // The range is inside the file, so the error can come only from the host delivering one byte
    // fewer than asked.
    hostInjectFault(HOST_FAULT_READ, 1, 1);
    EXPECT_EQ(FLT_READ_FAILED, readBytesAt(&reader, 0, buffer, 4));
    hostInjectFault(HOST_FAULT_READ, 1, 0);
    EXPECT_EQ(FLT_READ_FAILED, readBytesAt(&reader, 0, buffer, 4));
    hostInjectFault(HOST_FAULT_SEEK, 1, 0);
    EXPECT_EQ(FLT_SEEK_FAILED, readBytesAt(&reader, 2, buffer, 4));
}

}  // namespace
