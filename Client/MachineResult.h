// What asking one machine came to: its report, or the exit code and line of
// its failure, and how long it took.
#pragma once

#include <string>

#include "Svc/report/DriveReport.h"

struct MachineResult {
    std::wstring machine;  // as given; "." for this machine
    int code;              // the exit code one machine alone would end with; 0 answered
    std::string error;     // the one line of a failure (UTF-8)
    DriveReport report;    // valid when code is 0
    double seconds;        // from the first call to the answer or the failure
};
