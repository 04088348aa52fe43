/*
 * Holds the call tables through which the service reaches Windows, each as constant defaults and a
 * writable live copy. Calls go through the live copy, so overwriting an entry redirects later
 * calls made through it, and RestorePlatformCalls copies the defaults back. The initialisers are
 * matched by position and must follow the member order of their structs.
 */
#include "Svc/platform/Platform.h"

namespace {

// The defaults: the operations as the platform exports them.
const ServiceManagerCalls SERVICE_MANAGER_DEFAULTS = {
    &::StartServiceCtrlDispatcherW,
    &::RegisterServiceCtrlHandlerW,
    &::SetServiceStatus,
    &::OpenSCManagerW,
    &::CreateServiceW,
    &::OpenServiceW,
    &::ControlService,
    &::QueryServiceStatus,
    &::DeleteService,
    &::CloseServiceHandle,
};

const EventLogCalls EVENT_LOG_DEFAULTS = {
    &::RegisterEventSourceW,
    &::ReportEventW,
    &::DeregisterEventSource,
};

// Read row by row, left to right. SetEvent, ResetEvent and CloseHandle share one signature, so
// swapping them would still compile and call the wrong operation.
const PipeCalls PIPE_DEFAULTS = {
    &::CreateEventW,     &::SetEvent,         &::ResetEvent,          &::WaitForMultipleObjects,
    &::CreateNamedPipeW, &::ConnectNamedPipe, &::GetOverlappedResult, &::WriteFile,
    &::CancelIoEx,       &::CloseHandle,
};

const SecurityCalls SECURITY_DEFAULTS = {
    &::CreateWellKnownSid,        &::InitializeAcl,
    &::AddAccessAllowedAce,       &::InitializeSecurityDescriptor,
    &::SetSecurityDescriptorDacl, &::SetSecurityDescriptorOwner,
};

const VolumeCalls VOLUME_DEFAULTS = {
    &::SetErrorMode,          &::GetLogicalDrives,    &::GetDriveTypeW,
    &::GetVolumeInformationW, &::GetDiskFreeSpaceExW,
};

const RegistryCalls REGISTRY_DEFAULTS = {
    &::RegCreateKeyExW,
    &::RegSetValueExW,
    &::RegCloseKey,
    &::RegDeleteKeyW,
};

const ProcessCalls PROCESS_DEFAULTS = {
    &::GetLastError,
    &::SetLastError,
    &::SetConsoleCtrlHandler,
    &::GetModuleFileNameW,
    &::FormatMessageW,
    &::LocalFree,
    &::Sleep,
    &::GetStdHandle,
    &::GetConsoleMode,
    &::WriteConsoleW,
    &::WriteFile,
};

}  // namespace

// The live tables, defined after the defaults in this unit so that they are
// initialised from them before anything else runs.
ServiceManagerCalls serviceManagerCalls = SERVICE_MANAGER_DEFAULTS;
EventLogCalls eventLogCalls = EVENT_LOG_DEFAULTS;
PipeCalls pipeCalls = PIPE_DEFAULTS;
SecurityCalls securityCalls = SECURITY_DEFAULTS;
VolumeCalls volumeCalls = VOLUME_DEFAULTS;
ProcessCalls processCalls = PROCESS_DEFAULTS;
RegistryCalls registryCalls = REGISTRY_DEFAULTS;

// Whole tables are assigned, so a caller need not know which entries were replaced. The copies
// take no lock: no other thread may be calling through the tables meanwhile. A new table needs its
// line here too, or its replaced entries would outlast the restore.
void RestorePlatformCalls()
{
    serviceManagerCalls = SERVICE_MANAGER_DEFAULTS;
    eventLogCalls = EVENT_LOG_DEFAULTS;
    pipeCalls = PIPE_DEFAULTS;
    securityCalls = SECURITY_DEFAULTS;
    volumeCalls = VOLUME_DEFAULTS;
    processCalls = PROCESS_DEFAULTS;
    registryCalls = REGISTRY_DEFAULTS;
}
