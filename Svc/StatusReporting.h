// The run state shared by the service entry, its control handler and the
// serving routine: status reports to the service control manager and error
// entries in the Application event log. In console debug mode both are no-ops.
#pragma once

#include <atomic>

#include "Shared/WinApi.h"

// The wait hint of every start-pending report.
constexpr DWORD START_WAIT_HINT_MS = 3000;

// True when the process runs as a console program (-debug); set once, first.
extern bool debugMode;
// The record handed to SetServiceStatus; the remove command also uses it as
// the buffer for ControlService and QueryServiceStatus.
extern SERVICE_STATUS serviceStatus;
extern SERVICE_STATUS_HANDLE statusHandle;
// Next checkpoint of a pending state; starts at 1 and is never reset.
extern DWORD checkPoint;
// Last error captured by the most recent LogServiceError; 0 if none. It is the
// exit code of the final SERVICE_STOPPED report.
extern std::atomic<DWORD> lastLoggedError;

// Fills the record for the start, before the handler is registered: a
// control that arrives before the first report then finds a valid record.
void PrepareServiceStatus();

// Publishes the handle the registration returned.
void PublishStatusHandle(SERVICE_STATUS_HANDLE handle);

// Reports a state; true when the manager accepted it or in debug mode. A
// failed report writes an event-log entry. Reports are serialised, and once
// SERVICE_STOPPED has been reported later reports change nothing.
bool ReportServiceState(DWORD state, DWORD exitCode, DWORD waitHint);

// Reports the current state again, as an answer to interrogate and the other
// controls that change nothing. Before the first report it hands over the
// prepared record as it stands, so the start keeps checkpoints 1, 2, 3, 4;
// before the handle is known there is nothing to report through.
bool ReportCurrentServiceState();

// Records GetLastError() and writes one error entry with two strings:
// "KORVEXSVC error: <code>" and message.
void LogServiceError(const wchar_t* message);

// A step of the serving routine failed: in console debug mode one line on
// standard error, "<what> failed - <the platform's text> (0x<code>)", so that
// a run that could not serve does not look like one that did. The running
// service keeps it to itself, as before. Call it right after the failure.
void ReportServeFailure(const wchar_t* what);
