#include "PipeDouble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "Svc/report/DriveReport.h"

ClientPipeScript clientPipe;

namespace {

// Addresses that stand in for handles; never dereferenced.
char outputTag;
char errorTag;
HANDLE const OUTPUT_HANDLE = &outputTag;
HANDLE const ERROR_HANDLE = &errorTag;
constexpr std::size_t HANDLE_SLOTS = 4096;
char handleSlots[HANDLE_SLOTS];

struct PipeHandle {
    DWORD access;  // the rights granted, generic ones mapped
    std::size_t position;
};
std::map<HANDLE, PipeHandle> pipeHandles;
std::size_t nextHandle = 0;

DWORD MapGeneric(DWORD access)
{
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    ::MapGenericMask(&access, &mapping);
    return access;
}

bool IsPipePath(LPCWSTR name)
{
    return std::wcsncmp(name, L"\\\\", 2) == 0 &&
           std::wcsstr(name, L"\\pipe\\korvexsvc") != nullptr;
}

// True when the handle holds every right in needed; refuses the call otherwise.
bool HasRights(HANDLE handle, DWORD needed, const char* call)
{
    const auto found = pipeHandles.find(handle);
    if (found == pipeHandles.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if ((found->second.access & needed) != needed) {
        clientPipe.refused.emplace_back(call);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

template <typename T>
T InTurn(const std::vector<T>& values, int number, T fallback)
{
    if (values.empty()) {
        return fallback;
    }
    return values[std::min(static_cast<std::size_t>(number - 1), values.size() - 1)];
}

HANDLE WINAPI DoubleCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                                HANDLE templateFile)
{
    if (!IsPipePath(name)) {
        return ::CreateFileW(name, access, share, attributes, disposition, flags, templateFile);
    }
    ++clientPipe.opens;
    clientPipe.openAccess = access;
    clientPipe.openFlags = flags;
    clientPipe.openShare = share;
    const DWORD error = InTurn(clientPipe.openErrors, clientPipe.opens, DWORD{0});
    if (error != 0) {
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD wanted = MapGeneric(access);
    if ((wanted & ~ADMINISTRATOR_GRANT) != 0) {
        clientPipe.refused.emplace_back("CreateFileW");
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = &handleSlots[nextHandle++ % HANDLE_SLOTS];
    pipeHandles[handle] = PipeHandle{wanted, 0};
    ++clientPipe.handlesOpen;
    return handle;
}

BOOL WINAPI DoubleReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                           LPOVERLAPPED overlapped)
{
    if (pipeHandles.count(file) == 0) {
        return ::ReadFile(file, buffer, size, read, overlapped);
    }
    *read = 0;
    if (!HasRights(file, FILE_READ_DATA, "ReadFile")) {
        return FALSE;
    }
    ++clientPipe.reads;
    std::size_t& position = pipeHandles[file].position;
    if (position == clientPipe.failAt) {
        ::SetLastError(clientPipe.readError);
        return FALSE;
    }
    if (position >= clientPipe.message.size()) {
        ::SetLastError(clientPipe.endError);
        return FALSE;
    }
    std::size_t piece = std::min<std::size_t>(size, clientPipe.message.size() - position);
    piece = std::min(piece, InTurn(clientPipe.chunks, clientPipe.reads, piece));
    std::memcpy(buffer, clientPipe.message.data() + position, piece);
    position += piece;
    *read = static_cast<DWORD>(piece);
    return TRUE;
}

BOOL WINAPI DoubleWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped)
{
    if (file == OUTPUT_HANDLE || file == ERROR_HANDLE) {
        *written = 0;
        if (file == OUTPUT_HANDLE && clientPipe.outputFails) {
            ::SetLastError(ERROR_NO_DATA);
            return FALSE;
        }
        (file == OUTPUT_HANDLE ? clientPipe.out : clientPipe.err)
            .append(static_cast<const char*>(buffer), size);
        *written = size;
        return TRUE;
    }
    if (pipeHandles.count(file) == 0) {
        return ::WriteFile(file, buffer, size, written, overlapped);
    }
    *written = 0;
    HasRights(file, FILE_WRITE_DATA, "WriteFile");
    return FALSE;  // outbound: even a handle with the right could not write
}

BOOL WINAPI DoubleCloseHandle(HANDLE handle)
{
    if (pipeHandles.count(handle) == 0) {
        return ::CloseHandle(handle);
    }
    pipeHandles.erase(handle);
    ++clientPipe.closes;
    --clientPipe.handlesOpen;
    return TRUE;
}

BOOL WINAPI DoubleSetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD, LPDWORD)
{
    // A client handle of an outbound pipe needs FILE_WRITE_ATTRIBUTES too.
    if (!HasRights(pipe, FILE_READ_DATA | FILE_WRITE_ATTRIBUTES, "SetNamedPipeHandleState")) {
        return FALSE;
    }
    return mode != nullptr;
}

BOOL WINAPI DoubleWaitNamedPipeW(LPCWSTR name, DWORD timeout)
{
    EXPECT_TRUE(IsPipePath(name));
    EXPECT_NE(timeout, 0U) << "0 would mean the server's default wait";
    ++clientPipe.waits;
    const DWORD error = InTurn(clientPipe.waitErrors, clientPipe.waits, DWORD{0});
    if (error == 0) {
        clientPipe.now += 1;
        return TRUE;
    }
    clientPipe.now += error == ERROR_SEM_TIMEOUT ? timeout : std::min<DWORD>(timeout, 10);
    ::SetLastError(error);
    return FALSE;
}

DWORD WINAPI DoubleGetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                   PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                   PSECURITY_DESCRIPTOR* descriptor)
{
    EXPECT_EQ(type, SE_KERNEL_OBJECT);
    EXPECT_EQ(what, static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION));
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(dacl, nullptr);
    EXPECT_EQ(sacl, nullptr);
    if (!HasRights(handle, READ_CONTROL, "GetSecurityInfo")) {
        return ERROR_ACCESS_DENIED;
    }
    const wchar_t* sid = nullptr;
    switch (clientPipe.owner) {
    case PipeOwner::LocalSystem:
        sid = L"S-1-5-18";
        break;
    case PipeOwner::Administrators:
        sid = L"S-1-5-32-544";
        break;
    case PipeOwner::OtherUser:
    case PipeOwner::UnnamedUser:
        sid = L"S-1-5-21-1111-2222-3333-1001";
        break;
    case PipeOwner::None:
        *owner = nullptr;
        *descriptor = ::LocalAlloc(LMEM_FIXED, 20);
        return ERROR_SUCCESS;
    case PipeOwner::QueryFails:
        return ERROR_NOT_SUPPORTED;
    }
    PSID made = nullptr;
    EXPECT_TRUE(::ConvertStringSidToSidW(sid, &made));
    // The SID's own block stands in for the descriptor the caller frees.
    *owner = made;
    *descriptor = made;
    return ERROR_SUCCESS;
}

BOOL WINAPI DoubleLookupAccountSidW(LPCWSTR system, PSID, LPWSTR name, LPDWORD nameUnits,
                                    LPWSTR domain, LPDWORD domainUnits, PSID_NAME_USE use)
{
    clientPipe.lookupSystem = system == nullptr ? L"(this machine)" : system;
    if (clientPipe.owner != PipeOwner::OtherUser) {
        ::SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    std::wcscpy(name, L"mallory");
    *nameUnits = 7;
    std::wcscpy(domain, L"MALLORY-PC");
    *domainUnits = 10;
    *use = SidTypeUser;
    return TRUE;
}

ULONGLONG WINAPI DoubleGetTickCount64()
{
    return clientPipe.now;
}

void WINAPI DoubleSleep(DWORD ms)
{
    clientPipe.now += ms;
}

HANDLE WINAPI DoubleGetStdHandle(DWORD which)
{
    return which == STD_OUTPUT_HANDLE ? OUTPUT_HANDLE : ERROR_HANDLE;
}

BOOL WINAPI DoubleGetConsoleMode(HANDLE handle, LPDWORD mode)
{
    if (handle == OUTPUT_HANDLE || handle == ERROR_HANDLE) {
        *mode = 0;
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;  // a file or a pipe, not a console
    }
    return ::GetConsoleMode(handle, mode);
}

}  // namespace

std::vector<unsigned char> SampleReport()
{
    DriveReport report = {};
    report.driveMask = 1U << 2;
    report.drives[2].driveType = 3;
    std::wcscpy(report.drives[2].fileSystemName, L"NTFS");
    report.drives[2].totalBytes = 1ULL << 30;
    report.drives[2].totalFreeBytes = 1ULL << 29;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&report);
    return std::vector<unsigned char>(bytes, bytes + sizeof report);
}

void UsePipeDouble()
{
    RestoreClientCalls();
    pipeHandles.clear();
    clientPipe = ClientPipeScript{};
    clientPipe.owner = PipeOwner::LocalSystem;
    clientPipe.message = SampleReport();
    clientPipe.endError = ERROR_BROKEN_PIPE;
    clientPipe.failAt = SIZE_MAX;
    clientPipe.now = 1000000;

    clientFileCalls.CreateFileW = DoubleCreateFileW;
    clientFileCalls.ReadFile = DoubleReadFile;
    clientFileCalls.WriteFile = DoubleWriteFile;
    clientFileCalls.CloseHandle = DoubleCloseHandle;
    clientFileCalls.SetNamedPipeHandleState = DoubleSetNamedPipeHandleState;
    clientFileCalls.WaitNamedPipeW = DoubleWaitNamedPipeW;
    clientFileCalls.GetStdHandle = DoubleGetStdHandle;
    clientFileCalls.GetConsoleMode = DoubleGetConsoleMode;
    clientSecurityCalls.GetSecurityInfo = DoubleGetSecurityInfo;
    clientSecurityCalls.LookupAccountSidW = DoubleLookupAccountSidW;
    clientProcessCalls.GetTickCount64 = DoubleGetTickCount64;
    clientProcessCalls.Sleep = DoubleSleep;
}
