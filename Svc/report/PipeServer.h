// The one-shot report pipe server: waits for one client or a stop request,
// sends that client one DriveReport as a single message, and returns.
#pragma once

#include "Shared/WinApi.h"

// Manual-reset event that RequestStop signals; null before ServeDriveReport
// creates it and after it has cleaned up.
extern HANDLE stopEvent;

// Serves one report; returns when it was sent, a stop was requested, or a
// step failed. Failing steps report nothing: the routine only cleans up.
void ServeDriveReport();

// Makes ServeDriveReport give up waiting. Safe from any thread at any time;
// before the stop event exists, or after clean-up, it does nothing.
void RequestStop();
