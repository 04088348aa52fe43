// A scripted service control manager for the install and remove commands,
// and a scripted module path and sleep.
#pragma once

#include <string>
#include <vector>

#include "Svc/platform/Platform.h"

struct ManagerScript {
    std::vector<std::string> calls;

    const wchar_t* modulePath;
    DWORD modulePathResult;  // what GetModuleFileNameW returns; the path's length by default
    DWORD moduleError;
    DWORD openManagerError;  // nonzero: OpenSCManagerW fails with it
    DWORD createError;
    DWORD openServiceError;
    BOOL stopAccepted;
    DWORD stopStatus;                // dwCurrentState ControlService hands back
    std::vector<DWORD> queryStates;  // one per QueryServiceStatus; past the end it fails
    DWORD queryError;
    std::size_t queries;
    DWORD deleteError;

    // What CreateServiceW received.
    std::wstring serviceName;
    std::wstring displayName;
    DWORD desiredAccess;
    DWORD serviceType;
    DWORD startType;
    DWORD errorControl;
    std::wstring imagePath;
    bool loadOrderGroupNull;
    bool tagNull;
    bool dependenciesEmpty;
    bool accountNull;
    bool passwordNull;

    // The event source's registry key.
    LSTATUS createKeyStatus;
    int failingValue;  // 1-based number of the RegSetValueExW that fails; 0 for none
    LSTATUS setValueStatus;
    LSTATUS deleteKeyStatus;
    std::wstring keyPath;  // created or deleted
    std::wstring messageFile;
    DWORD messageFileType;
    DWORD typesSupported;
    int valuesSet;
    int keysOpen;

    int managersOpen;  // opened minus closed
    int servicesOpen;
    std::vector<DWORD> sleeps;
};

extern ManagerScript managerScript;

// Starts a fresh script in which every call succeeds and points the calls at it.
void ScriptManager();
