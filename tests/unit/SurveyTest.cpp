// The drive survey against scripted volume queries.
#include <cstring>
#include <string>
#include <vector>

#include "RecordText.h"
#include "Svc/report/DriveSurvey.h"
#include "TestSupport.h"

namespace {

// What the queries answer for one drive. infoFails and spaceFails are separate because a drive can
// have a readable name and yet no sizes.
struct FakeVolume {
    UINT type;
    const wchar_t* label;
    const wchar_t* fileSystem;
    bool infoFails;
    bool spaceFails;
    ULONGLONG total;
    ULONGLONG free;
};

// Shared by the fakes, which are plain functions and have no other way to reach the test's data.
// SetUp replaces it whole, so no calls or volumes carry over between tests.
struct VolumeScript {
    DWORD mask;
    FakeVolume volumes[26];
    UINT previousErrorMode;
    std::vector<std::string> calls;
} script;

// The position of the root's letter, 0 for A: and 2 for C:, matching the bit numbers in the drive
// mask. The root must begin with a capital letter, or the index leaves the array.
int LetterIndex(LPCWSTR root)
{
    return root[0] - L'A';
}

std::string Call(const char* name, LPCWSTR root)
{
    return std::string(name) + " " + static_cast<char>(root[0]);
}

UINT WINAPI FakeSetErrorMode(UINT mode)
{
    // The mode is logged in decimal, so 0x8003 shows up as 32771 in the expected calls.
    script.calls.push_back("SetErrorMode " + std::to_string(mode));
    return script.previousErrorMode;
}

DWORD WINAPI FakeGetLogicalDrives()
{
    script.calls.push_back("GetLogicalDrives");
    return script.mask;
}

UINT WINAPI FakeGetDriveTypeW(LPCWSTR root)
{
    script.calls.push_back(Call("GetDriveTypeW", root));
    return script.volumes[LetterIndex(root)].type;
}

BOOL WINAPI FakeGetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelSize, LPDWORD serial,
                                      LPDWORD maxComponent, LPDWORD flags, LPWSTR fileSystem,
                                      DWORD fileSystemSize)
{
    script.calls.push_back(Call("GetVolumeInformationW", root));
    // Both sizes count characters, not bytes: 260 for the label and 32 for the file system name,
    // which take 520 and 64 bytes in the entry.
    EXPECT_EQ(labelSize, 260U);
    EXPECT_EQ(fileSystemSize, 32U);
    EXPECT_EQ(serial, nullptr);
    EXPECT_EQ(maxComponent, nullptr);
    EXPECT_EQ(flags, nullptr);
    EXPECT_EQ(root[3], L'\0');
    const FakeVolume& volume = script.volumes[LetterIndex(root)];
    if (volume.infoFails) {
        // A failing query may still have scribbled on the buffers.
        std::memset(label, 0x55, labelSize * sizeof(wchar_t));
        std::memset(fileSystem, 0x55, fileSystemSize * sizeof(wchar_t));
        ::SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    wcscpy(label, volume.label);
    wcscpy(fileSystem, volume.fileSystem);
    return TRUE;
}

BOOL WINAPI FakeGetDiskFreeSpaceExW(LPCWSTR root, PULARGE_INTEGER available, PULARGE_INTEGER total,
                                    PULARGE_INTEGER free)
{
    script.calls.push_back(Call("GetDiskFreeSpaceExW", root));
    const FakeVolume& volume = script.volumes[LetterIndex(root)];
    if (volume.spaceFails) {
        // Values that would be noticed in the report: after a failed query the sizes must be 0,
        // not what was left in the out parameters.
        available->QuadPart = 77;
        total->QuadPart = 77;
        free->QuadPart = 77;
        ::SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    // Half the free space, so that it differs from the total free: with 400 free the caller's
    // share is 200, and a survey that stored the wrong one would be caught.
    available->QuadPart = volume.free / 2;
    total->QuadPart = volume.total;
    free->QuadPart = volume.free;
    return TRUE;
}

class SurveyTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        script = VolumeScript{};
        // A value unlike the mode the survey sets, so the call log shows whether the old mode was
        // put back.
        script.previousErrorMode = 0x8003;
        volumeCalls.SetErrorMode = FakeSetErrorMode;
        volumeCalls.GetLogicalDrives = FakeGetLogicalDrives;
        volumeCalls.GetDriveTypeW = FakeGetDriveTypeW;
        volumeCalls.GetVolumeInformationW = FakeGetVolumeInformationW;
        volumeCalls.GetDiskFreeSpaceExW = FakeGetDiskFreeSpaceExW;
    }

    // Surveys into a record full of garbage, so that clearing is shown too.
    void Survey()
    {
        std::memset(&report, 0xAA, sizeof report);
        SurveyDrives(report);
        // A raw copy, so the tests can check offsets and the gaps between fields, which have no
        // usable name in the struct.
        std::memcpy(bytes, &report, sizeof report);
    }

    // Checks the bytes from "from" up to but not including "to", as offsets into the whole
    // message.
    bool AllZero(std::size_t from, std::size_t to) const
    {
        for (std::size_t i = from; i < to; ++i) {
            if (bytes[i] != 0) {
                return false;
            }
        }
        return true;
    }

    DriveReport report;
    unsigned char bytes[DRIVE_REPORT_SIZE];
};

TEST_F(SurveyTest, NoDrivesGivesAnAllZeroMessage)
{
    script.mask = 0;
    Survey();
    EXPECT_TRUE(AllZero(0, DRIVE_REPORT_SIZE));
}

// The offset is 8 bytes for the mask and its gap plus two entries of 608 bytes, 8 + 1216 = 1224.
TEST_F(SurveyTest, OnlyDriveCFillsEntryTwoAtOffset1224)
{
    script.mask = 1U << 2;
    script.volumes[2] = {DRIVE_FIXED, L"System", L"NTFS", false, false, 1000, 400};
    Survey();

    EXPECT_EQ(report.driveMask, 4U);
    EXPECT_TRUE(AllZero(4, 1224)) << "gap and entries A: and B:";
    EXPECT_EQ(bytes[1224], DRIVE_FIXED);
    EXPECT_EQ(bytes[1228], 'S');
    EXPECT_EQ(TextOf(report.drives[2].volumeName), L"System");
    EXPECT_EQ(TextOf(report.drives[2].fileSystemName), L"NTFS");
    EXPECT_EQ(report.drives[2].totalBytes, 1000U);
    EXPECT_EQ(report.drives[2].totalFreeBytes, 400U) << "total free, not the caller's share";
    // Within the entry the type takes 4 bytes, then "System" with its terminator 7 characters of 2
    // bytes, so the label's unused part starts at 18. The label field ends at 4 + 520 = 524.
    EXPECT_TRUE(AllZero(1224 + 4 + 2 * 7, 1224 + 524)) << "label tail";
    // "NTFS" and its terminator take 10 bytes of the 64-byte name, which ends at 588. Four gap
    // bytes bring the 64-bit sizes to 592, and the entry ends at 608.
    EXPECT_TRUE(AllZero(1224 + 524 + 2 * 5, 1224 + 592)) << "file system tail and entry gap";
    EXPECT_TRUE(AllZero(1224 + 608, DRIVE_REPORT_SIZE)) << "entries D: to Z:";
}

TEST_F(SurveyTest, FailingQueriesKeepTheTypeAndLeaveZeros)
{
    script.mask = (1U << 0) | (1U << 4) | (1U << 5);
    // A: fails both queries and E: only the one for space, while F: answers both but has no label.
    // A failure on one drive must not cost the drives after it their data.
    script.volumes[0] = {DRIVE_REMOVABLE, L"", L"", true, true, 0, 0};
    script.volumes[4] = {DRIVE_CDROM, L"", L"CDFS", false, true, 0, 0};
    script.volumes[5] = {DRIVE_FIXED, L"", L"NTFS", false, false, 5000, 10};
    Survey();

    const DriveEntry& a = report.drives[0];
    EXPECT_EQ(a.driveType, static_cast<std::uint32_t>(DRIVE_REMOVABLE));
    // Everything in the entry after its 4-byte type, so the 0x55 filling and the 77s from the
    // failed queries must not get through.
    EXPECT_TRUE(AllZero(8 + 4, 8 + 608)) << "A: has nothing but its type";

    const DriveEntry& e = report.drives[4];
    EXPECT_EQ(e.driveType, static_cast<std::uint32_t>(DRIVE_CDROM));
    EXPECT_EQ(TextOf(e.fileSystemName), L"CDFS");
    EXPECT_EQ(e.totalBytes, 0U);
    EXPECT_EQ(e.totalFreeBytes, 0U);

    const DriveEntry& f = report.drives[5];
    EXPECT_EQ(TextOf(f.volumeName), L"") << "an unlabelled volume";
    EXPECT_EQ(f.totalBytes, 5000U);
}

TEST_F(SurveyTest, LargeVolumeKeepsItsSixtyFourBitSize)
{
    // 2 TiB is 2 to the power of 41, so a size cut to 32 bits would come out as 0 and the free
    // space as 4294963200.
    const ULONGLONG twoTiB = 2ULL << 40;
    script.mask = 1U << 3;
    script.volumes[3] = {DRIVE_FIXED, L"Big", L"NTFS", false, false, twoTiB, twoTiB - 4096};
    Survey();
    EXPECT_EQ(report.drives[3].totalBytes, twoTiB);
    EXPECT_EQ(report.drives[3].totalFreeBytes, twoTiB - 4096);
}

TEST_F(SurveyTest, ReservedGapsStayZeroWithEveryDrivePresent)
{
    script.mask = (1U << 26) - 1;
    for (FakeVolume& volume : script.volumes) {
        // Sizes with every bit set would show in the gap just before them if a field were written
        // at the wrong place.
        volume = {DRIVE_FIXED, L"L", L"NTFS", false, false, ~0ULL, ~0ULL};
    }
    Survey();
    EXPECT_TRUE(AllZero(4, 8));
    for (std::size_t n = 0; n < 26; ++n) {
        // The gap between the file system name and the sizes; for entry 0 it is bytes 596 to 599.
        EXPECT_TRUE(AllZero(8 + 608 * n + 588, 8 + 608 * n + 592)) << "entry " << n;
    }
}

TEST_F(SurveyTest, QueriesRunInOrderDriveByDriveInsideTheErrorMode)
{
    // The last term sets bits 26 to 31, which belong to no drive letter. They must lead to no
    // query, yet stay in the reported mask: 0xFC000000 + 0x02000000 + 4 = 0xFE000004.
    script.mask = (1U << 2) | (1U << 25) | 0xFC000000U;  // C:, Z: and the bits past Z:
    script.volumes[2] = {DRIVE_FIXED, L"", L"NTFS", false, false, 1, 1};
    script.volumes[25] = {DRIVE_REMOTE, L"", L"NTFS", false, false, 1, 1};
    Survey();

    // The error mode is set before the first query and put back after the last, so that a drive
    // without a medium raises no system dialog while it is queried. 32771 is the 0x8003 from
    // SetUp.
    const std::vector<std::string> expected = {
        "SetErrorMode 1",  "GetLogicalDrives",      "GetVolumeInformationW C",
        "GetDriveTypeW C", "GetDiskFreeSpaceExW C", "GetVolumeInformationW Z",
        "GetDriveTypeW Z", "GetDiskFreeSpaceExW Z", "SetErrorMode 32771",
    };
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(report.driveMask, 0xFE000004U) << "bits past Z: are kept as returned";
}

}  // namespace
