#include "Client/ServiceStart.h"

#include "Client/ReportPipe.h"
#include "Client/platform/ClientPlatform.h"

namespace {

constexpr wchar_t SERVICE_KEY_NAME[] = L"KORVEXSVC";
constexpr DWORD POLL_MS = 50;

StartOutcome OutcomeOfError(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return StartOutcome::AccessDenied;
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return StartOutcome::NotInstalled;
    case RPC_S_SERVER_UNAVAILABLE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_COMPUTERNAME:
        return StartOutcome::Unreachable;
    default:
        return StartOutcome::Failed;
    }
}

StartResult Failure()
{
    const DWORD error = clientProcessCalls.GetLastError();
    return StartResult{OutcomeOfError(error), error};
}

// Polls the service until it runs, stops, or the deadline passes.
StartResult WaitUntilRunning(SC_HANDLE service, ULONGLONG deadline)
{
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
        if (clientProcessCalls.GetTickCount64() >= deadline) {
            return StartResult{StartOutcome::TimedOut, ERROR_TIMEOUT};
        }
        clientProcessCalls.Sleep(POLL_MS);
    }
}

}  // namespace

StartResult StartReportService(const std::wstring& machine, ULONGLONG deadline)
{
    const std::wstring managerName = L"\\\\" + machine;
    SC_HANDLE manager = clientServiceCalls.OpenSCManagerW(
        IsThisMachine(machine) ? nullptr : managerName.c_str(), nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return Failure();
    }
    StartResult result = {StartOutcome::Running, ERROR_SUCCESS};
    SC_HANDLE service = clientServiceCalls.OpenServiceW(manager, SERVICE_KEY_NAME,
                                                        SERVICE_START | SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        result = Failure();
    } else {
        if (!clientServiceCalls.StartServiceW(service, 0, nullptr) &&
            clientProcessCalls.GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
            result = Failure();
        } else {
            result = WaitUntilRunning(service, deadline);
        }
        clientServiceCalls.CloseServiceHandle(service);
    }
    clientServiceCalls.CloseServiceHandle(manager);
    return result;
}
