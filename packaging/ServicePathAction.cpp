// The Windows Installer package's one custom action: it gives the service the
// image path that -install gives it, the executable's full path in double
// quotes. An installer that writes the path bare (Wine's msiexec does) leaves
// a path with spaces that the service manager resolves word by word, so that
// a planted C:\Program.exe would run in the service's place as LocalSystem.
//
// It runs deferred, as LocalSystem, right after InstallServices; its
// CustomActionData is [#KorvexSvc.exe], the installed file's full path.
#include "Shared/ServiceNames.h"
#include "Shared/WinApi.h"
// After the Windows headers, which they rely on.
#include <msi.h>
#include <msiquery.h>

namespace {

constexpr DWORD PATH_UNITS = 32768;

// One line in the installer's log, so that a failure says which call failed.
void LogLine(MSIHANDLE install, const wchar_t* text)
{
    const MSIHANDLE record = MsiCreateRecord(1);
    if (record == 0) {
        return;
    }
    // The text as a field, never as the template: a path may hold brackets.
    MsiRecordSetStringW(record, 0, L"[1]");
    MsiRecordSetStringW(record, 1, text);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall QuoteServicePath(MSIHANDLE install)
{
    static wchar_t path[PATH_UNITS];
    static wchar_t quoted[PATH_UNITS + 2];
    DWORD units = PATH_UNITS;
    UINT result = ERROR_INSTALL_FAILURE;
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    if (MsiGetPropertyW(install, L"CustomActionData", path, &units) != ERROR_SUCCESS ||
        units == 0 || units >= PATH_UNITS) {
        LogLine(install, L"KorvexSvc: no image path was handed to the custom action");
        return result;
    }
    quoted[0] = L'"';
    for (DWORD i = 0; i < units; ++i) {
        quoted[i + 1] = path[i];
    }
    quoted[units + 1] = L'"';
    quoted[units + 2] = L'\0';
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        LogLine(install, L"KorvexSvc: OpenSCManagerW failed");
    } else {
        service = OpenServiceW(manager, SERVICE_NAME, SERVICE_CHANGE_CONFIG);
        if (service == nullptr) {
            LogLine(install, L"KorvexSvc: OpenServiceW failed");
        } else if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                         SERVICE_NO_CHANGE, quoted, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr)) {
            LogLine(install, L"KorvexSvc: ChangeServiceConfigW failed");
        } else {
            LogLine(install, quoted);
            result = ERROR_SUCCESS;
        }
    }
    if (service != nullptr) {
        CloseServiceHandle(service);
    }
    if (manager != nullptr) {
        CloseServiceHandle(manager);
    }
    return result;
}
