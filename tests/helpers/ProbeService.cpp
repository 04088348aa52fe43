// KorvexProbe's service commands: the service manager's view of KORVEXSVC,
// and start, stop and stop-or-read cycles.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "Client/ReportPipe.h"
#include "ProbeSupport.h"
#include "Shared/ServiceNames.h"

// config: the registration as the manager holds it.
int Config()
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = OpenKorvexService(SERVICE_QUERY_CONFIG, &manager);
    // On failure the helper has printed the error and closed the manager, so there is nothing to
    // release here.
    if (service == nullptr) {
        return 2;
    }
    // The call with no buffer is expected to fail; it is made for the byte count it leaves in
    // needed. The size varies because the strings are stored behind the structure in the same
    // block.
    DWORD needed = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    // The string pointers in config lead into buffer, so they are valid only as long as buffer
    // lives and is not resized.
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    int result = 0;
    if (::QueryServiceConfigW(service, config, needed, &needed)) {
        std::printf("type=0x%lx\nstart=%lu\nerror_control=%lu\n", config->dwServiceType,
                    config->dwStartType, config->dwErrorControl);
        std::printf("binary=%ls\naccount=%ls\ndisplay=%ls\n", config->lpBinaryPathName,
                    config->lpServiceStartName ? config->lpServiceStartName : L"(null)",
                    config->lpDisplayName);
        // The path is repeated as UTF-16 code units, which keeps quotes, spaces and non-ASCII
        // characters exact whatever the %ls conversion does to them.
        PrintHex("binary_hex", config->lpBinaryPathName, std::wcslen(config->lpBinaryPathName));
        // Dependencies are a list of strings closed by an extra null, so a null first character
        // means an empty list.
        std::printf("dependencies_empty=%d\n",
                    config->lpDependencies == nullptr || config->lpDependencies[0] == L'\0');
    } else {
        std::printf("config_error=%lu\n", ::GetLastError());
        result = 2;
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return result;
}

// status [--until STATE] [--wait MS]: the service's state, optionally after
// waiting for a given one.
int Status(int argc, char** argv)
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = OpenKorvexService(SERVICE_QUERY_STATUS, &manager);
    if (service == nullptr) {
        return 2;
    }
    // Zero is no service state, so it can stand for "do not wait". States are given as numbers,
    // for instance --until 4 for SERVICE_RUNNING.
    const DWORD until = NumberOption(argc, argv, "--until", 0);
    // Without --wait the deadline is already reached, so --until then just compares the state from
    // a single query.
    const ULONGLONG deadline = ::GetTickCount64() + NumberOption(argc, argv, "--wait", 0);
    SERVICE_STATUS_PROCESS status = {};
    bool queried = QueryStatus(service, &status);
    while (queried && until != 0 && status.dwCurrentState != until &&
           ::GetTickCount64() < deadline) {
        ::Sleep(10);
        queried = QueryStatus(service, &status);
    }
    if (queried) {
        std::printf("state=%lu\nexit_code=%lu\npid=%lu\n", status.dwCurrentState,
                    status.dwWin32ExitCode, status.dwProcessId);
    } else {
        // The failed query was the last system call made, as && skips the clock check after it, so
        // the error is still the query's own.
        std::printf("status_error=%lu\n", ::GetLastError());
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    // A state that was read but is not the wanted one is still printed, and gives exit code 1.
    return queried && (until == 0 || status.dwCurrentState == until) ? 0 : 1;
}

// start [--until STATE]: starts the service and reports how long it took to
// reach the state (RUNNING by default).
int Start(int argc, char** argv)
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = OpenKorvexService(SERVICE_START | SERVICE_QUERY_STATUS, &manager);
    if (service == nullptr) {
        return 2;
    }
    const DWORD until = NumberOption(argc, argv, "--until", SERVICE_RUNNING);
    // The clock starts before StartServiceW, so the reported seconds include the time that call
    // itself takes.
    LARGE_INTEGER begun;
    ::QueryPerformanceCounter(&begun);
    int result = 0;
    if (!::StartServiceW(service, 0, nullptr)) {
        std::printf("start_error=%lu\n", ::GetLastError());
        result = 2;
    } else {
        SERVICE_STATUS_PROCESS status = {};
        const ULONGLONG deadline = ::GetTickCount64() + 10000;
        // STOPPED ends the wait early, because a service that fails while starting will not reach
        // the wanted state. Such a run prints state=1 and returns 1 at once instead of using up
        // the ten seconds; with --until 1 it counts as success.
        while (QueryStatus(service, &status) && status.dwCurrentState != until &&
               status.dwCurrentState != SERVICE_STOPPED && ::GetTickCount64() < deadline) {
            ::Sleep(1);
        }
        LARGE_INTEGER reached;
        ::QueryPerformanceCounter(&reached);
        std::printf("state=%lu\nseconds=%.6f\n", status.dwCurrentState, Seconds(begun, reached));
        result = status.dwCurrentState == until ? 0 : 1;
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return result;
}

// stop: sends the stop control.
int Stop()
{
    SC_HANDLE manager = nullptr;
    // The handle carries the stop right alone, so this command cannot query the state; waiting for
    // STOPPED is left to status --until 1 with --wait.
    SC_HANDLE service = OpenKorvexService(SERVICE_STOP, &manager);
    if (service == nullptr) {
        return 2;
    }
    SERVICE_STATUS status = {};
    const BOOL sent = ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    // The last error means nothing after a successful call, so 0 is printed in that case.
    std::printf("stop_sent=%d\nstop_error=%lu\n", sent ? 1 : 0, sent ? 0UL : ::GetLastError());
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return sent ? 0 : 1;
}

// cycle --delay MS --action stop|read: one start of the service, a pause,
// then a stop control or a client read; reports how the run ended and how
// long after the action the service was STOPPED.
int Cycle(int argc, char** argv)
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service =
        OpenKorvexService(SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS, &manager);
    if (service == nullptr) {
        return 2;
    }
    const char* action = Option(argc, argv, "--action");
    // Any action other than "stop", including a missing one, takes the read branch.
    const bool stop = action != nullptr && std::strcmp(action, "stop") == 0;
    int result = 0;
    if (!::StartServiceW(service, 0, nullptr)) {
        std::printf("start_error=%lu\n", ::GetLastError());
        result = 2;
    } else {
        ::Sleep(NumberOption(argc, argv, "--delay", 0));
        // Taken after the delay but before the first attempt, so the seconds printed below include
        // the time spent on refused stops, or on waiting for the pipe and reading it.
        LARGE_INTEGER acted;
        ::QueryPerformanceCounter(&acted);
        if (stop) {
            // Until the pipe listens the service accepts no stop; an
            // administrator would try again, and so does this. Windows says
            // ERROR_SERVICE_CANNOT_ACCEPT_CTRL then, Wine ERROR_INVALID_SERVICE_CONTROL.
            SERVICE_STATUS status = {};
            DWORD refusals = 0;
            while (!::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
                const DWORD error = ::GetLastError();
                const bool notYet = error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL ||
                                    error == ERROR_INVALID_SERVICE_CONTROL;
                // Only the two "not yet" errors are counted and retried; another error ends the
                // loop without raising the count. A stop accepted on the fourth attempt prints
                // stop_refusals=3, and giving up happens at refusal 2001, with a pause of at least
                // about 1 ms between attempts.
                if (!notYet || ++refusals > 2000) {
                    std::printf("stop_error=%lu\n", error);
                    break;
                }
                ::Sleep(1);
            }
            std::printf("stop_refusals=%lu\n", refusals);
        } else {
            HANDLE pipe = OpenWhenListening(ReportPipePath(std::wstring()), 5000);
            std::vector<unsigned char> bytes;
            PipeRead read = {};
            // The && keeps ReadPipeBytes away from an invalid handle, so a pipe that did not open
            // within five seconds is reported as served=0.
            std::printf("served=%d\n",
                        pipe != INVALID_HANDLE_VALUE &&
                            ReadPipeBytes(pipe, ::GetTickCount64() + 10000, bytes, read));
            if (pipe != INVALID_HANDLE_VALUE) {
                ::CloseHandle(pipe);
            }
        }
        SERVICE_STATUS_PROCESS status = {};
        const ULONGLONG deadline = ::GetTickCount64() + 5000;
        // This wait also runs after a failed stop or read, so a service that stays up costs the
        // full five seconds here.
        while (QueryStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
               ::GetTickCount64() < deadline) {
            ::Sleep(1);
        }
        LARGE_INTEGER stopped;
        ::QueryPerformanceCounter(&stopped);
        std::printf("state=%lu\nexit_code=%lu\nseconds=%.6f\n", status.dwCurrentState,
                    status.dwWin32ExitCode, Seconds(acted, stopped));
        // The exit code tells only whether the service ended up STOPPED. A stop_error or served=0
        // does not change it, so callers must check those lines themselves.
        result = status.dwCurrentState == SERVICE_STOPPED ? 0 : 1;
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return result;
}
