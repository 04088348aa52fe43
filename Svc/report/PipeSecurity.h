// The security descriptor of the report pipe: a DACL that lets the local
// Administrators group read and LocalSystem do everything, and nobody else
// in; its owner is the Administrators group.
#pragma once

#include "Shared/WinApi.h"

constexpr DWORD PIPE_ACL_SIZE = 160;  // header 8 + two entries of at most 8 + 68

// All of it lives in the caller's frame for as long as the pipe is created.
struct PipeSecurity {
    DWORD administratorsSid[SECURITY_MAX_SID_SIZE / sizeof(DWORD)];
    DWORD localSystemSid[SECURITY_MAX_SID_SIZE / sizeof(DWORD)];
    DWORD acl[PIPE_ACL_SIZE / sizeof(DWORD)];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};

// Builds the two SIDs, the ACL, the descriptor and the attributes in order;
// false at the first call that fails.
bool BuildPipeSecurity(PipeSecurity& security);
