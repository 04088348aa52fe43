/*
 * Creates and deletes the registry key that describes the service's event source. Registration
 * opens the key, stores both values through one helper and closes the key before any failure is
 * printed. Registry calls return their status, so a failure is first copied into the thread's last
 * error, where FormatLastError picks it up.
 */
#include "Svc/EventSource.h"

#include <cwchar>

#include "Shared/ServiceNames.h"
#include "Svc/ConsoleText.h"
#include "Svc/ErrorText.h"
#include "Svc/platform/Process.h"
#include "Svc/platform/Registry.h"

namespace {

// The service writes error entries only.
constexpr DWORD TYPES_SUPPORTED = EVENTLOG_ERROR_TYPE;

// One line in the commands' form, with the text of a registry result.
void PrintRegistryFailure(const wchar_t* call, LSTATUS status)
{
    processCalls.SetLastError(static_cast<DWORD>(status));
    PrintText(L"%ls failed - %ls\n", call, FormatLastError());
}

LSTATUS SetValues(HKEY key, const wchar_t* modulePath)
{
    // The size is in bytes and includes the terminator, as string data in the registry requires: a
    // path of 20 units gives (20 + 1) * 2 = 42.
    const auto pathBytes = static_cast<DWORD>((std::wcslen(modulePath) + 1) * sizeof(wchar_t));
    LSTATUS status =
        registryCalls.RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                     reinterpret_cast<const BYTE*>(modulePath), pathBytes);
    // The second value is tried only after the first is stored, so the status returned is that of
    // the first failure.
    if (status == ERROR_SUCCESS) {
        status = registryCalls.RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                              reinterpret_cast<const BYTE*>(&TYPES_SUPPORTED),
                                              sizeof TYPES_SUPPORTED);
    }
    return status;
}

}  // namespace

bool RegisterLogSource(const wchar_t* modulePath)
{
    HKEY key = nullptr;
    LSTATUS status = registryCalls.RegCreateKeyExW(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY, 0, nullptr,
                                                   0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        PrintRegistryFailure(L"RegCreateKeyEx", status);
        return false;
    }
    status = SetValues(key, modulePath);
    // Closed before the status is examined, so both outcomes release the key and the result of
    // SetValues is kept.
    registryCalls.RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        PrintRegistryFailure(L"RegSetValueEx", status);
        return false;
    }
    return true;
}

void RemoveLogSource()
{
    const LSTATUS status = registryCalls.RegDeleteKeyW(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        PrintRegistryFailure(L"RegDeleteKey", status);
    }
}
