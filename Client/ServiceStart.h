// Starts the one-shot service on a machine before its report is read, and
// waits until it listens.
#pragma once

#include <string>

#include "Shared/WinApi.h"

enum class StartOutcome {
    Running,       // SERVICE_RUNNING: its pipe listens
    Unreachable,   // the machine's service control manager cannot be reached
    AccessDenied,  // this account may not start the service there
    NotInstalled,  // no KORVEXSVC on that machine (1060)
    Stopped,       // it stopped again before it was seen running
    TimedOut,      // not running by the deadline
    Failed,        // any other refusal
};

struct StartResult {
    StartOutcome outcome;
    DWORD error;  // the platform's error, or the service's exit code for Stopped
};

// Asks machine's manager ("." or empty: this one) to start KORVEXSVC, with
// the rights to start and query it and nothing more; "already running" is
// fine. Waits for SERVICE_RUNNING until the tick count reaches deadline.
StartResult StartReportService(const std::wstring& machine, ULONGLONG deadline);
