// KorvexProbe's pipe commands: a report client, a pipe squatter and a
// stand-in server.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Client/ReportPipe.h"
#include "ProbeSupport.h"
#include "Shared/DriveReport.h"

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

// The pipe's owner as a SID string, or "none" when the platform keeps none.
void PrintOwner(HANDLE pipe)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                          &owner, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        std::printf("owner_error=%lu\n", error);
        return;
    }
    LPWSTR sid = nullptr;
    if (owner != nullptr && ::ConvertSidToStringSidW(owner, &sid)) {
        std::printf("owner=%ls\n", sid);
        ::LocalFree(sid);
    } else {
        std::printf("owner=none\n");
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

bool ReadBytes(const char* path, std::vector<unsigned char>& bytes)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    bytes.clear();
    unsigned char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

}  // namespace

// read [--server S] [--out FILE] [--wait MS] [--dacl] [--hold MS]: reads one
// report the way the client does and says what the pipe is like.
int ReadReport(int argc, char** argv)
{
    HANDLE pipe =
        OpenWhenListening(ProbePipePath(argc, argv), NumberOption(argc, argv, "--wait", 10000));
    if (pipe == INVALID_HANDLE_VALUE) {
        return 2;
    }
    LARGE_INTEGER opened;
    ::QueryPerformanceCounter(&opened);
    std::printf("opened=1\n");
    if (Flag(argc, argv, "--dacl")) {
        PrintDacl(pipe);
    }
    PrintOwner(pipe);
    // What the pipe is, asked with the read right alone.
    DWORD flags = 0;
    if (::GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr)) {
        std::printf("message_pipe=%d\n", (flags & PIPE_TYPE_MESSAGE) != 0 ? 1 : 0);
    } else {
        std::printf("info_error=%lu\n", ::GetLastError());
    }
    std::fflush(stdout);
    ::Sleep(NumberOption(argc, argv, "--hold", 0));

    std::vector<unsigned char> bytes;
    PipeRead read = {};
    const bool whole = CheckPipeOwner(pipe, std::wstring(), read) &&
                       ReadPipeBytes(pipe, ::GetTickCount64() + 10000, bytes, read);
    LARGE_INTEGER done;
    ::QueryPerformanceCounter(&done);
    // The error that ended the reading: ERROR_BROKEN_PIPE once the server is gone.
    std::printf("bytes=%zu\nend_error=%lu\nseconds=%.6f\n", bytes.size(),
                read.outcome == PipeOutcome::ReadFailed ? read.error : ERROR_BROKEN_PIPE,
                Seconds(opened, done));
    ::CloseHandle(pipe);

    const char* out = Option(argc, argv, "--out");
    if (out != nullptr && !WriteBytes(out, bytes.data(), static_cast<DWORD>(bytes.size()))) {
        std::printf("save_error=1\n");
        return 3;
    }
    return whole ? 0 : 1;
}

// open [--access read|write] [--wait MS] [--close-at-once]: opens and closes.
int OpenOnly(int argc, char** argv)
{
    const char* access = Option(argc, argv, "--access");
    const DWORD rights =
        access != nullptr && std::strcmp(access, "write") == 0 ? GENERIC_WRITE : GENERIC_READ;
    // Not the client's open: this one asks for the rights given, to show
    // which of them the pipe refuses.
    const std::wstring path = ProbePipePath(argc, argv);
    const ULONGLONG deadline = ::GetTickCount64() + NumberOption(argc, argv, "--wait", 0);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        pipe = ::CreateFileW(path.c_str(), rights, 0, nullptr, OPEN_EXISTING,
                             REPORT_PIPE_OPEN_FLAGS, nullptr);
        const DWORD error = ::GetLastError();
        if (pipe != INVALID_HANDLE_VALUE) {
            break;
        }
        if (error != ERROR_FILE_NOT_FOUND || ::GetTickCount64() >= deadline) {
            std::printf("open_error=%lu\n", error);
            return 2;
        }
        ::Sleep(20);
    }
    std::printf("opened=1\n");
    ::CloseHandle(pipe);
    return 0;
}

// exists [--wait MS]: whether an instance of the pipe waits for a client,
// without connecting to it.
int Exists(int argc, char** argv)
{
    const std::wstring path = ProbePipePath(argc, argv);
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

// fake --size N | --message FILE [--owner SDDL-SID]: a stand-in server that
// sends one message, N zero bytes or the file's bytes, for clients that must
// refuse a message of the wrong size or show a hostile one safely; with
// --owner (BU, WD, AU or a SID string) its pipe names that owner.
int Fake(int argc, char** argv)
{
    const char* owner = Option(argc, argv, "--owner");
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    if (owner != nullptr) {
        const std::wstring sddl = L"O:" + Widen(owner) + L"D:(A;;GA;;;WD)";
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                sddl.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
            std::printf("owner_error=%lu\n", ::GetLastError());
            return 2;
        }
    }
    HANDLE pipe = ::CreateNamedPipeW(REPORT_PIPE_NAME, PIPE_ACCESS_OUTBOUND,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                     65536, 65536, 10000, owner != nullptr ? &attributes : nullptr);
    if (attributes.lpSecurityDescriptor != nullptr) {
        ::LocalFree(attributes.lpSecurityDescriptor);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("create_error=%lu\n", ::GetLastError());
        return 2;
    }
    std::printf("listening=1\n");
    std::fflush(stdout);
    std::vector<unsigned char> message(NumberOption(argc, argv, "--size", 100), 0);
    const char* source = Option(argc, argv, "--message");
    if (source != nullptr && !ReadBytes(source, message)) {
        std::printf("message_error=1\n");
    }
    DWORD written = 0;
    const BOOL connected =
        ::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
    const BOOL sent =
        connected &&
        ::WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    ::FlushFileBuffers(pipe);
    ::CloseHandle(pipe);
    std::printf("sent=%lu\n", sent ? written : 0UL);
    return sent ? 0 : 1;
}
