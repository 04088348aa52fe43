// A report pipe for the client's unit tests that refuses what Windows
// refuses. Every handle remembers the rights it was opened with, and a call
// that needs a right the handle lacks fails with ERROR_ACCESS_DENIED, as the
// platform's documentation says (Wine grants them all). The clock, the
// server's answers and its owner come from the script; files other than the
// pipe are real. Standard output and error are captured.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Client/platform/ClientPlatform.h"

enum class PipeOwner { LocalSystem, Administrators, OtherUser, UnnamedUser, None, QueryFails };

// What the pipe's DACL gives an administrator: GENERIC_READ as the platform
// maps it for a file object.
constexpr DWORD ADMINISTRATOR_GRANT = FILE_GENERIC_READ;

struct ClientPipeScript {
    // The script.
    std::vector<DWORD> openErrors;  // per open of the pipe in turn, 0 succeeds; the last repeats
    std::vector<DWORD> waitErrors;  // per WaitNamedPipeW in turn, 0 succeeds; the last repeats
    PipeOwner owner;
    std::vector<unsigned char> message;
    std::vector<std::size_t> chunks;  // most bytes per read, in turn; the last repeats
    DWORD endError;                   // what a read past the message says
    std::size_t failAt;               // a read at this offset fails with readError; SIZE_MAX never
    DWORD readError;
    bool outputFails;  // writes to standard output fail as on a closed pipe

    // What the client did.
    ULONGLONG now;  // the clock, in ms; Sleep and waits move it
    int opens;
    int waits;
    int reads;
    int closes;
    int handlesOpen;
    DWORD openAccess;
    DWORD openFlags;
    DWORD openShare;
    std::wstring lookupSystem;  // the machine asked to name the owner
    std::vector<std::string> refused;
    std::string out;
    std::string err;
};

extern ClientPipeScript clientPipe;

// A fresh script: the pipe opens at once, is owned by LocalSystem and sends
// one report of sample drives in one piece. Points the client's calls at it.
void UsePipeDouble();

// A well-formed report with C: only.
std::vector<unsigned char> SampleReport();
