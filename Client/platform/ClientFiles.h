// Files, pipes and the console as the client reaches them (kernel32),
// through a table that tests patch one entry at a time.
#pragma once

#include "Shared/WinApi.h"

struct ClientFileCalls {
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::FlushFileBuffers) FlushFileBuffers;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::GetFileType) GetFileType;
    decltype(&::GetFileAttributesW) GetFileAttributesW;
    decltype(&::GetFullPathNameW) GetFullPathNameW;
    decltype(&::MoveFileExW) MoveFileExW;
    decltype(&::DeleteFileW) DeleteFileW;
    decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
    // Names compared as the file system compares them (its upper-case table).
    decltype(&::CompareStringOrdinal) CompareStringOrdinal;
    decltype(&::CancelIoEx) CancelIoEx;
    decltype(&::GetOverlappedResult) GetOverlappedResult;
    decltype(&::WaitNamedPipeW) WaitNamedPipeW;
    // The reader never calls it: a handle opened for reading only may not
    // change its read mode. It is here so that a test double can refuse it.
    decltype(&::SetNamedPipeHandleState) SetNamedPipeHandleState;
    decltype(&::GetStdHandle) GetStdHandle;
    decltype(&::GetConsoleMode) GetConsoleMode;
    decltype(&::WriteConsoleW) WriteConsoleW;
};

extern ClientFileCalls clientFileCalls;
