/*
 * Opens the machine's service manager, then the service, requests a start and polls until the
 * service runs, stops or the deadline passes. A refused call at any step ends the attempt, and its
 * last error is sorted into an outcome. The deadline bounds only the polling, not the opening and
 * starting calls before it.
 */
#include "Client/ServiceStart.h"

#include <algorithm>

#include "Client/MachineNames.h"
#include "Client/NetworkErrors.h"
#include "Client/Owned.h"
#include "Client/platform/ClientPlatform.h"
#include "Shared/ServiceNames.h"

namespace {

// The service runs a few milliseconds after StartServiceW returns: polls
// start short and back off to a pause that still notices RUNNING at once.
constexpr DWORD FIRST_POLL_MS = 1;
constexpr DWORD LONGEST_POLL_MS = 8;

StartOutcome OutcomeOfError(DWORD error)
{
    if (IsUnreachableError(error)) {
        return StartOutcome::Unreachable;
    }
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_LOGON_FAILURE:
        return StartOutcome::AccessDenied;
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return StartOutcome::NotInstalled;
    default:
        return StartOutcome::Failed;
    }
}

StartResult Failure()
{
    // Read before anything else, since a later platform call may overwrite the thread's last
    // error; callers therefore return this result straight after the refused call.
    const DWORD error = clientProcessCalls.GetLastError();
    return StartResult{OutcomeOfError(error), error};
}

// Polls the service until it runs, stops, or the deadline passes.
StartResult WaitUntilRunning(SC_HANDLE service, ULONGLONG deadline)
{
    DWORD pause = FIRST_POLL_MS;
    for (;;) {
        SERVICE_STATUS status = {};
        if (!clientServiceCalls.QueryServiceStatus(service, &status)) {
            return Failure();
        }
        if (status.dwCurrentState == SERVICE_RUNNING) {
            return StartResult{StartOutcome::Running, ERROR_SUCCESS};
        }
        if (status.dwCurrentState == SERVICE_STOPPED) {
            return StartResult{StartOutcome::Stopped, status.dwWin32ExitCode};
        }
        // The clock is read after the state, so even a deadline already past allows one query, and
        // a running service is still reported as Running.
        const ULONGLONG now = clientProcessCalls.GetTickCount64();
        if (now >= deadline) {
            return StartResult{StartOutcome::TimedOut, ERROR_TIMEOUT};
        }
        // Pauses run 1, 2, 4, 8, 8 ms; with 3 ms left, a pause of 8 is cut to 3. The subtraction
        // cannot wrap because now is below deadline here.
        clientProcessCalls.Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
        pause = std::min(pause * 2, LONGEST_POLL_MS);
    }
}

}  // namespace

StartResult StartReportService(const std::wstring& machine, ULONGLONG deadline)
{
    const std::wstring managerName = L"\\\\" + machine;
    const OwnedService manager(clientServiceCalls.OpenSCManagerW(
        IsThisMachine(machine) ? nullptr : managerName.c_str(), nullptr, SC_MANAGER_CONNECT));
    if (!manager.Valid()) {
        return Failure();
    }
    const OwnedService service(clientServiceCalls.OpenServiceW(
        manager.Get(), SERVICE_NAME, SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service.Valid()) {
        return Failure();
    }
    if (!clientServiceCalls.StartServiceW(service.Get(), 0, nullptr) &&
        clientProcessCalls.GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        return Failure();
    }
    return WaitUntilRunning(service.Get(), deadline);
}
