// Registry operations (advapi32), reached through a patchable table. They
// return their error instead of setting the last error.
#pragma once

#include "Shared/WinApi.h"

struct RegistryCalls {
    decltype(&::RegCreateKeyExW) RegCreateKeyExW;
    decltype(&::RegSetValueExW) RegSetValueExW;
    decltype(&::RegCloseKey) RegCloseKey;
    decltype(&::RegDeleteKeyW) RegDeleteKeyW;
};

extern RegistryCalls registryCalls;
