// The report is a wire format: these tests read the record back byte by byte,
// as a client on any platform would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Shared/DriveReport.h"

namespace {

// Starts at the highest byte and shifts down, so the result doesn't depend on the host's byte
// order: 05 00 00 04 gives 0x04000005.
std::uint64_t ReadLittleEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

TEST(RecordLayout, FieldsLandAtTheirWireOffsets)
{
    DriveReport report;
    // Clears padding as well as fields, so every byte copied out below is defined.
    std::memset(&report, 0, sizeof report);
    report.driveMask = 0x04000005U;
    DriveEntry& z = report.drives[25];
    z.driveType = 4;
    z.volumeName[0] = L'L';
    z.volumeName[259] = 0x1234;
    z.fileSystemName[0] = L'N';
    z.fileSystemName[31] = 0x5678;
    z.totalBytes = 0x0102030405060708ULL;
    z.totalFreeBytes = 0x1112131415161718ULL;

    unsigned char bytes[DRIVE_REPORT_SIZE];
    static_assert(sizeof bytes == sizeof report, "one message");
    std::memcpy(bytes, &report, sizeof report);

    // The last entry: 8 + 608 * 25 = 15208, and 608 more bytes reach the record's end at 15816.
    const unsigned char* entry = bytes + 8 + std::size_t{608} * 25;
    EXPECT_EQ(entry - bytes, 15208);
    EXPECT_EQ(ReadLittleEndian(bytes, 4), 0x04000005U);
    EXPECT_EQ(ReadLittleEndian(entry, 4), 4U);
    EXPECT_EQ(ReadLittleEndian(entry + 4, 2), static_cast<std::uint64_t>(L'L'));
    // The last unit sits at 4 + 518 = 522, so the volume name ends at 524, exactly where the file
    // system name starts.
    EXPECT_EQ(ReadLittleEndian(entry + 4 + std::size_t{2} * 259, 2), 0x1234U);
    EXPECT_EQ(ReadLittleEndian(entry + 524, 2), static_cast<std::uint64_t>(L'N'));
    EXPECT_EQ(ReadLittleEndian(entry + 524 + std::size_t{2} * 31, 2), 0x5678U);
    // The file system name ends at 524 + 64 = 588. Four bytes of padding bring the 64-bit totals
    // to 592, a multiple of 8.
    EXPECT_EQ(ReadLittleEndian(entry + 592, 8), 0x0102030405060708ULL);
    EXPECT_EQ(ReadLittleEndian(entry + 600, 8), 0x1112131415161718ULL);
    EXPECT_EQ(entry + 608 - bytes, static_cast<std::ptrdiff_t>(DRIVE_REPORT_SIZE));
}

}  // namespace
