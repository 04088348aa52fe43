#include "Svc/report/PipeServer.h"

#include "Shared/DriveReport.h"
#include "Svc/StatusReporting.h"
#include "Svc/platform/Pipes.h"
#include "Svc/platform/Process.h"
#include "Svc/report/DriveSurvey.h"
#include "Svc/report/PipeSecurity.h"

HANDLE stopEvent = nullptr;

namespace {

// Outbound and overlapped; refusing to join an instance that another process
// created first, so the service never serves through a pipe it does not own.
constexpr DWORD PIPE_OPEN_MODE =
    PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
constexpr DWORD PIPE_MODE = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
constexpr DWORD PIPE_INSTANCES = 1;
constexpr DWORD PIPE_BUFFER_SIZE = 65536;
constexpr DWORD PIPE_DEFAULT_TIMEOUT = 10000;

// RequestStop runs on a control thread while this routine creates and closes
// the stop event; the lock keeps it from signalling a closed handle.
SRWLOCK stopLock = SRWLOCK_INIT;

// Everything one request owns, in the serving routine's frame.
struct PipeSession {
    HANDLE ioEvent;
    HANDLE pipe;
    HANDLE waitHandles[2];  // stop first: when both are signalled, the stop wins
    OVERLAPPED overlapped;
    bool ioPending;  // a connect or write may still use overlapped and report
    DriveReport report;
};

void PublishStopEvent(HANDLE event)
{
    AcquireSRWLockExclusive(&stopLock);
    stopEvent = event;
    ReleaseSRWLockExclusive(&stopLock);
}

void CloseStopEvent()
{
    AcquireSRWLockExclusive(&stopLock);
    if (stopEvent != nullptr) {
        pipeCalls.CloseHandle(stopEvent);
        stopEvent = nullptr;
    }
    ReleaseSRWLockExclusive(&stopLock);
}

// Starts waiting for a client; false when the pipe can serve nobody.
bool StartConnect(PipeSession& session)
{
    if (pipeCalls.ConnectNamedPipe(session.pipe, &session.overlapped)) {
        pipeCalls.SetEvent(session.ioEvent);
        return true;
    }
    const DWORD error = processCalls.GetLastError();
    if (error == ERROR_IO_PENDING) {
        session.ioPending = true;
        return true;
    }
    if (error == ERROR_PIPE_CONNECTED) {
        // The client came before the call; the platform signals nothing then.
        pipeCalls.SetEvent(session.ioEvent);
        return true;
    }
    // For example ERROR_NO_DATA: a client came and went, and the instance is dead.
    ReportServeFailure(L"ConnectNamedPipe");
    return false;
}

// True when the I/O event ended the wait; a stop request is no failure.
bool WaitForIoEvent(PipeSession& session)
{
    const DWORD woken = pipeCalls.WaitForMultipleObjects(2, session.waitHandles, FALSE, INFINITE);
    if (woken == WAIT_FAILED) {
        ReportServeFailure(L"WaitForMultipleObjects");
    }
    return woken == WAIT_OBJECT_0 + 1;
}

// Surveys the drives and writes the report as one message.
void SendReport(PipeSession& session)
{
    SurveyDrives(session.report);

    pipeCalls.ResetEvent(session.ioEvent);
    session.overlapped.Internal = 0;
    session.overlapped.InternalHigh = 0;
    session.overlapped.Offset = 0;
    session.overlapped.OffsetHigh = 0;

    DWORD bytes = 0;
    if (pipeCalls.WriteFile(session.pipe, &session.report, sizeof session.report, &bytes,
                            &session.overlapped)) {
        return;
    }
    if (processCalls.GetLastError() != ERROR_IO_PENDING) {
        ReportServeFailure(L"WriteFile");  // for example the client left before the reply
        return;
    }
    session.ioPending = true;
    if (WaitForIoEvent(session)) {
        session.ioPending = false;
    }
}

// The steps up to the reply; returns early at the first failure.
void RunSession(PipeSession& session)
{
    if (!ReportServiceState(SERVICE_START_PENDING, NO_ERROR, START_WAIT_HINT_MS)) {
        return;
    }
    HANDLE event = pipeCalls.CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        ReportServeFailure(L"CreateEvent");
        return;
    }
    PublishStopEvent(event);
    session.waitHandles[0] = event;

    session.ioEvent = pipeCalls.CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (session.ioEvent == nullptr) {
        ReportServeFailure(L"CreateEvent");
        return;
    }
    session.waitHandles[1] = session.ioEvent;
    session.overlapped.hEvent = session.ioEvent;
    if (!ReportServiceState(SERVICE_START_PENDING, NO_ERROR, START_WAIT_HINT_MS)) {
        return;
    }

    PipeSecurity security;
    if (!BuildPipeSecurity(security)) {
        ReportServeFailure(L"Building the pipe's security descriptor");
        return;
    }
    session.pipe = pipeCalls.CreateNamedPipeW(REPORT_PIPE_NAME, PIPE_OPEN_MODE, PIPE_MODE,
                                              PIPE_INSTANCES, PIPE_BUFFER_SIZE, PIPE_BUFFER_SIZE,
                                              PIPE_DEFAULT_TIMEOUT, &security.attributes);
    if (session.pipe == INVALID_HANDLE_VALUE) {
        // For example another process holds the name (5), or a prompt that
        // is not elevated may not name Administrators as the owner (1307).
        ReportServeFailure(L"CreateNamedPipe");
        return;
    }
    if (!ReportServiceState(SERVICE_START_PENDING, NO_ERROR, START_WAIT_HINT_MS)) {
        return;
    }

    if (!StartConnect(session)) {
        return;
    }
    // From here on the manager may send a stop request.
    if (!ReportServiceState(SERVICE_RUNNING, NO_ERROR, 0)) {
        return;
    }

    if (!WaitForIoEvent(session)) {
        return;  // a stop request or a failed wait: nothing is sent
    }
    DWORD bytes = 0;
    const BOOL connected =
        pipeCalls.GetOverlappedResult(session.pipe, &session.overlapped, &bytes, TRUE);
    session.ioPending = false;
    if (!connected) {
        ReportServeFailure(L"GetOverlappedResult");
        return;
    }

    SendReport(session);
}

// Releases what RunSession acquired; safe to run on any partial state.
void CleanUp(PipeSession& session)
{
    CloseStopEvent();
    if (session.ioPending) {
        // The platform may still write to overlapped and read the report:
        // cancel and wait for the completion before the frame goes away.
        pipeCalls.CancelIoEx(session.pipe, &session.overlapped);
        DWORD bytes = 0;
        pipeCalls.GetOverlappedResult(session.pipe, &session.overlapped, &bytes, TRUE);
        session.ioPending = false;
    }
    // Closed without flushing or disconnecting: the client still reads the
    // message that is in the pipe.
    if (session.pipe != INVALID_HANDLE_VALUE) {
        pipeCalls.CloseHandle(session.pipe);
        session.pipe = INVALID_HANDLE_VALUE;
    }
    if (session.ioEvent != nullptr) {
        pipeCalls.CloseHandle(session.ioEvent);
        session.ioEvent = nullptr;
    }
}

}  // namespace

void ServeDriveReport()
{
    PipeSession session = {};
    session.pipe = INVALID_HANDLE_VALUE;
    RunSession(session);
    CleanUp(session);
}

void RequestStop()
{
    AcquireSRWLockExclusive(&stopLock);
    if (stopEvent != nullptr) {
        pipeCalls.SetEvent(stopEvent);
    }
    ReleaseSRWLockExclusive(&stopLock);
}
