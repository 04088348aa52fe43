/*
 * Turns a machine's result into display rows, pairing the bits of its drive mask with its stored
 * drive entries and converting their UTF-16 names to UTF-8.
 */
#include "Client/DriveRows.h"

#include "Client/ExitCodes.h"
#include "Client/TextCoding.h"

const char* DriveTypeName(std::uint32_t driveType)
{
    static const char* const WORDS[] = {"unknown", "no root", "removable", "fixed",
                                        "network", "CD-ROM",  "RAM disk"};
    // The type indexes the table directly, so 3 is "fixed"; a number past its end, such as 7,
    // becomes "unknown".
    return driveType < sizeof WORDS / sizeof WORDS[0] ? WORDS[driveType] : "unknown";
}

const char* DriveTypeLabel(std::uint32_t driveType)
{
    static const char* const LABELS[] = {"unknown", "norootdir", "removable", "fixed",
                                         "remote",  "cdrom",     "ramdisk"};
    return driveType < sizeof LABELS / sizeof LABELS[0] ? LABELS[driveType] : "unknown";
}

std::vector<DriveRow> DriveRows(const MachineResult& result)
{
    std::vector<DriveRow> rows;
    if (!Answered(result)) {
        return rows;
    }
    // Entries are packed, one for each present drive, so they need their own index: with only C
    // and E present, drives[0] is C and drives[1] is E. The loop also stops when the entries run
    // out before the mask does.
    std::size_t kept = 0;
    for (std::size_t n = 0; n < DRIVE_LETTER_COUNT && kept < result.drives.size(); ++n) {
        if (!DrivePresent(result.driveMask, n)) {
            continue;
        }
        const DriveEntry& entry = result.drives[kept++];
        rows.push_back(DriveRow{DriveLetter(n), entry.driveType, DriveTypeName(entry.driveType),
                                DriveTypeLabel(entry.driveType),
                                Utf8FromUtf16(entry.volumeName, VOLUME_NAME_UNITS),
                                Utf8FromUtf16(entry.fileSystemName, FILE_SYSTEM_NAME_UNITS),
                                entry.totalBytes, entry.totalFreeBytes});
    }
    return rows;
}
