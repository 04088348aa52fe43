// The service's main routine and control handler, as the dispatcher runs them.
#pragma once

#include "Shared/WinApi.h"

// Runs on the thread the dispatcher starts: registers the control handler,
// serves one report and reports SERVICE_STOPPED. Arguments are ignored.
void WINAPI ServiceEntry(DWORD argc, LPWSTR* argv);

// Runs on the dispatcher's thread: a stop request reports SERVICE_STOP_PENDING
// and stops the serving routine; any other control re-reports the state.
void WINAPI HandleServiceControl(DWORD control);
