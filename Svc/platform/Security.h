// Security identifiers, access control lists and descriptors (advapi32),
// reached through a patchable table.
#pragma once

#include "Shared/WinApi.h"

struct SecurityCalls {
    decltype(&::CreateWellKnownSid) CreateWellKnownSid;
    decltype(&::InitializeAcl) InitializeAcl;
    decltype(&::AddAccessAllowedAce) AddAccessAllowedAce;
    decltype(&::InitializeSecurityDescriptor) InitializeSecurityDescriptor;
    decltype(&::SetSecurityDescriptorDacl) SetSecurityDescriptorDacl;
    decltype(&::SetSecurityDescriptorOwner) SetSecurityDescriptorOwner;
};

extern SecurityCalls securityCalls;
