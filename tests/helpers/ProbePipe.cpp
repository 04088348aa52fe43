// KorvexProbe's pipe commands: a report client, a pipe squatter and a
// stand-in server.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ProbeSupport.h"
#include "Svc/report/DriveReport.h"

namespace {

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

}  // namespace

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
