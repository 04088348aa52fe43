#include "Client/NetworkErrors.h"

bool IsUnreachableError(DWORD error)
{
    switch (error) {
    case ERROR_BAD_NETPATH:          // 53: no such machine on the network
    case ERROR_NETNAME_DELETED:      // 64: the connection went away
    case ERROR_BAD_NET_NAME:         // 67
    case ERROR_SEM_TIMEOUT:          // 121: the redirector gave up connecting
    case ERROR_NETWORK_UNREACHABLE:  // 1231
    case ERROR_HOST_UNREACHABLE:     // 1232
    case ERROR_INVALID_COMPUTERNAME:
    case RPC_S_SERVER_UNAVAILABLE:  // 1722: the machine's manager cannot be reached
        return true;
    default:
        return false;
    }
}
