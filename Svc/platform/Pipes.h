// Named pipes, events, waits and overlapped I/O (kernel32), reached through a
// patchable table.
#pragma once

#include "Shared/WinApi.h"

struct PipeCalls {
    decltype(&::CreateEventW) CreateEventW;
    decltype(&::SetEvent) SetEvent;
    decltype(&::ResetEvent) ResetEvent;
    decltype(&::WaitForMultipleObjects) WaitForMultipleObjects;
    decltype(&::CreateNamedPipeW) CreateNamedPipeW;
    decltype(&::ConnectNamedPipe) ConnectNamedPipe;
    decltype(&::GetOverlappedResult) GetOverlappedResult;
    decltype(&::WriteFile) WriteFile;
    decltype(&::CancelIoEx) CancelIoEx;
    decltype(&::CloseHandle) CloseHandle;
};

extern PipeCalls pipeCalls;
