#include "Svc/ServiceCommands.h"

#include <cwchar>

#include "Shared/ServiceNames.h"
#include "Svc/ConsoleText.h"
#include "Svc/ErrorText.h"
#include "Svc/EventSource.h"
#include "Svc/StatusReporting.h"
#include "Svc/platform/Process.h"
#include "Svc/platform/ServiceManager.h"

namespace {

constexpr DWORD MODULE_PATH_UNITS = 512;
// The path in double quotes, so that a folder with spaces starts the right
// file: at most 511 units of path, two quotes and the terminator.
constexpr DWORD IMAGE_PATH_UNITS = MODULE_PATH_UNITS + 2;
// A dependency list holding only its terminator.
constexpr wchar_t NO_DEPENDENCIES[] = L"\0";
constexpr DWORD STOP_POLL_MS = 1000;

// Registers the service; true when it was created.
bool CreateRegistration(SC_HANDLE manager, const wchar_t* imagePath)
{
    SC_HANDLE service = serviceManagerCalls.CreateServiceW(
        manager, SERVICE_NAME, SERVICE_DISPLAY_NAME, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
        SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, imagePath, nullptr, nullptr, NO_DEPENDENCIES,
        nullptr, nullptr);
    if (service == nullptr) {
        PrintText(L"CreateService failed - %ls\n", FormatLastError());
        return false;
    }
    PrintText(L"%ls installed.\n", SERVICE_DISPLAY_NAME);
    serviceManagerCalls.CloseServiceHandle(service);
    return true;
}

// Sends the stop control and waits, without limit, while the service is
// stopping; prints nothing when the control is refused.
void StopService(SC_HANDLE service)
{
    if (!serviceManagerCalls.ControlService(service, SERVICE_CONTROL_STOP, &serviceStatus)) {
        return;
    }
    PrintText(L"Stopping %ls.", SERVICE_DISPLAY_NAME);
    processCalls.Sleep(STOP_POLL_MS);
    while (serviceManagerCalls.QueryServiceStatus(service, &serviceStatus) &&
           serviceStatus.dwCurrentState == SERVICE_STOP_PENDING) {
        PrintText(L".");
        processCalls.Sleep(STOP_POLL_MS);
    }
    if (serviceStatus.dwCurrentState == SERVICE_STOPPED) {
        PrintText(L"\n%ls stopped.\n", SERVICE_DISPLAY_NAME);
    } else {
        PrintText(L"\n%ls failed to stop.\n", SERVICE_DISPLAY_NAME);
    }
}

void StopAndDelete(SC_HANDLE service)
{
    StopService(service);
    if (serviceManagerCalls.DeleteService(service)) {
        PrintText(L"%ls removed.\n", SERVICE_DISPLAY_NAME);
        RemoveLogSource();
    } else {
        PrintText(L"DeleteService failed - %ls\n", FormatLastError());
    }
}

}  // namespace

void InstallService()
{
    wchar_t modulePath[MODULE_PATH_UNITS];
    const DWORD length = processCalls.GetModuleFileNameW(nullptr, modulePath, MODULE_PATH_UNITS);
    if (length == MODULE_PATH_UNITS) {
        // The path was cut short; registering it would start the wrong file.
        processCalls.SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    if (length == 0 || length == MODULE_PATH_UNITS) {
        PrintText(L"Unable to install %ls - %ls\n", SERVICE_DISPLAY_NAME, FormatLastError());
        return;
    }
    wchar_t imagePath[IMAGE_PATH_UNITS];
    std::swprintf(imagePath, IMAGE_PATH_UNITS, L"\"%ls\"", modulePath);

    SC_HANDLE manager = serviceManagerCalls.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        PrintText(L"OpenSCManager failed - %ls\n", FormatLastError());
        return;
    }
    // The event source follows the service; a failure leaves the service
    // installed, with entries Event Viewer cannot render.
    if (CreateRegistration(manager, imagePath)) {
        RegisterLogSource(modulePath);
    }
    serviceManagerCalls.CloseServiceHandle(manager);
}

void RemoveService()
{
    SC_HANDLE manager = serviceManagerCalls.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        PrintText(L"OpenSCManager failed - %ls\n", FormatLastError());
        return;
    }
    SC_HANDLE service = serviceManagerCalls.OpenServiceW(manager, SERVICE_NAME, SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        PrintText(L"OpenService failed - %ls\n", FormatLastError());
    } else {
        StopAndDelete(service);
        serviceManagerCalls.CloseServiceHandle(service);
    }
    serviceManagerCalls.CloseServiceHandle(manager);
}
