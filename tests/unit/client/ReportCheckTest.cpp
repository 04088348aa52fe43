// The client's check of a message against byte fixtures, one malformed
// message of each kind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../RecordText.h"
#include "Client/ReportCheck.h"

namespace {

// A well-formed message with C: and R: present.
std::vector<unsigned char> GoodMessage()
{
    DriveReport report;
    // Clearing the whole struct also clears the reserved bytes and the entries of absent drives,
    // which CheckReport wants zero; leftover stack bytes there would make the good message fail.
    std::memset(&report, 0, sizeof report);
    report.driveMask = (1U << 2) | (1U << 17);
    report.drives[2].driveType = 3;
    SetText(report.drives[2].volumeName, L"System");
    SetText(report.drives[2].fileSystemName, L"NTFS");
    report.drives[2].totalBytes = 1000;
    report.drives[2].totalFreeBytes = 250;
    report.drives[17].driveType = 5;
    std::vector<unsigned char> bytes(sizeof report);
    std::memcpy(bytes.data(), &report, sizeof report);
    return bytes;
}

// The header is 8 bytes, the mask and four reserved ones, and 26 entries of 608 bytes follow: C:
// starts at 8 + 608 * 2 = 1224, and Z: ends at 8 + 608 * 26 = 15816, the one size accepted.
std::size_t EntryOffset(int n)
{
    return 8 + 608 * static_cast<std::size_t>(n);
}

TEST(ReportCheck, AcceptsAWellFormedMessage)
{
    const std::vector<unsigned char> bytes = GoodMessage();
    DriveReport report;
    std::string problem;
    ASSERT_TRUE(CheckReport(bytes.data(), bytes.size(), report, problem)) << problem;
    EXPECT_EQ(report.driveMask, (1U << 2) | (1U << 17));
    EXPECT_EQ(TextOf(report.drives[2].volumeName), L"System");
}

// Bit 25 is Z:, so bits 26 to 31 have no entry to compare with and are let through.
TEST(ReportCheck, AcceptsBitsPastZ)
{
    std::vector<unsigned char> bytes = GoodMessage();
    bytes[3] |= 0xFC;  // bits 26..31 of the mask
    DriveReport report;
    std::string problem;
    EXPECT_TRUE(CheckReport(bytes.data(), bytes.size(), report, problem)) << problem;
}

TEST(ReportCheck, RejectsEachKindOfMalformedMessage)
{
    struct Case {
        const char* what;
        std::size_t size;    // bytes handed over
        std::size_t offset;  // byte set to 0x41, or SIZE_MAX for none
        const char* problem;
    };
    const std::size_t none = static_cast<std::size_t>(-1);
    const std::size_t labelEnd = EntryOffset(2) + 4 + std::size_t{2} * 259;
    // Inside an entry the label starts at 4 and the file system at 524. Character 10 of the label
    // lies behind the terminator of "System", which is character 6, so text after a terminator is
    // refused too.
    const Case cases[] = {
        {"empty", 0, none, "the message is 0 bytes, not 15816"},
        {"short", 15815, none, "the message is 15815 bytes, not 15816"},
        {"long", 15817, none, "the message is 15817 bytes, not 15816"},
        {"header gap", 15816, 5, "the reserved bytes 4 to 7 are not zero"},
        {"absent drive with data", 15816, EntryOffset(0) + 600,
         "the entry of absent drive A: is not all zero"},
        {"absent drive with a type", 15816, EntryOffset(25),
         "the entry of absent drive Z: is not all zero"},
        {"entry gap", 15816, EntryOffset(2) + 589, "the reserved bytes of drive C: are not zero"},
        {"garbage after the label", 15816, EntryOffset(2) + 4 + std::size_t{2} * 10,
         "the label of drive C: is not a terminated text"},
        {"garbage after the file system", 15816, EntryOffset(17) + 524 + std::size_t{2} * 31,
         "the file system of drive R: is not a terminated text"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = GoodMessage();
        // Resizing comes before the byte is set, and the size cases set none, so the empty vector
        // is never indexed. The long message gains a zero byte: only its length is wrong.
        bytes.resize(c.size, 0);
        if (c.offset != none) {
            bytes[c.offset] = 0x41;
        }
        DriveReport report;
        // A known fill shows whether a refused message was copied out anyway: the mask must still
        // read 0x5A5A5A5A.
        std::memset(&report, 0x5A, sizeof report);
        std::string problem;
        EXPECT_FALSE(CheckReport(bytes.data(), bytes.size(), report, problem)) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
        EXPECT_EQ(report.driveMask, 0x5A5A5A5AU) << c.what << ": report left alone";
    }

    // A label that fills its whole field has no terminator.
    std::vector<unsigned char> bytes = GoodMessage();
    // Writes the low byte of characters 0 to 259, offsets 1228 to 1746, over the last one too,
    // where a terminator could still stand.
    for (std::size_t i = EntryOffset(2) + 4; i <= labelEnd; i += 2) {
        bytes[i] = 'x';
    }
    DriveReport report;
    std::string problem;
    EXPECT_FALSE(CheckReport(bytes.data(), bytes.size(), report, problem));
    EXPECT_EQ(problem, "the label of drive C: is not a terminated text");
}

}  // namespace
