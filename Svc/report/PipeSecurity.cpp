/*
 * Builds what CreateNamedPipeW needs from the bottom up: the SIDs go into the ACL, the descriptor
 * points to the ACL, and the attributes point to the descriptor. All these pointers lead into the
 * caller's own PipeSecurity, so nothing has to be freed, but the struct must stay in place,
 * uncopied, until the pipe exists.
 */
#include "Svc/report/PipeSecurity.h"

#include "Svc/platform/Security.h"

bool BuildPipeSecurity(PipeSecurity& security)
{
    // In and out: each call reads the buffer's capacity here and writes back the SID's real
    // length.
    DWORD administratorsSize = sizeof security.administratorsSid;
    DWORD localSystemSize = sizeof security.localSystemSid;
    PSID administrators = security.administratorsSid;
    PSID localSystem = security.localSystemSid;
    PACL acl = reinterpret_cast<PACL>(security.acl);

    // The order matters: each entry copies its SID, so the SIDs must be complete first.
    if (!securityCalls.CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators,
                                          &administratorsSize) ||
        !securityCalls.CreateWellKnownSid(WinLocalSystemSid, nullptr, localSystem,
                                          &localSystemSize) ||
        !securityCalls.InitializeAcl(acl, PIPE_ACL_SIZE, ACL_REVISION) ||
        !securityCalls.AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ, administrators) ||
        !securityCalls.AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, localSystem) ||
        !securityCalls.InitializeSecurityDescriptor(&security.descriptor,
                                                    SECURITY_DESCRIPTOR_REVISION) ||
        !securityCalls.SetSecurityDescriptorDacl(&security.descriptor, TRUE, acl, FALSE) ||
        // Named, not left to the platform's default: clients refuse a pipe
        // whose owner is not Administrators or LocalSystem, and Windows would
        // give a pipe of LocalSystem's this owner anyway.
        !securityCalls.SetSecurityDescriptorOwner(&security.descriptor, administrators, FALSE)) {
        return false;
    }

    security.attributes.nLength = sizeof security.attributes;
    security.attributes.lpSecurityDescriptor = &security.descriptor;
    security.attributes.bInheritHandle = FALSE;
    return true;
}
