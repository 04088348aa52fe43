// Security descriptors and account names (advapi32) as the client reaches
// them, through a patchable table.
#pragma once

#include "Shared/WinApi.h"
// After the Windows headers, which it relies on.
#include <aclapi.h>
#include <sddl.h>

struct ClientSecurityCalls {
    decltype(&::GetSecurityInfo) GetSecurityInfo;
    decltype(&::IsWellKnownSid) IsWellKnownSid;
    decltype(&::LookupAccountSidW) LookupAccountSidW;
    decltype(&::ConvertSidToStringSidW) ConvertSidToStringSidW;
    decltype(&::LocalFree) LocalFree;
};

extern ClientSecurityCalls clientSecurityCalls;
