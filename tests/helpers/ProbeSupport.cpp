/*
 * Shared groundwork for the probe's commands: looking up options, timing, opening the pipe and the
 * service, and printing text as hex. Option lookup scans the raw argument vector on each call and
 * keeps no state, so options may come in any order. The two open helpers print their own error
 * line on failure, which lets a command simply return.
 */
#include "ProbeSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Client/ReportPipe.h"
#include "Shared/ServiceNames.h"

std::wstring ProbePipePath(int argc, char** argv)
{
    const char* server = Option(argc, argv, "--server");
    return ReportPipePath(server == nullptr ? std::wstring() : Widen(server));
}

const char* Option(int argc, char** argv, const char* name)
{
    // Stopping one short means a name in last place has no value and yields null. The first match
    // wins.
    for (int i = 0; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return nullptr;
}

bool Flag(int argc, char** argv, const char* name)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

DWORD NumberOption(int argc, char** argv, const char* name, DWORD fallback)
{
    const char* value = Option(argc, argv, name);
    // Base 0 accepts hex and octal: 0x10 is 16 and 010 is 8. Text that is no number gives 0, not
    // the fallback.
    return value == nullptr ? fallback : static_cast<DWORD>(std::strtoul(value, nullptr, 0));
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

HANDLE OpenWhenListening(const std::wstring& path, DWORD waitMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + waitMs;
    for (;;) {
        PipeRead result = {};
        const ULONGLONG now = ::GetTickCount64();
        // Passes on only the time left: with waitMs 10000 and 9980 ms gone, this attempt gets 20
        // ms.
        HANDLE pipe =
            OpenReportPipe(path, now < deadline ? static_cast<DWORD>(deadline - now) : 0, result);
        if (pipe != INVALID_HANDLE_VALUE) {
            return pipe;
        }
        // Only NotRunning is retried; other outcomes end the wait at once.
        if (result.outcome != PipeOutcome::NotRunning || ::GetTickCount64() >= deadline) {
            std::printf("open_error=%lu\n", result.error);
            return INVALID_HANDLE_VALUE;
        }
        ::Sleep(20);
    }
}

// On success the caller must close both handles. On failure *manager may hold an already closed
// handle, so it must not be used.
SC_HANDLE OpenKorvexService(DWORD access, SC_HANDLE* manager)
{
    *manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (*manager == nullptr) {
        std::printf("manager_error=%lu\n", ::GetLastError());
        return nullptr;
    }
    SC_HANDLE service = ::OpenServiceW(*manager, SERVICE_NAME, access);
    if (service == nullptr) {
        std::printf("service_error=%lu\n", ::GetLastError());
        ::CloseServiceHandle(*manager);
    }
    return service;
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status)
{
    DWORD needed = 0;
    return ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(status),
                                  sizeof *status, &needed) != 0;
}

void PrintHex(const char* key, const wchar_t* text, std::size_t units)
{
    std::printf("%s=", key);
    for (std::size_t i = 0; i < units; ++i) {
        // Four digits per unit, so "A" becomes 0041.
        std::printf("%04x", static_cast<unsigned>(static_cast<unsigned short>(text[i])));
    }
    std::printf("\n");
}
