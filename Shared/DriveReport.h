// The reply message of the drive report pipe: one fixed-size record describing
// drive letters A: to Z:. The layout is a wire format read by clients, so every
// offset below is checked at compile time. Little-endian, UTF-16LE text fields
// terminated inside the field, the rest of each field zero.
#pragma once

#include <cstddef>
#include <cstdint>

// The pipe's path on its machine, as a literal so that the names built from
// it stay literals; a client on another machine opens \\SERVER followed by it.
// Windows text (wchar_t), for the programs that open the pipe there.
#define KORVEX_PIPE_PATH L"\\pipe\\korvexsvc"

// The pipe a client on this machine opens, and the service creates.
constexpr const wchar_t* REPORT_PIPE_NAME = L"\\\\." KORVEX_PIPE_PATH;

constexpr std::size_t DRIVE_LETTER_COUNT = 26;
constexpr std::size_t VOLUME_NAME_UNITS = 260;  // MAX_PATH
constexpr std::size_t FILE_SYSTEM_NAME_UNITS = 32;

// Text fields are UTF-16 code units whatever the platform's wchar_t, so that
// the record means the same bytes where it is read on another system.
struct DriveEntry {
    std::uint32_t driveType;                          // GetDriveTypeW of the root
    char16_t volumeName[VOLUME_NAME_UNITS];           // volume label
    char16_t fileSystemName[FILE_SYSTEM_NAME_UNITS];  // for example NTFS
    std::uint32_t reserved;                           // zero; aligns the sizes
    std::uint64_t totalBytes;
    std::uint64_t totalFreeBytes;  // not limited to the caller's quota
};

struct DriveReport {
    std::uint32_t driveMask;  // GetLogicalDrives; bit n is drive 'A' + n
    std::uint32_t reserved;   // zero
    DriveEntry drives[DRIVE_LETTER_COUNT];
};

// True when bit n of a drive mask says drive letter 'A' + n exists; the
// bits past Z: never do.
inline bool DrivePresent(std::uint32_t driveMask, std::size_t n)
{
    return n < DRIVE_LETTER_COUNT && (driveMask & (1U << n)) != 0;
}

// The letter of entry n: 'A' + n.
inline char DriveLetter(std::size_t n)
{
    return static_cast<char>('A' + n);
}

constexpr std::size_t DRIVE_ENTRY_SIZE = 608;
constexpr std::size_t DRIVE_REPORT_SIZE = 15816;

static_assert(sizeof(DriveEntry) == DRIVE_ENTRY_SIZE, "DriveEntry is 608 bytes");
static_assert(offsetof(DriveEntry, driveType) == 0, "driveType at 0");
static_assert(offsetof(DriveEntry, volumeName) == 4, "volumeName at 4");
static_assert(offsetof(DriveEntry, fileSystemName) == 524, "fileSystemName at 524");
static_assert(offsetof(DriveEntry, reserved) == 588, "entry gap at 588");
static_assert(offsetof(DriveEntry, totalBytes) == 592, "totalBytes at 592");
static_assert(offsetof(DriveEntry, totalFreeBytes) == 600, "totalFreeBytes at 600");

static_assert(sizeof(DriveReport) == DRIVE_REPORT_SIZE, "DriveReport is 15816 bytes");
static_assert(offsetof(DriveReport, driveMask) == 0, "driveMask at 0");
static_assert(offsetof(DriveReport, reserved) == 4, "report gap at 4");
static_assert(offsetof(DriveReport, drives) == 8, "drives at 8");
static_assert(8 + DRIVE_LETTER_COUNT * DRIVE_ENTRY_SIZE == DRIVE_REPORT_SIZE,
              "entries fill the rest of the message");
