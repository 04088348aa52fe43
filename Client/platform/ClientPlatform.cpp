/*
 * Holds the live call tables and a constant copy of their defaults. Client code calls through the
 * live tables, so an overwritten entry takes effect at the next call and lasts until the defaults
 * are copied back.
 */
#include "Client/platform/ClientPlatform.h"

namespace {

const ClientFileCalls FILE_DEFAULTS = {
    &::CreateFileW,
    &::ReadFile,
    &::WriteFile,
    &::FlushFileBuffers,
    &::CloseHandle,
    &::GetFileType,
    &::GetFileAttributesW,
    &::GetFullPathNameW,
    &::MoveFileExW,
    &::DeleteFileW,
    &::GetFileInformationByHandle,
    &::CompareStringOrdinal,
    &::CancelIoEx,
    &::GetOverlappedResult,
    &::WaitNamedPipeW,
    &::SetNamedPipeHandleState,
    &::GetStdHandle,
    &::GetConsoleMode,
    &::WriteConsoleW,
};

const ClientSecurityCalls SECURITY_DEFAULTS = {
    &::GetSecurityInfo,        &::IsWellKnownSid, &::LookupAccountSidW,
    &::ConvertSidToStringSidW, &::LocalFree,
};

const ClientServiceCalls SERVICE_DEFAULTS = {
    &::OpenSCManagerW,     &::OpenServiceW,       &::StartServiceW,
    &::QueryServiceStatus, &::CloseServiceHandle,
};

// Entries are matched by position, so their order must follow the struct. The compiler would not
// notice a swap of QueryPerformanceCounter and QueryPerformanceFrequency, which share one
// signature.
const ClientProcessCalls PROCESS_DEFAULTS = {
    &::GetLastError,
    &::SetLastError,
    &::GetTickCount64,
    &::Sleep,
    &::FormatMessageW,
    &::LocalFree,
    &::GetCurrentProcessId,
    &::QueryPerformanceCounter,
    &::QueryPerformanceFrequency,
    &::CreateEventW,
    &::WaitForSingleObject,
    &::CreateThread,
    &::WaitForMultipleObjects,
    &::SetEvent,
    &::CancelSynchronousIo,
    &::BCryptGenRandom,
};

}  // namespace

// Defined after the defaults in this unit, so initialised from them before
// anything else runs.
ClientFileCalls clientFileCalls = FILE_DEFAULTS;
ClientSecurityCalls clientSecurityCalls = SECURITY_DEFAULTS;
ClientServiceCalls clientServiceCalls = SERVICE_DEFAULTS;
ClientProcessCalls clientProcessCalls = PROCESS_DEFAULTS;

// Copies whole tables without a lock, so no other thread may be calling through them meanwhile.
void RestoreClientCalls()
{
    clientFileCalls = FILE_DEFAULTS;
    clientSecurityCalls = SECURITY_DEFAULTS;
    clientServiceCalls = SERVICE_DEFAULTS;
    clientProcessCalls = PROCESS_DEFAULTS;
}
