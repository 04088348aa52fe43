// Reads the drive report from the service's pipe, the one way every program
// of the project does it: open for reading only, at the identification level,
// waiting a bounded time while the single instance is busy; make sure the
// pipe belongs to LocalSystem or the Administrators group before reading
// anything; then read in byte mode until the pipe ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Shared/WinApi.h"

enum class PipeOutcome {
    Read,          // exactly one report's worth of bytes came, then the pipe ended
    NotRunning,    // no such pipe: the service is not running or not listening
    Unreachable,   // the machine cannot be reached
    AccessDenied,  // the pipe's access list, or the machine's logon, refuses this user
    Busy,          // the instance stayed busy until the deadline
    OpenFailed,    // any other error while opening
    OwnerUnknown,  // the pipe's owner could not be queried
    NotTrusted,    // someone other than LocalSystem or Administrators owns the pipe
    ReadFailed,    // a read error other than the end of the pipe
    TimedOut,      // the whole message had not come by the deadline
    WrongSize,     // the pipe ended after other than 15816 bytes, or more came
};

struct PipeRead {
    PipeOutcome outcome;
    DWORD error;         // the platform's error for the failed outcomes
    std::size_t size;    // bytes that came; DRIVE_REPORT_SIZE + 1 stands for "more"
    std::wstring owner;  // NotTrusted: the owner's account name, or its SID
};

// Flags of every open: the server may identify the client but never act as
// it; reads are overlapped, so that a deadline can end one.
constexpr DWORD REPORT_PIPE_OPEN_FLAGS =
    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_FLAG_OVERLAPPED;

// \\.\pipe\korvexsvc for this machine, \\SERVER\pipe\korvexsvc otherwise.
std::wstring ReportPipePath(const std::wstring& server);

// Opens path for reading. While the instance is busy, waits and tries again
// until waitMs have passed; a pipe that vanishes meanwhile is tried again
// until then too. INVALID_HANDLE_VALUE with the outcome in result on failure.
HANDLE OpenReportPipe(const std::wstring& path, DWORD waitMs, PipeRead& result);

// True when the pipe's owner is LocalSystem or Administrators. server names
// the machine whose accounts name a foreign owner; empty or "." for this one.
bool CheckPipeOwner(HANDLE pipe, const std::wstring& server, PipeRead& result);

// Reads until the pipe ends, more than a report has come, or the tick count
// reaches deadline; bytes holds what came. True with outcome Read for
// exactly one report.
bool ReadPipeBytes(HANDLE pipe, ULONGLONG deadline, std::vector<unsigned char>& bytes,
                   PipeRead& result);

// The three steps above on SERVER's pipe, all within waitMs; the handle is
// closed again. reading, when given, is called with context once the pipe is
// open and its owner checked, as the read begins (for whoever publishes what
// a request is doing).
PipeRead ReadReportPipe(const std::wstring& server, DWORD waitMs, std::vector<unsigned char>& bytes,
                        void (*reading)(void*) = nullptr, void* context = nullptr);
