/*
 * Scripts the pipe server's calls while keeping real event handles underneath, so waits and closes
 * behave as Windows defines them. ScriptPipe resets the shared pipeScript and installs the fakes;
 * a test changes the script, runs the server and reads back the call log, arguments, written bytes
 * and handle counts. The wait fake drives the scenario: at chosen wait numbers it signals a
 * client's arrival or requests a stop, on the calling thread, before it waits for real. The events
 * are told apart by creation order: stop first, then I/O.
 */
#include "ScriptedPipe.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>

#include "Svc/ServiceEntry.h"
#include "Svc/report/PipeServer.h"

PipeScript pipeScript;

namespace {

// Long enough for any scripted wait to complete, short enough that a fault
// shows as a failed test instead of a hang.
constexpr DWORD WAIT_GUARD_MS = 5000;

void Log(const std::string& call)
{
    pipeScript.calls.push_back(call);
}

// Gives handles stable names for the call log, since their values differ from run to run. Events
// after the second are "other".
std::string HandleName(HANDLE handle)
{
    if (handle == pipeScript.pipe) {
        return "pipe";
    }
    if (handle == pipeScript.events[0]) {
        return "stop";
    }
    if (handle == pipeScript.events[1]) {
        return "io";
    }
    return "other";
}

// Records the pipe's owner and access entries as text for the tests to compare. A failed ASSERT
// returns from this function alone, so the calling fake carries on with what was read so far.
void ReadDacl(LPSECURITY_ATTRIBUTES attributes)
{
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_FALSE(attributes->bInheritHandle);
    BOOL present = FALSE;
    // Without a DACL the call writes neither acl nor defaulted, so these starting values stay and
    // the null check below fails.
    BOOL defaulted = TRUE;
    PACL acl = nullptr;
    ASSERT_TRUE(
        ::GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &acl, &defaulted));
    pipeScript.daclPresent = present != FALSE;
    PSID owner = nullptr;
    BOOL ownerDefaulted = TRUE;
    ASSERT_TRUE(
        ::GetSecurityDescriptorOwner(attributes->lpSecurityDescriptor, &owner, &ownerDefaulted));
    pipeScript.ownedByAdministrators =
        owner != nullptr && !ownerDefaulted && ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    pipeScript.daclDefaulted = defaulted != FALSE;
    ASSERT_NE(acl, nullptr);
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(acl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // Allocated by the conversion and released with LocalFree on each pass.
        LPWSTR sidText = nullptr;
        ::ConvertSidToStringSidW(&allowed->SidStart, &sidText);
        char line[128];
        // An allow entry for S-1-5-32-544 with mask 0x1 becomes "allow S-1-5-32-544 0x1".
        std::snprintf(line, sizeof line, "%s %ls 0x%lx",
                      allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "other",
                      sidText, static_cast<unsigned long>(allowed->Mask));
        ::LocalFree(sidText);
        pipeScript.dacl.emplace_back(line);
    }
}

HANDLE WINAPI FakeCreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initial,
                               LPCWSTR name)
{
    Log("CreateEventW");
    EXPECT_EQ(attributes, nullptr);
    EXPECT_TRUE(manualReset);
    EXPECT_FALSE(initial);
    EXPECT_EQ(name, nullptr);
    // Numbers the creation from the handles opened so far. The pipe counts as well, so the stop
    // and I/O events must both be created before it to get numbers 1 and 2.
    const int number = pipeScript.handlesOpened + 1;
    if (number == pipeScript.failingEventCreation) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE event = ::CreateEventW(attributes, manualReset, initial, name);
    if (number <= 2) {
        pipeScript.events[number - 1] = event;
    }
    ++pipeScript.handlesOpened;
    return event;
}

HANDLE WINAPI FakeCreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD instances,
                                   DWORD outSize, DWORD inSize, DWORD timeout,
                                   LPSECURITY_ATTRIBUTES attributes)
{
    Log("CreateNamedPipeW");
    pipeScript.name = name;
    pipeScript.openMode = openMode;
    pipeScript.pipeMode = pipeMode;
    pipeScript.instances = instances;
    pipeScript.outBufferSize = outSize;
    pipeScript.inBufferSize = inSize;
    pipeScript.defaultTimeout = timeout;
    ReadDacl(attributes);
    if (pipeScript.createError != 0) {
        ::SetLastError(pipeScript.createError);
        return INVALID_HANDLE_VALUE;
    }
    // An unsignaled event plays the pipe: a real handle that CloseHandle accepts and that differs
    // from the other two.
    pipeScript.pipe = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ++pipeScript.handlesOpened;
    return pipeScript.pipe;
}

BOOL WINAPI FakeConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped)
{
    Log("ConnectNamedPipe");
    EXPECT_EQ(pipe, pipeScript.pipe);
    // Kept so that GetOverlappedResult can check that it is asked about this same operation.
    pipeScript.connectOverlapped = overlapped;
    EXPECT_EQ(overlapped->hEvent, pipeScript.events[1]);
    // A new operation must start from a cleared structure; leftovers of an earlier one would show
    // here.
    EXPECT_EQ(overlapped->Internal, 0U);
    EXPECT_EQ(overlapped->Offset, 0U);
    if (!pipeScript.connectResult) {
        ::SetLastError(pipeScript.connectError);
    }
    return pipeScript.connectResult;
}

BOOL WINAPI FakeSetEvent(HANDLE event)
{
    Log("SetEvent " + HandleName(event));
    return ::SetEvent(event);
}

BOOL WINAPI FakeResetEvent(HANDLE event)
{
    Log("ResetEvent " + HandleName(event));
    return ::ResetEvent(event);
}

DWORD WINAPI FakeWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                        DWORD timeout)
{
    const int number = ++pipeScript.waits;
    Log("WaitForMultipleObjects");
    EXPECT_EQ(count, 2U);
    EXPECT_EQ(handles[0], pipeScript.events[0]);
    EXPECT_EQ(handles[1], pipeScript.events[1]);
    EXPECT_FALSE(waitAll);
    EXPECT_EQ(timeout, INFINITE);
    // Signaling the I/O event imitates the pending operation completing. If a stop falls on the
    // same wait, both events are set and the real wait reports the lower index, the stop event.
    if (number == pipeScript.clientAtWait) {
        ::SetEvent(handles[1]);
    }
    if (number == pipeScript.stopAtWait) {
        // Sent ahead of the stop, so a test can show that an interrogation alone doesn't disturb
        // the server.
        if (pipeScript.interrogateAtStop) {
            HandleServiceControl(SERVICE_CONTROL_INTERROGATE);
        }
        if (pipeScript.stopThroughHandler) {
            HandleServiceControl(SERVICE_CONTROL_STOP);
        } else {
            RequestStop();
        }
    }
    // Waits on the real events, but with the guard in place of INFINITE. A script that signals
    // nothing yields WAIT_TIMEOUT, which is recorded like any other result.
    const DWORD result = ::WaitForMultipleObjects(count, handles, waitAll, WAIT_GUARD_MS);
    pipeScript.waitResults.push_back(result);
    return result;
}

BOOL WINAPI FakeGetOverlappedResult(HANDLE pipe, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait)
{
    // The log keeps the blocking form apart from the polling one, so tests can tell which was
    // used.
    Log(wait ? "GetOverlappedResult wait" : "GetOverlappedResult");
    EXPECT_EQ(pipe, pipeScript.pipe);
    EXPECT_NE(bytes, nullptr);
    EXPECT_EQ(overlapped, pipeScript.connectOverlapped);
    return pipeScript.overlappedResult;
}

BOOL WINAPI FakeWriteFile(HANDLE pipe, LPCVOID buffer, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped)
{
    Log("WriteFile");
    EXPECT_EQ(pipe, pipeScript.pipe);
    EXPECT_NE(written, nullptr);
    EXPECT_EQ(overlapped->hEvent, pipeScript.events[1]);
    EXPECT_EQ(overlapped->Internal, 0U);
    EXPECT_EQ(overlapped->InternalHigh, 0U);
    EXPECT_EQ(overlapped->Offset, 0U);
    EXPECT_EQ(overlapped->OffsetHigh, 0U);
    // A zero timeout only polls. The event is manual-reset, so one left signaled by the connection
    // would make the write look complete at once.
    EXPECT_EQ(::WaitForSingleObject(overlapped->hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the I/O event is reset before the write";
    pipeScript.writeOverlapped = overlapped;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // Copied, because the buffer belongs to the caller and may be gone when the test looks.
    pipeScript.written.assign(bytes, bytes + size);
    // Signaled before returning, so the server's next wait finds the write already complete.
    if (pipeScript.writeCompletesLater) {
        ::SetEvent(overlapped->hEvent);
    }
    if (!pipeScript.writeResult) {
        ::SetLastError(pipeScript.writeError);
    }
    return pipeScript.writeResult;
}

BOOL WINAPI FakeCancelIoEx(HANDLE pipe, LPOVERLAPPED overlapped)
{
    Log("CancelIoEx");
    EXPECT_EQ(pipe, pipeScript.pipe);
    // Recorded without a check, so the test can compare it with the connect or the write structure
    // and see which operation was cancelled.
    pipeScript.cancelOverlapped = overlapped;
    return TRUE;
}

BOOL WINAPI FakeCloseHandle(HANDLE handle)
{
    // The name is looked up before the close, while the handle is still valid.
    Log("CloseHandle " + HandleName(handle));
    ++pipeScript.handlesClosed;
    return ::CloseHandle(handle);
}

}  // namespace

// Installs the default scenario: the connection is pending, a client arrives at the first wait,
// and the write succeeds immediately. No stop is scripted, as stopAtWait stays 0 and waits count
// from 1.
void ScriptPipe()
{
    pipeScript = PipeScript{};
    pipeScript.connectResult = FALSE;
    pipeScript.connectError = ERROR_IO_PENDING;
    pipeScript.clientAtWait = 1;
    pipeScript.overlappedResult = TRUE;
    pipeScript.writeResult = TRUE;
    pipeScript.writeError = ERROR_SUCCESS;
    pipeScript.pipe = INVALID_HANDLE_VALUE;

    pipeCalls.CreateEventW = FakeCreateEventW;
    pipeCalls.SetEvent = FakeSetEvent;
    pipeCalls.ResetEvent = FakeResetEvent;
    pipeCalls.WaitForMultipleObjects = FakeWaitForMultipleObjects;
    pipeCalls.CreateNamedPipeW = FakeCreateNamedPipeW;
    pipeCalls.ConnectNamedPipe = FakeConnectNamedPipe;
    pipeCalls.GetOverlappedResult = FakeGetOverlappedResult;
    pipeCalls.WriteFile = FakeWriteFile;
    pipeCalls.CancelIoEx = FakeCancelIoEx;
    pipeCalls.CloseHandle = FakeCloseHandle;
}

// The log from the first occurrence of the given call, that call included. A call that was never
// made gives an empty list.
std::vector<std::string> CallsAfter(const std::string& first)
{
    auto from = std::find(pipeScript.calls.begin(), pipeScript.calls.end(), first);
    return std::vector<std::string>(from, pipeScript.calls.end());
}
