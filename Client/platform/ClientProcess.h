// Errors, time, events, threads and process identity (kernel32) as the
// client reaches them, through a patchable table.
#pragma once

#include "Shared/WinApi.h"
// After the Windows headers, which it relies on.
#include <bcrypt.h>

struct ClientProcessCalls {
    decltype(&::GetLastError) GetLastError;
    decltype(&::SetLastError) SetLastError;
    decltype(&::GetTickCount64) GetTickCount64;
    decltype(&::Sleep) Sleep;
    decltype(&::FormatMessageW) FormatMessageW;
    decltype(&::LocalFree) LocalFree;
    decltype(&::GetCurrentProcessId) GetCurrentProcessId;
    decltype(&::QueryPerformanceCounter) QueryPerformanceCounter;
    decltype(&::QueryPerformanceFrequency) QueryPerformanceFrequency;
    decltype(&::CreateEventW) CreateEventW;
    decltype(&::WaitForSingleObject) WaitForSingleObject;
    decltype(&::CreateThread) CreateThread;
    decltype(&::WaitForMultipleObjects) WaitForMultipleObjects;
    decltype(&::SetEvent) SetEvent;
    // Needs THREAD_TERMINATE on the thread: CreateThread's handle has it.
    decltype(&::CancelSynchronousIo) CancelSynchronousIo;
    decltype(&::BCryptGenRandom) BCryptGenRandom;  // bcrypt
};

extern ClientProcessCalls clientProcessCalls;
