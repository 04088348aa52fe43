/*
 * Fetches the service's one message from its named pipe, on this machine or on another.
 * ReportPipePath builds the path; ReadReportMessage lets OpenReportPipe retry a busy pipe for up
 * to five seconds, reads once and sorts the result into a ReadOutcome. The content of the bytes is
 * not examined here.
 */
#include "Client/PipeRead.h"

#include "Svc/platform/WinApi.h"
#include "Svc/report/DriveReport.h"

namespace {

// How long to wait for a busy pipe: the service serves one client per run.
constexpr DWORD BUSY_WAIT_MS = 5000;

// Sorts failures to open only; TooLong comes from the read itself. ERROR_SEM_TIMEOUT is what
// WaitNamedPipeW reports when its wait runs out, hence busy.
ReadOutcome OutcomeOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ReadOutcome::NotRunning;
    case ERROR_ACCESS_DENIED:
        return ReadOutcome::AccessDenied;
    case ERROR_PIPE_BUSY:
    case ERROR_SEM_TIMEOUT:
        return ReadOutcome::Busy;
    default:
        return ReadOutcome::Failed;
    }
}

HANDLE OpenReportPipe(const std::wstring& path, DWORD& error)
{
    const ULONGLONG deadline = ::GetTickCount64() + BUSY_WAIT_MS;
    for (;;) {
        HANDLE pipe = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            return pipe;
        }
        error = ::GetLastError();
        const ULONGLONG now = ::GetTickCount64();
        if (error != ERROR_PIPE_BUSY || now >= deadline) {
            return INVALID_HANDLE_VALUE;
        }
        // now is below deadline here, so the wait is 1 to 5000 ms; a zero would ask for the pipe's
        // default wait instead. A successful wait reserves nothing: another client may connect
        // first, so the loop opens again and may find the pipe busy once more.
        if (!::WaitNamedPipeW(path.c_str(), static_cast<DWORD>(deadline - now))) {
            error = ::GetLastError();
            if (error != ERROR_PIPE_BUSY && error != ERROR_SEM_TIMEOUT) {
                return INVALID_HANDLE_VALUE;
            }
        }
    }
}

}  // namespace

std::wstring ReportPipePath(const std::string& server)
{
    if (server.empty()) {
        return REPORT_PIPE_NAME;
    }
    return L"\\\\" + std::wstring(server.begin(), server.end()) + L"\\pipe\\korvexsvc";
}

ReadOutcome ReadReportMessage(const std::wstring& path, std::vector<unsigned char>& bytes,
                              unsigned long& error)
{
    DWORD lastError = ERROR_SUCCESS;
    HANDLE pipe = OpenReportPipe(path, lastError);
    if (pipe == INVALID_HANDLE_VALUE) {
        error = lastError;
        return OutcomeOf(lastError);
    }

    ReadOutcome outcome = ReadOutcome::Read;
    DWORD mode = PIPE_READMODE_MESSAGE;
    // One unit more than a report: a longer message shows as ERROR_MORE_DATA.
    bytes.assign(DRIVE_REPORT_SIZE + 1, 0);
    DWORD read = 0;
    if (!::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        outcome = ReadOutcome::Failed;
    } else if (!::ReadFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        outcome = ::GetLastError() == ERROR_MORE_DATA ? ReadOutcome::TooLong : ReadOutcome::Failed;
    }
    error = outcome == ReadOutcome::Read ? ERROR_SUCCESS : ::GetLastError();
    // Cuts the buffer to what arrived: a message that is too long leaves DRIVE_REPORT_SIZE + 1
    // bytes, a failure before the read leaves none.
    bytes.resize(read);
    ::CloseHandle(pipe);
    return outcome;
}
