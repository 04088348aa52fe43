// The -debug command: the serving routine as a plain console program that
// Ctrl+C or Ctrl+Break stops.
#pragma once

#include "Shared/WinApi.h"

void RunConsoleDebug();

// Console control handler: Ctrl+C and Ctrl+Break request the stop; closing,
// logoff and shutdown are left to the platform's default handling.
BOOL WINAPI HandleConsoleControl(DWORD type);
