#include "ProbeSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Svc/ServiceNames.h"
#include "Svc/report/DriveReport.h"

namespace {

std::wstring Widen(const char* text)
{
    std::wstring wide;
    for (; *text != '\0'; ++text) {
        wide.push_back(static_cast<unsigned char>(*text));
    }
    return wide;
}

}  // namespace

std::wstring PipePath(const char* server)
{
    if (server == nullptr) {
        return REPORT_PIPE_NAME;
    }
    return L"\\\\" + Widen(server) + L"\\pipe\\korvexsvc";
}

const char* Option(int argc, char** argv, const char* name)
{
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
    return value == nullptr ? fallback : static_cast<DWORD>(std::strtoul(value, nullptr, 0));
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

HANDLE OpenPipe(const std::wstring& path, DWORD access, DWORD waitMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + waitMs;
    for (;;) {
        HANDLE pipe = ::CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            return pipe;
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) ||
            ::GetTickCount64() >= deadline) {
            std::printf("open_error=%lu\n", error);
            return INVALID_HANDLE_VALUE;
        }
        if (error == ERROR_PIPE_BUSY) {
            ::WaitNamedPipeW(path.c_str(), 100);
        } else {
            ::Sleep(20);
        }
    }
}

bool ReadOneMessage(HANDLE pipe)
{
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    std::vector<unsigned char> buffer(READ_BUFFER_SIZE);
    DWORD bytes = 0;
    const BOOL read = ::ReadFile(pipe, buffer.data(), READ_BUFFER_SIZE, &bytes, nullptr);
    return read && bytes == DRIVE_REPORT_SIZE;
}

// cycle --delay MS --action stop|read: one start of the service, a pause,
// then a stop control or a client read; reports how the run ended and how
// long after the action the service was STOPPED.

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

// config: the registration as the manager holds it.

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status)
{
    DWORD needed = 0;
    return ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<LPBYTE>(status), sizeof *status, &needed) != 0;
}
