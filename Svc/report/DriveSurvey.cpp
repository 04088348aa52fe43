#include "Svc/report/DriveSurvey.h"

#include <cstring>

#include "Svc/platform/Volumes.h"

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

        // A failed query leaves its fields zero, whatever it wrote on the way.
        if (!volumeCalls.GetVolumeInformationW(rootPath, entry.volumeName, VOLUME_NAME_UNITS,
                                               nullptr, nullptr, nullptr, entry.fileSystemName,
                                               FILE_SYSTEM_NAME_UNITS)) {
            std::memset(entry.volumeName, 0, sizeof entry.volumeName);
            std::memset(entry.fileSystemName, 0, sizeof entry.fileSystemName);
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
