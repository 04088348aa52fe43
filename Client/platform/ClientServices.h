// A machine's service control manager (advapi32) as the client reaches it,
// to start the one-shot service before reading; a patchable table.
#pragma once

#include "Shared/WinApi.h"

struct ClientServiceCalls {
    decltype(&::OpenSCManagerW) OpenSCManagerW;
    decltype(&::OpenServiceW) OpenServiceW;
    decltype(&::StartServiceW) StartServiceW;
    decltype(&::QueryServiceStatus) QueryServiceStatus;
    decltype(&::CloseServiceHandle) CloseServiceHandle;
};

extern ClientServiceCalls clientServiceCalls;
