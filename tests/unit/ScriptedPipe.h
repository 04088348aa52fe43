// A scripted report pipe: the events and waits are real, the pipe is a real
// event handle standing in for it, and connect, write and completion results
// come from the script. Every call is logged by name, in order.
#pragma once

#include <string>
#include <vector>

#include "Svc/platform/Platform.h"

struct PipeScript {
    std::vector<std::string> calls;

    int failingEventCreation;  // 1-based number of the CreateEventW that fails; 0 for none
    DWORD createError;         // nonzero: CreateNamedPipeW fails with it
    BOOL connectResult;
    DWORD connectError;       // last error when connectResult is FALSE
    int clientAtWait;         // 1-based wait before which the I/O event is signalled; 0 for none
    int stopAtWait;           // 1-based wait before which a stop is requested
    bool stopThroughHandler;  // request it through the service control handler
    bool interrogateAtStop;   // send an interrogate control just before that stop
    BOOL overlappedResult;
    BOOL writeResult;
    DWORD writeError;
    bool writeCompletesLater;  // a pending write signals its event

    // What the server handed over.
    std::wstring name;
    DWORD openMode;
    DWORD pipeMode;
    DWORD instances;
    DWORD outBufferSize;
    DWORD inBufferSize;
    DWORD defaultTimeout;
    std::vector<std::string> dacl;  // "allow <sid> <mask>" per entry, in order
    bool daclPresent;
    bool ownedByAdministrators;
    bool daclDefaulted;
    std::vector<unsigned char> written;
    LPOVERLAPPED connectOverlapped;
    LPOVERLAPPED writeOverlapped;
    LPOVERLAPPED cancelOverlapped;

    HANDLE pipe;
    HANDLE events[2];
    int handlesOpened;
    int handlesClosed;
    int waits;
    std::vector<DWORD> waitResults;  // what each wait returned
};

extern PipeScript pipeScript;

// Starts a fresh script (a client that connects while the server waits, a
// write that completes at once) and points the pipe calls at it.
void ScriptPipe();

// Calls logged since the pipe was created, for order checks.
std::vector<std::string> CallsAfter(const std::string& first);
