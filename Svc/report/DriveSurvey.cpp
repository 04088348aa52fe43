#include "Svc/report/DriveSurvey.h"

#include <cstring>

#include "Svc/platform/Volumes.h"

namespace {

// The units of a text field, the terminator and the zeros after it included.
template <std::size_t UNITS>
void CopyUnits(const wchar_t (&from)[UNITS], char16_t (&to)[UNITS])
{
    for (std::size_t i = 0; i < UNITS; ++i) {
        to[i] = static_cast<char16_t>(from[i]);
    }
}

}  // namespace

void SurveyDrives(DriveReport& report)
{
    std::memset(&report, 0, sizeof report);

    // A drive without a medium must make the queries fail, not raise a dialog
    // on a desktop nobody watches.
    const UINT previousMode = volumeCalls.SetErrorMode(SEM_FAILCRITICALERRORS);

    report.driveMask = volumeCalls.GetLogicalDrives();

    wchar_t rootPath[] = L"A:\\";
    for (unsigned n = 0; n < DRIVE_LETTER_COUNT; ++n) {
        if (!DrivePresent(report.driveMask, n)) {
            continue;
        }
        rootPath[0] = static_cast<wchar_t>(DriveLetter(n));
        DriveEntry& entry = report.drives[n];

        // The platform's text is wchar_t, the record's char16_t of the same
        // width: queried into buffers of the frame and copied unit by unit. A
        // failed query leaves the fields zero, whatever it wrote on the way.
        wchar_t volumeName[VOLUME_NAME_UNITS] = {};
        wchar_t fileSystemName[FILE_SYSTEM_NAME_UNITS] = {};
        if (volumeCalls.GetVolumeInformationW(rootPath, volumeName, VOLUME_NAME_UNITS, nullptr,
                                              nullptr, nullptr, fileSystemName,
                                              FILE_SYSTEM_NAME_UNITS)) {
            CopyUnits(volumeName, entry.volumeName);
            CopyUnits(fileSystemName, entry.fileSystemName);
        }
        entry.driveType = volumeCalls.GetDriveTypeW(rootPath);

        ULARGE_INTEGER availableToCaller;
        ULARGE_INTEGER totalBytes;
        ULARGE_INTEGER totalFreeBytes;
        availableToCaller.QuadPart = 0;
        totalBytes.QuadPart = 0;
        totalFreeBytes.QuadPart = 0;
        if (volumeCalls.GetDiskFreeSpaceExW(rootPath, &availableToCaller, &totalBytes,
                                            &totalFreeBytes)) {
            entry.totalBytes = totalBytes.QuadPart;
            entry.totalFreeBytes = totalFreeBytes.QuadPart;
        }
    }

    volumeCalls.SetErrorMode(previousMode);
}
