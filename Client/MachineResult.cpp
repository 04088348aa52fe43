/*
 * Packs a report down to its present drives and unpacks it again. With only C: and E: present,
 * their entries sit at positions 0 and 1 of the list, and driveMask puts them back at 2 and 4.
 */
#include "Client/MachineResult.h"

#include <cstring>

void KeepReport(const DriveReport& report, MachineResult& result)
{
    result.driveMask = report.driveMask;
    result.drives.clear();
    for (std::size_t n = 0; n < DRIVE_LETTER_COUNT; ++n) {
        if (DrivePresent(report.driveMask, n)) {
            result.drives.push_back(report.drives[n]);
        }
    }
}

void RebuildReport(const MachineResult& result, DriveReport& report)
{
    std::memset(&report, 0, sizeof report);
    report.driveMask = result.driveMask;
    std::size_t kept = 0;
    for (std::size_t n = 0; n < DRIVE_LETTER_COUNT && kept < result.drives.size(); ++n) {
        if (DrivePresent(result.driveMask, n)) {
            report.drives[n] = result.drives[kept++];
        }
    }
}
