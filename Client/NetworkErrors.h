// The platform's errors that say a machine cannot be reached at all, as the
// Windows transport (the pipe's redirector, the service manager's RPC) sees them.
#pragma once

#include "Shared/WinApi.h"

// True for the errors that say the machine itself cannot be reached, from
// the network redirector or from the machine's service control manager.
bool IsUnreachableError(DWORD error);
