/*
 * Stands in for the service manager's status calls and the event log: the fakes store what they
 * are handed in the global runtimeScript and answer as its fields ask. ScriptRuntime has to run
 * first, since it clears the script and points the call tables at the fakes; a test then sets
 * fields and runs the service code. A fake that is told to fail sets the last error before it
 * returns, so the caller can read the scripted code.
 */
#include "ScriptedRuntime.h"

#include <gtest/gtest.h>

#include "Svc/StatusReporting.h"

RuntimeScript runtimeScript;

namespace {

// Addresses that stand in for handles; never dereferenced.
int statusHandleTag;
int sourceHandleTag;

DWORD WINAPI DeliverControl(LPVOID)
{
    runtimeScript.handler(runtimeScript.controlDuringRegistration);
    return 0;
}

SERVICE_STATUS_HANDLE WINAPI FakeRegisterServiceCtrlHandlerW(LPCWSTR name,
                                                             LPHANDLER_FUNCTION handler)
{
    EXPECT_STREQ(name, L"KORVEXSVC");
    // Stored before the scripted control is sent, because DeliverControl calls the handler through
    // this field.
    runtimeScript.handler = handler;
    if (runtimeScript.registrationFails) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (runtimeScript.controlDuringRegistration != 0) {
        // Published before the thread starts, so the handler finds the handle; otherwise it runs
        // while the handle is still unset.
        if (runtimeScript.handleKnown) {
            PublishStatusHandle(ScriptedStatusHandle());
        }
        // On the dispatcher's thread, as the platform delivers it.
        HANDLE thread = ::CreateThread(nullptr, 0, DeliverControl, nullptr, 0, nullptr);
        EXPECT_NE(thread, nullptr);
        ::WaitForSingleObject(thread, 5000);
        ::CloseHandle(thread);
    }
    return ScriptedStatusHandle();
}

BOOL WINAPI FakeSetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    EXPECT_EQ(handle, ScriptedStatusHandle());
    runtimeScript.reports.push_back(*status);
    // The report is stored first, so a failing call is recorded too and the size is its 1-based
    // number. The size is at least 1 here, so 0 fails nothing.
    if (static_cast<int>(runtimeScript.reports.size()) == runtimeScript.failingReport) {
        ::SetLastError(runtimeScript.failingError);
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI FakeRegisterEventSourceW(LPCWSTR server, LPCWSTR source)
{
    EXPECT_EQ(server, nullptr);
    EXPECT_STREQ(source, L"KORVEXSVC");
    if (runtimeScript.sourceFails) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ++runtimeScript.sourcesOpened;
    if (runtimeScript.sourceChangesLastError) {
        ::SetLastError(ERROR_SUCCESS);
    }
    return &sourceHandleTag;
}

BOOL WINAPI FakeReportEventW(HANDLE source, WORD type, WORD category, DWORD id, PSID userSid,
                             WORD count, DWORD rawSize, LPCWSTR* strings, LPVOID raw)
{
    EXPECT_EQ(source, &sourceHandleTag);
    EXPECT_EQ(raw, nullptr);
    LoggedEvent event{type, category, id, userSid, rawSize, {}};
    for (WORD i = 0; i < count; ++i) {
        event.strings.emplace_back(strings[i]);
    }
    runtimeScript.events.push_back(event);
    return TRUE;
}

BOOL WINAPI FakeDeregisterEventSource(HANDLE source)
{
    EXPECT_EQ(source, &sourceHandleTag);
    ++runtimeScript.sourcesClosed;
    return TRUE;
}

}  // namespace

SERVICE_STATUS_HANDLE ScriptedStatusHandle()
{
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(&statusHandleTag);
}

void ScriptRuntime()
{
    runtimeScript = RuntimeScript{};
    // Set after the reset has zeroed it, so a scripted failure carries error 5 unless a test picks
    // another.
    runtimeScript.failingError = ERROR_ACCESS_DENIED;
    serviceManagerCalls.RegisterServiceCtrlHandlerW = FakeRegisterServiceCtrlHandlerW;
    serviceManagerCalls.SetServiceStatus = FakeSetServiceStatus;
    eventLogCalls.RegisterEventSourceW = FakeRegisterEventSourceW;
    eventLogCalls.ReportEventW = FakeReportEventW;
    eventLogCalls.DeregisterEventSource = FakeDeregisterEventSource;
}
