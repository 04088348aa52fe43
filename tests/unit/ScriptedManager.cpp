/*
 * Stands in for the service manager, the registry, the module path and Sleep, so that the install
 * and remove commands run without touching the system. ScriptManager resets the shared
 * managerScript and points the call tables at the fakes; a test then adjusts the script and runs a
 * command. Each fake logs its name, checks or records its arguments, and returns the scripted
 * outcome. Successful opens and closes move the open counts up and down, so a count of zero at the
 * end means that every handle was given back.
 */
#include "ScriptedManager.h"

#include <gtest/gtest.h>

#include <cwchar>

ManagerScript managerScript;

namespace {

// Only the addresses matter: they serve as distinct, non-null handles that the fakes compare and
// never dereference.
int managerTag;
int serviceTag;

SC_HANDLE ManagerHandle()
{
    return reinterpret_cast<SC_HANDLE>(&managerTag);
}

SC_HANDLE ServiceHandle()
{
    return reinterpret_cast<SC_HANDLE>(&serviceTag);
}

// Fails the way these Windows calls do: sets the last error, then returns the call's failure
// value. Callers name T so that the result has the call's own return type.
template <typename T>
T Fail(DWORD error, T result)
{
    ::SetLastError(error);
    return result;
}

DWORD WINAPI FakeGetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    managerScript.calls.push_back("GetModuleFileNameW");
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(size, 512U);
    // wcsncpy leaves no terminator when the path fills the buffer, so the last unit is set by
    // hand.
    std::wcsncpy(buffer, managerScript.modulePath, size);
    buffer[size - 1] = L'\0';
    // Independent of the returned length, so a test can script an error together with any result.
    if (managerScript.moduleError != 0) {
        ::SetLastError(managerScript.moduleError);
    }
    // ~0U means no override. Any other value, zero included, is returned as it stands, whatever
    // was copied.
    if (managerScript.modulePathResult != ~0U) {
        return managerScript.modulePathResult;
    }
    return static_cast<DWORD>(std::wcslen(buffer));
}

SC_HANDLE WINAPI FakeOpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access)
{
    managerScript.calls.push_back("OpenSCManagerW");
    EXPECT_EQ(machine, nullptr);
    EXPECT_EQ(database, nullptr);
    EXPECT_EQ(access, static_cast<DWORD>(SC_MANAGER_ALL_ACCESS));
    if (managerScript.openManagerError != 0) {
        return Fail<SC_HANDLE>(managerScript.openManagerError, nullptr);
    }
    // Counted only on success: a failed open leaves nothing to close.
    ++managerScript.managersOpen;
    return ManagerHandle();
}

SC_HANDLE WINAPI FakeCreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display, DWORD access,
                                    DWORD type, DWORD start, DWORD errorControl, LPCWSTR image,
                                    LPCWSTR group, LPDWORD tag, LPCWSTR dependencies,
                                    LPCWSTR account, LPCWSTR password)
{
    managerScript.calls.push_back("CreateServiceW");
    EXPECT_EQ(manager, ManagerHandle());
    // Recorded before the scripted failure below, so the arguments can be checked even when
    // creation fails. The strings are copied and stay valid after the caller's buffers are gone.
    managerScript.serviceName = name;
    managerScript.displayName = display;
    managerScript.desiredAccess = access;
    managerScript.serviceType = type;
    managerScript.startType = start;
    managerScript.errorControl = errorControl;
    managerScript.imagePath = image;
    managerScript.loadOrderGroupNull = group == nullptr;
    managerScript.tagNull = tag == nullptr;
    // True only for a non-null, empty string; a null pointer is recorded as false.
    managerScript.dependenciesEmpty = dependencies != nullptr && dependencies[0] == L'\0';
    managerScript.accountNull = account == nullptr;
    managerScript.passwordNull = password == nullptr;
    if (managerScript.createError != 0) {
        return Fail<SC_HANDLE>(managerScript.createError, nullptr);
    }
    ++managerScript.servicesOpen;
    return ServiceHandle();
}

SC_HANDLE WINAPI FakeOpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access)
{
    managerScript.calls.push_back("OpenServiceW");
    EXPECT_EQ(manager, ManagerHandle());
    EXPECT_STREQ(name, L"KORVEXSVC");
    EXPECT_EQ(access, static_cast<DWORD>(SERVICE_ALL_ACCESS));
    if (managerScript.openServiceError != 0) {
        return Fail<SC_HANDLE>(managerScript.openServiceError, nullptr);
    }
    ++managerScript.servicesOpen;
    return ServiceHandle();
}

BOOL WINAPI FakeControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    managerScript.calls.push_back("ControlService");
    EXPECT_EQ(service, ServiceHandle());
    EXPECT_EQ(control, static_cast<DWORD>(SERVICE_CONTROL_STOP));
    // A refused stop reports the service as not active, whatever else the script holds.
    if (!managerScript.stopAccepted) {
        return Fail<BOOL>(ERROR_SERVICE_NOT_ACTIVE, FALSE);
    }
    // Only the current state is filled in; the other fields keep what the caller put there.
    status->dwCurrentState = managerScript.stopStatus;
    return TRUE;
}

BOOL WINAPI FakeQueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    managerScript.calls.push_back("QueryServiceStatus");
    EXPECT_EQ(service, ServiceHandle());
    // Takes the zero-based index and advances it, even when the query then fails. With one
    // scripted state, query 0 returns it and query 1 fails with queryError.
    const std::size_t query = managerScript.queries++;
    if (query >= managerScript.queryStates.size()) {
        return Fail<BOOL>(managerScript.queryError, FALSE);
    }
    status->dwCurrentState = managerScript.queryStates[query];
    return TRUE;
}

BOOL WINAPI FakeDeleteService(SC_HANDLE service)
{
    managerScript.calls.push_back("DeleteService");
    EXPECT_EQ(service, ServiceHandle());
    if (managerScript.deleteError != 0) {
        return Fail<BOOL>(managerScript.deleteError, FALSE);
    }
    return TRUE;
}

BOOL WINAPI FakeCloseServiceHandle(SC_HANDLE handle)
{
    // The tag address tells the two kinds apart. An unknown handle fails the expectation below but
    // is still counted as a service.
    if (handle == ManagerHandle()) {
        managerScript.calls.push_back("CloseServiceHandle manager");
        --managerScript.managersOpen;
    } else {
        EXPECT_EQ(handle, ServiceHandle());
        managerScript.calls.push_back("CloseServiceHandle service");
        --managerScript.servicesOpen;
    }
    return TRUE;
}

void WINAPI FakeSleep(DWORD milliseconds)
{
    managerScript.calls.push_back("Sleep");
    // Returns at once, so a scripted wait of several seconds costs the test no time.
    managerScript.sleeps.push_back(milliseconds);
}

int keyTag;

LSTATUS WINAPI FakeRegCreateKeyExW(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR className,
                                   DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                                   PHKEY key, LPDWORD disposition)
{
    managerScript.calls.push_back("RegCreateKeyExW");
    EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reserved, 0U);
    EXPECT_EQ(className, nullptr);
    EXPECT_EQ(options, 0U);
    EXPECT_EQ(access, static_cast<REGSAM>(KEY_SET_VALUE)) << "no more than it needs";
    EXPECT_EQ(security, nullptr);
    (void)disposition;
    managerScript.keyPath = path;
    // Registry calls return their error directly instead of through the last error, so Fail isn't
    // used here.
    if (managerScript.createKeyStatus != ERROR_SUCCESS) {
        return managerScript.createKeyStatus;
    }
    *key = reinterpret_cast<HKEY>(&keyTag);
    ++managerScript.keysOpen;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI FakeRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                  const BYTE* data, DWORD size)
{
    managerScript.calls.push_back("RegSetValueExW");
    EXPECT_EQ(key, reinterpret_cast<HKEY>(&keyTag));
    EXPECT_EQ(reserved, 0U);
    // Counts attempts from 1, so a failingValue of 0 never matches. A failing call returns before
    // anything is recorded.
    if (++managerScript.valuesSet == managerScript.failingValue) {
        return managerScript.setValueStatus;
    }
    const std::wstring value = name;
    if (value == L"EventMessageFile") {
        managerScript.messageFileType = type;
        const auto* text = reinterpret_cast<const wchar_t*>(data);
        // The size is in bytes: three characters and the terminator take 8 bytes, and 8 / 2 - 1 =
        // 3 is the terminator's index. Checking it first makes the string assignment below stop
        // within the data.
        EXPECT_EQ(size % sizeof(wchar_t), 0U);
        EXPECT_EQ(text[size / sizeof(wchar_t) - 1], L'\0') << "stored with its terminator";
        managerScript.messageFile = text;
    } else if (value == L"TypesSupported") {
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(size, sizeof(DWORD));
        managerScript.typesSupported = *reinterpret_cast<const DWORD*>(data);
    } else {
        ADD_FAILURE() << "unexpected value";
    }
    return ERROR_SUCCESS;
}

LSTATUS WINAPI FakeRegCloseKey(HKEY key)
{
    managerScript.calls.push_back("RegCloseKey");
    EXPECT_EQ(key, reinterpret_cast<HKEY>(&keyTag));
    --managerScript.keysOpen;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI FakeRegDeleteKeyW(HKEY root, LPCWSTR path)
{
    managerScript.calls.push_back("RegDeleteKeyW");
    EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
    // Shares the field with key creation, so it holds the path of whichever call came last.
    managerScript.keyPath = path;
    return managerScript.deleteKeyStatus;
}

}  // namespace

void ScriptManager()
{
    // Must come first. Value initialization zeroes the error codes, statuses and counters, and
    // zero means success; the lines below set the fields whose normal value isn't zero.
    managerScript = ManagerScript{};
    managerScript.modulePath = L"C:\\Program Files\\Korvex\\KorvexSvc.exe";
    managerScript.modulePathResult = ~0U;
    managerScript.stopAccepted = TRUE;
    managerScript.stopStatus = SERVICE_STOP_PENDING;
    // The default stop takes one step: ControlService answers pending and the first query answers
    // stopped. A second query would fail.
    managerScript.queryStates = {SERVICE_STOPPED};
    managerScript.queryError = ERROR_INVALID_HANDLE;

    processCalls.GetModuleFileNameW = FakeGetModuleFileNameW;
    processCalls.Sleep = FakeSleep;
    serviceManagerCalls.OpenSCManagerW = FakeOpenSCManagerW;
    serviceManagerCalls.CreateServiceW = FakeCreateServiceW;
    serviceManagerCalls.OpenServiceW = FakeOpenServiceW;
    serviceManagerCalls.ControlService = FakeControlService;
    serviceManagerCalls.QueryServiceStatus = FakeQueryServiceStatus;
    serviceManagerCalls.DeleteService = FakeDeleteService;
    serviceManagerCalls.CloseServiceHandle = FakeCloseServiceHandle;
    registryCalls.RegCreateKeyExW = FakeRegCreateKeyExW;
    registryCalls.RegSetValueExW = FakeRegSetValueExW;
    registryCalls.RegCloseKey = FakeRegCloseKey;
    registryCalls.RegDeleteKeyW = FakeRegDeleteKeyW;
}
