// The end-to-end tests' hands inside Wine: a report client, a pipe squatter,
// and a reader of the service manager's view of the service. Every command
// prints key=value lines on standard output.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "Svc/ServiceNames.h"
#include "Svc/platform/WinApi.h"
#include "Svc/report/DriveReport.h"

namespace {

constexpr DWORD READ_BUFFER_SIZE = 65536;

std::wstring Widen(const char* text)
{
    std::wstring wide;
    for (; *text != '\0'; ++text) {
        wide.push_back(static_cast<unsigned char>(*text));
    }
    return wide;
}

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

// Opens the report pipe for access, retrying while it does not exist yet or
// is busy, for at most waitMs.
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

void PrintDacl(HANDLE pipe)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS || dacl == nullptr) {
        std::printf("dacl_error=%lu\n", error);
        return;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ::GetAce(dacl, i, &ace);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        LPWSTR sid = nullptr;
        ::ConvertSidToStringSidW(&allowed->SidStart, &sid);
        std::printf("ace=%u %ls 0x%lx\n", allowed->Header.AceType, sid,
                    static_cast<unsigned long>(allowed->Mask));
        ::LocalFree(sid);
    }
    ::LocalFree(descriptor);
}

bool WriteBytes(const char* path, const void* bytes, DWORD size)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// read [--server S] [--out FILE] [--wait MS] [--dacl] [--hold MS]
int ReadReport(int argc, char** argv)
{
    const std::wstring path = PipePath(Option(argc, argv, "--server"));
    HANDLE pipe = OpenPipe(path, GENERIC_READ, NumberOption(argc, argv, "--wait", 10000));
    if (pipe == INVALID_HANDLE_VALUE) {
        return 2;
    }
    LARGE_INTEGER opened;
    ::QueryPerformanceCounter(&opened);
    std::printf("opened=1\n");
    if (Flag(argc, argv, "--dacl")) {
        PrintDacl(pipe);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        std::printf("mode_error=%lu\n", ::GetLastError());
    }
    std::fflush(stdout);
    ::Sleep(NumberOption(argc, argv, "--hold", 0));

    std::vector<unsigned char> buffer(READ_BUFFER_SIZE);
    DWORD bytes = 0;
    const BOOL read = ::ReadFile(pipe, buffer.data(), READ_BUFFER_SIZE, &bytes, nullptr);
    LARGE_INTEGER done;
    ::QueryPerformanceCounter(&done);
    std::printf("read_ok=%d\nread_error=%lu\nbytes=%lu\nseconds=%.6f\n", read ? 1 : 0,
                read ? 0UL : ::GetLastError(), bytes, Seconds(opened, done));

    DWORD more = 0;
    const BOOL second = ::ReadFile(pipe, buffer.data() + bytes, READ_BUFFER_SIZE - bytes, &more,
                                   nullptr);
    std::printf("second_ok=%d\nsecond_error=%lu\nsecond_bytes=%lu\n", second ? 1 : 0,
                second ? 0UL : ::GetLastError(), more);
    ::CloseHandle(pipe);

    const char* out = Option(argc, argv, "--out");
    if (out != nullptr && !WriteBytes(out, buffer.data(), bytes)) {
        std::printf("save_error=1\n");
        return 3;
    }
    return read && bytes == DRIVE_REPORT_SIZE ? 0 : 1;
}

// open [--access read|write] [--wait MS] [--close-at-once]: opens and closes.
int OpenOnly(int argc, char** argv)
{
    const char* access = Option(argc, argv, "--access");
    const DWORD rights =
        access != nullptr && std::strcmp(access, "write") == 0 ? GENERIC_WRITE : GENERIC_READ;
    HANDLE pipe = OpenPipe(PipePath(Option(argc, argv, "--server")), rights,
                           NumberOption(argc, argv, "--wait", 0));
    if (pipe == INVALID_HANDLE_VALUE) {
        return 2;
    }
    std::printf("opened=1\n");
    ::CloseHandle(pipe);
    return 0;
}

// exists [--wait MS]: whether an instance of the pipe waits for a client,
// without connecting to it.
int Exists(int argc, char** argv)
{
    const std::wstring path = PipePath(Option(argc, argv, "--server"));
    const ULONGLONG deadline = ::GetTickCount64() + NumberOption(argc, argv, "--wait", 0);
    for (;;) {
        if (::WaitNamedPipeW(path.c_str(), 1)) {
            std::printf("exists=1\n");
            return 0;
        }
        const DWORD error = ::GetLastError();
        if (::GetTickCount64() >= deadline) {
            std::printf("exists=0\nwait_error=%lu\n", error);
            return 1;
        }
        ::Sleep(10);
    }
}

// squat [--instances N] [--first] [--access outbound|inbound|duplex] [--hold MS]:
// owns the pipe name for a while.
int Squat(int argc, char** argv)
{
    const char* access = Option(argc, argv, "--access");
    DWORD openMode = FILE_FLAG_OVERLAPPED;
    if (access != nullptr && std::strcmp(access, "duplex") == 0) {
        openMode |= PIPE_ACCESS_DUPLEX;
    } else if (access != nullptr && std::strcmp(access, "inbound") == 0) {
        openMode |= PIPE_ACCESS_INBOUND;
    } else {
        openMode |= PIPE_ACCESS_OUTBOUND;
    }
    if (Flag(argc, argv, "--first")) {
        openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    }
    const DWORD instances = NumberOption(argc, argv, "--instances", PIPE_UNLIMITED_INSTANCES);
    HANDLE pipe = ::CreateNamedPipeW(REPORT_PIPE_NAME, openMode,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                     instances, 65536, 65536, 10000, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("create_error=%lu\n", ::GetLastError());
        return 2;
    }
    std::printf("squatting=1\n");
    std::fflush(stdout);
    ::Sleep(NumberOption(argc, argv, "--hold", 5000));
    ::CloseHandle(pipe);
    return 0;
}

// fake --size N: a stand-in server that sends one message of N zero bytes,
// for clients that must refuse a message of the wrong size.
int Fake(int argc, char** argv)
{
    HANDLE pipe = ::CreateNamedPipeW(REPORT_PIPE_NAME, PIPE_ACCESS_OUTBOUND,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                     65536, 65536, 10000, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("create_error=%lu\n", ::GetLastError());
        return 2;
    }
    std::printf("listening=1\n");
    std::fflush(stdout);
    const std::vector<unsigned char> message(NumberOption(argc, argv, "--size", 100), 0);
    DWORD written = 0;
    const BOOL connected = ::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
    const BOOL sent = connected && ::WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()),
                                               &written, nullptr);
    ::FlushFileBuffers(pipe);
    ::CloseHandle(pipe);
    std::printf("sent=%lu\n", sent ? written : 0UL);
    return sent ? 0 : 1;
}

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
int Config()
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = OpenKorvexService(SERVICE_QUERY_CONFIG, &manager);
    if (service == nullptr) {
        return 2;
    }
    DWORD needed = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    int result = 0;
    if (::QueryServiceConfigW(service, config, needed, &needed)) {
        std::printf("type=0x%lx\nstart=%lu\nerror_control=%lu\n", config->dwServiceType,
                    config->dwStartType, config->dwErrorControl);
        std::printf("binary=%ls\naccount=%ls\ndisplay=%ls\n", config->lpBinaryPathName,
                    config->lpServiceStartName ? config->lpServiceStartName : L"(null)",
                    config->lpDisplayName);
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

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status)
{
    DWORD needed = 0;
    return ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<LPBYTE>(status), sizeof *status, &needed) != 0;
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
    const DWORD until = NumberOption(argc, argv, "--until", 0);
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
        std::printf("status_error=%lu\n", ::GetLastError());
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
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
    LARGE_INTEGER begun;
    ::QueryPerformanceCounter(&begun);
    int result = 0;
    if (!::StartServiceW(service, 0, nullptr)) {
        std::printf("start_error=%lu\n", ::GetLastError());
        result = 2;
    } else {
        SERVICE_STATUS_PROCESS status = {};
        const ULONGLONG deadline = ::GetTickCount64() + 10000;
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
    SC_HANDLE service = OpenKorvexService(SERVICE_STOP, &manager);
    if (service == nullptr) {
        return 2;
    }
    SERVICE_STATUS status = {};
    const BOOL sent = ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    std::printf("stop_sent=%d\nstop_error=%lu\n", sent ? 1 : 0, sent ? 0UL : ::GetLastError());
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return sent ? 0 : 1;
}

// Reads one report from an open pipe; true when it was the whole message.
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
int Cycle(int argc, char** argv)
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service =
        OpenKorvexService(SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS, &manager);
    if (service == nullptr) {
        return 2;
    }
    const char* action = Option(argc, argv, "--action");
    const bool stop = action != nullptr && std::strcmp(action, "stop") == 0;
    int result = 0;
    if (!::StartServiceW(service, 0, nullptr)) {
        std::printf("start_error=%lu\n", ::GetLastError());
        result = 2;
    } else {
        ::Sleep(NumberOption(argc, argv, "--delay", 0));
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
                if (!notYet || ++refusals > 2000) {
                    std::printf("stop_error=%lu\n", error);
                    break;
                }
                ::Sleep(1);
            }
            std::printf("stop_refusals=%lu\n", refusals);
        } else {
            HANDLE pipe = OpenPipe(REPORT_PIPE_NAME, GENERIC_READ, 5000);
            std::printf("served=%d\n", pipe != INVALID_HANDLE_VALUE && ReadOneMessage(pipe));
            if (pipe != INVALID_HANDLE_VALUE) {
                ::CloseHandle(pipe);
            }
        }
        SERVICE_STATUS_PROCESS status = {};
        const ULONGLONG deadline = ::GetTickCount64() + 5000;
        while (QueryStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
               ::GetTickCount64() < deadline) {
            ::Sleep(1);
        }
        LARGE_INTEGER stopped;
        ::QueryPerformanceCounter(&stopped);
        std::printf("state=%lu\nexit_code=%lu\nseconds=%.6f\n", status.dwCurrentState,
                    status.dwWin32ExitCode, Seconds(acted, stopped));
        result = status.dwCurrentState == SERVICE_STOPPED ? 0 : 1;
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return result;
}

int Usage()
{
    std::printf("usage: KorvexProbe read|open|exists|squat|fake|cycle|config|status|start|stop|sleep [options]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    int result = 64;
    if (command == "read") {
        result = ReadReport(argc, argv);
    } else if (command == "open") {
        result = OpenOnly(argc, argv);
    } else if (command == "cycle") {
        result = Cycle(argc, argv);
    } else if (command == "fake") {
        result = Fake(argc, argv);
    } else if (command == "exists") {
        result = Exists(argc, argv);
    } else if (command == "squat") {
        result = Squat(argc, argv);
    } else if (command == "config") {
        result = Config();
    } else if (command == "status") {
        result = Status(argc, argv);
    } else if (command == "start") {
        result = Start(argc, argv);
    } else if (command == "stop") {
        result = Stop();
    } else if (command == "sleep") {
        std::printf("sleeping=1\n");
        std::fflush(stdout);
        ::Sleep(argc > 2 ? static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)) : 60000);
        result = 0;
    } else {
        return Usage();
    }
    std::fflush(stdout);
    return result;
}
