#include "Svc/StatusReporting.h"

#include <cwchar>

#include "Shared/ServiceNames.h"
#include "Svc/ConsoleText.h"
#include "Svc/ErrorText.h"
#include "Svc/platform/EventLog.h"
#include "Svc/platform/Process.h"
#include "Svc/platform/ServiceManager.h"

bool debugMode = false;
SERVICE_STATUS serviceStatus = {};
SERVICE_STATUS_HANDLE statusHandle = nullptr;
DWORD checkPoint = 1;
std::atomic<DWORD> lastLoggedError{0};

namespace {

// The service thread and the dispatcher thread both report; the lock keeps
// one record and one checkpoint per report.
SRWLOCK statusLock = SRWLOCK_INIT;

// The wait hint of every start-pending report.

// Hands the record over unchanged; the caller holds statusLock.
bool HandOverLocked()
{
    if (!serviceManagerCalls.SetServiceStatus(statusHandle, &serviceStatus)) {
        LogServiceError(L"SetServiceStatus");
        return false;
    }
    return true;
}

// Fills serviceStatus and hands it to the manager; the caller holds statusLock.
bool ReportLocked(DWORD state, DWORD exitCode, DWORD waitHint)
{
    // The final report is the last: a control handled while the service
    // thread reported SERVICE_STOPPED must not bring back a pending state.
    if (serviceStatus.dwCurrentState == SERVICE_STOPPED) {
        return true;
    }
    serviceStatus.dwCurrentState = state;
    // Nothing but interrogate may arrive before the pipe is listening.
    serviceStatus.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    serviceStatus.dwWin32ExitCode = exitCode;
    serviceStatus.dwWaitHint = waitHint;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
        serviceStatus.dwCheckPoint = 0;
    } else {
        serviceStatus.dwCheckPoint = checkPoint++;
    }
    return HandOverLocked();
}

// No report has been made while the prepared start record is untouched:
// every start-pending report takes a checkpoint.
bool NothingReportedLocked()
{
    return checkPoint == 1 && serviceStatus.dwCurrentState == SERVICE_START_PENDING;
}

}  // namespace

void PrepareServiceStatus()
{
    AcquireSRWLockExclusive(&statusLock);
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwServiceSpecificExitCode = 0;
    serviceStatus.dwCurrentState = SERVICE_START_PENDING;
    serviceStatus.dwControlsAccepted = 0;
    serviceStatus.dwWin32ExitCode = NO_ERROR;
    serviceStatus.dwCheckPoint = 0;
    serviceStatus.dwWaitHint = START_WAIT_HINT_MS;
    ReleaseSRWLockExclusive(&statusLock);
}

void PublishStatusHandle(SERVICE_STATUS_HANDLE handle)
{
    AcquireSRWLockExclusive(&statusLock);
    statusHandle = handle;
    ReleaseSRWLockExclusive(&statusLock);
}

bool ReportServiceState(DWORD state, DWORD exitCode, DWORD waitHint)
{
    if (debugMode) {
        return true;
    }
    AcquireSRWLockExclusive(&statusLock);
    const bool accepted = ReportLocked(state, exitCode, waitHint);
    ReleaseSRWLockExclusive(&statusLock);
    return accepted;
}

bool ReportCurrentServiceState()
{
    if (debugMode) {
        return true;
    }
    AcquireSRWLockExclusive(&statusLock);
    bool accepted = true;
    if (statusHandle == nullptr) {
        // The manager knows the state it started; there is no handle yet.
    } else if (NothingReportedLocked()) {
        accepted = HandOverLocked();
    } else {
        accepted = ReportLocked(serviceStatus.dwCurrentState, NO_ERROR, 0);
    }
    ReleaseSRWLockExclusive(&statusLock);
    return accepted;
}

void LogServiceError(const wchar_t* message)
{
    if (debugMode) {
        return;
    }
    const DWORD error = processCalls.GetLastError();
    lastLoggedError = error;

    HANDLE source = eventLogCalls.RegisterEventSourceW(nullptr, SERVICE_NAME);

    // %ls is a UTF-16 string in both printf conventions a Windows toolchain may use.
    wchar_t text[256];
    std::swprintf(text, sizeof text / sizeof text[0], L"%ls error: %d", SERVICE_NAME,
                  static_cast<int>(error));

    if (source != nullptr) {
        const wchar_t* strings[2] = {text, message};
        eventLogCalls.ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings,
                                   nullptr);
        eventLogCalls.DeregisterEventSource(source);
    }
}

void ReportServeFailure(const wchar_t* what)
{
    if (debugMode) {
        PrintErrorText(L"%ls failed - %ls\n", what, FormatLastError());
    }
}
