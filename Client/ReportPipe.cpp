#include "Client/ReportPipe.h"

#include "Client/MachineNames.h"
#include "Client/NetworkErrors.h"
#include "Client/Owned.h"
#include "Client/platform/ClientPlatform.h"
#include "Shared/DriveReport.h"

namespace {

// Pause before opening again a pipe that vanished: the service may be
// starting over.
constexpr DWORD REOPEN_PAUSE_MS = 50;
// Room for one unit more than a report, so that a longer message shows.
constexpr std::size_t READ_CAPACITY = DRIVE_REPORT_SIZE + 1;
constexpr DWORD NAME_UNITS = 256;

PipeOutcome OutcomeOfOpenError(DWORD error)
{
    if (IsUnreachableError(error)) {
        return PipeOutcome::Unreachable;
    }
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return PipeOutcome::NotRunning;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:  // 65: the target's policy refuses this account
    case ERROR_LOGON_FAILURE:          // 1326: the target refused the account's logon
        return PipeOutcome::AccessDenied;
    case ERROR_PIPE_BUSY:
        return PipeOutcome::Busy;
    default:
        return PipeOutcome::OpenFailed;
    }
}

// "DOMAIN\name" as the server's machine knows the account, else the SID.
std::wstring OwnerName(PSID owner, const std::wstring& server)
{
    wchar_t name[NAME_UNITS];
    wchar_t domain[NAME_UNITS];
    DWORD nameUnits = NAME_UNITS;
    DWORD domainUnits = NAME_UNITS;
    SID_NAME_USE use = SidTypeUnknown;
    if (clientSecurityCalls.LookupAccountSidW(IsThisMachine(server) ? nullptr : server.c_str(),
                                              owner, name, &nameUnits, domain, &domainUnits,
                                              &use)) {
        return domainUnits == 0 ? std::wstring(name) : std::wstring(domain) + L"\\" + name;
    }
    LPWSTR text = nullptr;
    if (!clientSecurityCalls.ConvertSidToStringSidW(owner, &text)) {
        return L"an account that cannot be named";
    }
    std::wstring sid = text;
    clientSecurityCalls.LocalFree(text);
    return sid;
}

}  // namespace

std::wstring ReportPipePath(const std::wstring& server)
{
    if (IsThisMachine(server)) {
        return REPORT_PIPE_NAME;
    }
    return L"\\\\" + server + KORVEX_PIPE_PATH;
}

HANDLE OpenReportPipe(const std::wstring& path, DWORD waitMs, PipeRead& result)
{
    const ULONGLONG deadline = clientProcessCalls.GetTickCount64() + waitMs;
    // Once the pipe was seen, a missing pipe means it is between two clients.
    bool seen = false;
    for (;;) {
        HANDLE pipe = clientFileCalls.CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr,
                                                  OPEN_EXISTING, REPORT_PIPE_OPEN_FLAGS, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            return pipe;
        }
        const DWORD error = clientProcessCalls.GetLastError();
        const ULONGLONG now = clientProcessCalls.GetTickCount64();
        if (error == ERROR_PIPE_BUSY && now < deadline) {
            seen = true;
            // A wait that ends early without the pipe (it vanished: Windows says
            // ERROR_FILE_NOT_FOUND, Wine 676; or anything else) pauses before
            // the next open, so that nothing spins.
            if (!clientFileCalls.WaitNamedPipeW(path.c_str(), static_cast<DWORD>(deadline - now)) &&
                clientProcessCalls.GetLastError() != ERROR_SEM_TIMEOUT) {
                clientProcessCalls.Sleep(REOPEN_PAUSE_MS);
            }
            continue;
        }
        if (error == ERROR_FILE_NOT_FOUND && seen && now < deadline) {
            clientProcessCalls.Sleep(REOPEN_PAUSE_MS);
            continue;
        }
        result.outcome = OutcomeOfOpenError(error);
        result.error = error;
        return INVALID_HANDLE_VALUE;
    }
}

bool CheckPipeOwner(HANDLE pipe, const std::wstring& server, PipeRead& result)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error =
        clientSecurityCalls.GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                            &owner, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        result.outcome = PipeOutcome::OwnerUnknown;
        result.error = error;
        return false;
    }
    // On Windows every pipe has an owner: Administrators for one that
    // LocalSystem or an elevated administrator made, the maker's own account
    // otherwise. Wine reports a pipe made with a descriptor that names no
    // owner as owned by S-1-5-21-0-0-0-513 ("None"), which is refused like
    // any stranger; only a pipe made without any descriptor comes back with
    // no owner at all. Windows never answers so, and the service always
    // names its owner, so no owner is no sign of a stranger: it is let through.
    const bool trusted = owner == nullptr ||
                         clientSecurityCalls.IsWellKnownSid(owner, WinLocalSystemSid) ||
                         clientSecurityCalls.IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    if (!trusted) {
        result.outcome = PipeOutcome::NotTrusted;
        result.error = ERROR_SUCCESS;
        result.owner = OwnerName(owner, server);
    }
    if (descriptor != nullptr) {
        clientSecurityCalls.LocalFree(descriptor);
    }
    return trusted;
}

bool ReadPipeBytes(HANDLE pipe, ULONGLONG deadline, std::vector<unsigned char>& bytes,
                   PipeRead& result)
{
    // Byte mode, the mode a client handle starts in: switching to message
    // mode needs FILE_WRITE_ATTRIBUTES, which the pipe grants nobody who
    // reads. The server writes one message and closes, so its end
    // (ERROR_BROKEN_PIPE) marks the end of the message.
    bytes.assign(READ_CAPACITY, 0);
    result.size = 0;
    const OwnedKernelHandle event(clientProcessCalls.CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event.Get();
    if (!event.Valid()) {
        result.outcome = PipeOutcome::ReadFailed;
        result.error = clientProcessCalls.GetLastError();
        bytes.clear();
        return false;
    }
    std::size_t got = 0;
    DWORD error = ERROR_SUCCESS;
    while (got < READ_CAPACITY && error == ERROR_SUCCESS) {
        DWORD read = 0;
        if (!clientFileCalls.ReadFile(pipe, bytes.data() + got,
                                      static_cast<DWORD>(READ_CAPACITY - got), nullptr,
                                      &overlapped)) {
            error = clientProcessCalls.GetLastError();
        }
        if (error == ERROR_IO_PENDING) {
            error = ERROR_SUCCESS;
            const ULONGLONG now = clientProcessCalls.GetTickCount64();
            const DWORD remaining = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
            if (clientProcessCalls.WaitForSingleObject(overlapped.hEvent, remaining) !=
                WAIT_OBJECT_0) {
                // The read still owns overlapped and the buffer: cancel it and
                // wait for its completion before either goes away.
                clientFileCalls.CancelIoEx(pipe, &overlapped);
                error = ERROR_TIMEOUT;
            }
        }
        if (error == ERROR_SUCCESS || error == ERROR_TIMEOUT) {
            const bool waitForIt = error == ERROR_TIMEOUT;
            if (clientFileCalls.GetOverlappedResult(pipe, &overlapped, &read, waitForIt)) {
                error = ERROR_SUCCESS;  // it completed before the cancel took
            } else if (!waitForIt) {
                error = clientProcessCalls.GetLastError();
            }
        }
        got += read;
    }
    bytes.resize(got);
    result.size = got;
    result.error = ERROR_SUCCESS;
    if (got < READ_CAPACITY && error != ERROR_BROKEN_PIPE) {
        result.outcome = error == ERROR_TIMEOUT ? PipeOutcome::TimedOut : PipeOutcome::ReadFailed;
        result.error = error;
        return false;
    }
    result.outcome = got == DRIVE_REPORT_SIZE ? PipeOutcome::Read : PipeOutcome::WrongSize;
    return result.outcome == PipeOutcome::Read;
}

PipeRead ReadReportPipe(const std::wstring& server, DWORD waitMs, std::vector<unsigned char>& bytes,
                        void (*reading)(void*), void* context)
{
    PipeRead result = {PipeOutcome::Read, ERROR_SUCCESS, 0, std::wstring()};
    bytes.clear();
    const ULONGLONG deadline = clientProcessCalls.GetTickCount64() + waitMs;
    const OwnedFile pipe(OpenReportPipe(ReportPipePath(server), waitMs, result));
    if (pipe.Valid() && CheckPipeOwner(pipe.Get(), server, result)) {
        if (reading != nullptr) {
            reading(context);
        }
        ReadPipeBytes(pipe.Get(), deadline, bytes, result);
    }
    return result;
}
