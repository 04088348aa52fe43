// Console and process services (kernel32), reached through a patchable table.
#pragma once

#include "Shared/WinApi.h"

// The member order is that of PROCESS_DEFAULTS, so a new entry goes in the same place in both.
// PipeCalls has its own WriteFile; replacing this one leaves that one as it was.
struct ProcessCalls {
    decltype(&::GetLastError) GetLastError;
    decltype(&::SetLastError) SetLastError;
    decltype(&::SetConsoleCtrlHandler) SetConsoleCtrlHandler;
    decltype(&::GetModuleFileNameW) GetModuleFileNameW;
    decltype(&::FormatMessageW) FormatMessageW;
    decltype(&::LocalFree) LocalFree;
    decltype(&::Sleep) Sleep;
    decltype(&::GetStdHandle) GetStdHandle;
    decltype(&::GetConsoleMode) GetConsoleMode;
    decltype(&::WriteConsoleW) WriteConsoleW;
    decltype(&::WriteFile) WriteFile;
};

extern ProcessCalls processCalls;
