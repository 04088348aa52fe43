// The machines of the client's unit tests, behind a double of the platform
// that refuses what Windows refuses. Every pipe handle remembers the rights
// it was opened with, and a call that needs a right the handle lacks fails
// with ERROR_ACCESS_DENIED, as the platform's documentation says (Wine
// grants them all). Each machine's pipe and service manager follow a script;
// the clock is scripted too unless a test asks for the real one. Files other
// than the pipe are real; standard output and error are captured.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "Client/platform/ClientPlatform.h"

enum class PipeOwner {
    LocalSystem,
    Administrators,
    OtherUser,
    UnnamedUser,
    Users,
    Everyone,
    AuthenticatedUsers,
    None,
    QueryFails,
};

// What the pipe's DACL gives an administrator: GENERIC_READ as the platform
// maps it for a file object.
constexpr DWORD ADMINISTRATOR_GRANT = FILE_GENERIC_READ;

struct ClientPipeScript {
    // The machine's pipe.
    std::vector<DWORD> openErrors;  // per open of the pipe in turn, 0 succeeds; the last repeats
    std::vector<DWORD> waitErrors;  // per WaitNamedPipeW in turn, 0 succeeds; the last repeats
    PipeOwner owner;
    std::vector<unsigned char> message;
    std::vector<std::size_t> chunks;  // most bytes per read, in turn; the last repeats
    DWORD endError;                   // what a read past the message says
    std::size_t failAt;               // a read at this offset fails with readError; SIZE_MAX never
    DWORD readError;
    std::size_t hangAt;      // a read at this offset stays pending until cancelled; SIZE_MAX never
    DWORD answerMs;          // real time the first read takes (with the real clock)
    DWORD openBlockMs;       // real time each open blocks first, as for a machine that is down
    bool openIgnoresCancel;  // CancelSynchronousIo does not end the blocked open

    // The machine's service control manager.
    DWORD managerError;         // nonzero: OpenSCManagerW fails with it
    DWORD managerBlockMs;       // real time OpenSCManagerW blocks, whatever is cancelled
    DWORD openServiceError;     // nonzero: OpenServiceW fails with it
    DWORD startError;           // nonzero: StartServiceW fails with it
    std::vector<DWORD> states;  // per QueryServiceStatus in turn; the last repeats
    DWORD runningAfterMs;       // nonzero: RUNNING this long after the start, on the clock in use
    DWORD stoppedExitCode;

    // What the client did with this machine.
    int opens;
    int waits;
    int reads;
    int starts;
    int queries;
    DWORD openAccess;
    DWORD openFlags;
    DWORD openShare;
    DWORD serviceAccess;
    std::wstring lookupSystem;  // the machine asked to name the owner
    std::wstring managerName;   // what OpenSCManagerW was given: "(null)" for this machine
    ULONGLONG startedAt;        // the clock at StartServiceW
    ULONGLONG firstOpenAt;      // the clock at the first open of the pipe
    DWORD longestWaitMs;        // the longest WaitNamedPipeW asked for

    // Of the whole run; kept in clientPipe only.
    bool outputFails;         // writes to standard output fail as on a closed pipe
    std::size_t outputPiece;  // nonzero: a write to standard output takes at most this much
    int allOpens;             // every CreateFileW, of pipes and files alike
    ULONGLONG now;            // the scripted clock, in ms; Sleep and waits move it
    int closes;
    int handlesOpen;  // pipe, event-free: pipe and manager handles not yet closed
    std::vector<std::string> refused;
    int inFlight;  // machines answering at this moment (with the real clock)
    int mostInFlight;
    int blockedNow;  // calls blocked in openBlockMs or managerBlockMs at this moment
    int mostBlocked;
    std::vector<DWORD> sleeps;  // each Sleep on the scripted clock
    std::string out;
    std::string err;
};

// The script of every machine without one of its own, and the run's record.
extern ClientPipeScript clientPipe;
// Scripts of named machines ("." for this one), for runs that ask several.
extern std::map<std::wstring, ClientPipeScript> machineScripts;

// A fresh script: the pipe opens at once, is owned by LocalSystem and sends
// one report of sample drives in one piece; the service starts at once.
// Points the client's calls at the double.
void UsePipeDouble();

// Puts every client call table back when it goes out of scope, so that a
// failing assertion never leaves them patched for the next test.
struct RestoredClientCalls {
    RestoredClientCalls() = default;
    ~RestoredClientCalls() { RestoreClientCalls(); }
    RestoredClientCalls(const RestoredClientCalls&) = delete;
    RestoredClientCalls& operator=(const RestoredClientCalls&) = delete;
};

// The clock and the waits become the real ones, for runs of many machines.
void UseRealClock();

// A machine script like the default one.
ClientPipeScript MachineScript();

// Runs KorvexReport with these arguments after its name; its exit code.
int RunClient(std::vector<const wchar_t*> arguments);

// Waits until every worker thread of the runs so far has ended, those left
// behind in a blocked call included; false after 20 s.
bool WorkersEnded();

// A well-formed report with C: only.
std::vector<unsigned char> SampleReport();
