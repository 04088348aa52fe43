// What asking one machine came to: its drives, or the exit code and line of
// its failure, and how long it took. A run may hold a hundred thousand of
// these, so a failure keeps no drive data and an answer only its present
// drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Client/Failure.h"
#include "Shared/DriveReport.h"

struct MachineResult {
    std::wstring machine;            // as given; "." for this machine
    Failure failure;                 // code: what one machine alone would end with; 0 answered
    std::uint32_t driveMask;         // as the machine sent it; valid when code is 0
    std::vector<DriveEntry> drives;  // the present drives A: to Z: in order; only when code is 0
    double seconds;                  // from the first call to the answer or the failure
};

// True when the machine answered with a report.
inline bool Answered(const MachineResult& result)
{
    return result.failure.code == EXIT_DONE;
}

// Keeps of a checked report its mask and its present drives.
void KeepReport(const DriveReport& report, MachineResult& result);

// The whole record again, as the machine sent it: a checked report holds
// zeros wherever no present drive is.
void RebuildReport(const MachineResult& result, DriveReport& report);
