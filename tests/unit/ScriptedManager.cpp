#include "ScriptedManager.h"

#include <gtest/gtest.h>

#include <cwchar>

ManagerScript managerScript;

namespace {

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
    std::wcsncpy(buffer, managerScript.modulePath, size);
    buffer[size - 1] = L'\0';
    if (managerScript.moduleError != 0) {
        ::SetLastError(managerScript.moduleError);
    }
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
    ++managerScript.managersOpen;
    return ManagerHandle();
}

SC_HANDLE WINAPI FakeCreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display,
                                    DWORD access, DWORD type, DWORD start, DWORD errorControl,
                                    LPCWSTR image, LPCWSTR group, LPDWORD tag,
                                    LPCWSTR dependencies, LPCWSTR account, LPCWSTR password)
{
    managerScript.calls.push_back("CreateServiceW");
    EXPECT_EQ(manager, ManagerHandle());
    managerScript.serviceName = name;
    managerScript.displayName = display;
    managerScript.desiredAccess = access;
    managerScript.serviceType = type;
    managerScript.startType = start;
    managerScript.errorControl = errorControl;
    managerScript.imagePath = image;
    managerScript.loadOrderGroupNull = group == nullptr;
    managerScript.tagNull = tag == nullptr;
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
    if (!managerScript.stopAccepted) {
        return Fail<BOOL>(ERROR_SERVICE_NOT_ACTIVE, FALSE);
    }
    status->dwCurrentState = managerScript.stopStatus;
    return TRUE;
}

BOOL WINAPI FakeQueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    managerScript.calls.push_back("QueryServiceStatus");
    EXPECT_EQ(service, ServiceHandle());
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
    managerScript.sleeps.push_back(milliseconds);
}

}  // namespace

void ScriptManager()
{
    managerScript = ManagerScript{};
    managerScript.modulePath = L"C:\\Program Files\\Korvex\\KorvexSvc.exe";
    managerScript.modulePathResult = ~0U;
    managerScript.stopAccepted = TRUE;
    managerScript.stopStatus = SERVICE_STOP_PENDING;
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
}
