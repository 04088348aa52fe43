// Scripted service manager status calls and event log, recording what the
// runtime hands to them.
#pragma once

#include <string>
#include <vector>

#include "Svc/platform/Platform.h"

struct LoggedEvent {
    WORD type;
    WORD category;
    DWORD id;
    PSID userSid;
    DWORD rawSize;
    std::vector<std::wstring> strings;
};

struct RuntimeScript {
    std::vector<SERVICE_STATUS> reports;
    int failingReport;  // 1-based number of the SetServiceStatus call that fails; 0 for none
    DWORD failingError;
    bool registrationFails;
    bool sourceFails;
    bool sourceChangesLastError;  // a successful RegisterEventSourceW may change it
    // A control the dispatcher delivers while the registration is made; with
    // handleKnown the handle is already published, as once the call returned.
    DWORD controlDuringRegistration;
    bool handleKnown;
    LPHANDLER_FUNCTION handler;
    std::vector<LoggedEvent> events;
    int sourcesOpened;
    int sourcesClosed;
};

extern RuntimeScript runtimeScript;

// Starts a fresh script and points the status and event-log calls at it.
void ScriptRuntime();

// The status handle that the scripted registration hands out.
SERVICE_STATUS_HANDLE ScriptedStatusHandle();
