// Errors, time, events, threads and process identity (kernel32) as the
// client reaches them, through a patchable table.
#pragma once

#include "Svc/platform/WinApi.h"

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
};

extern ClientProcessCalls clientProcessCalls;
