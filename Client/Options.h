// The client's command line, as the platform hands it over in UTF-16.
#pragma once

#include <string>
#include <vector>

#include "Client/CheckRanges.h"
#include "Client/Failure.h"
#include "Client/render/Formats.h"

struct ClientOptions {
    std::vector<std::wstring> servers;  // in order, each once; empty: this machine
    std::wstring serversFile;           // --servers-from FILE
    std::wstring saveFile;              // --save FILE
    std::wstring readFile;              // --file FILE
    std::wstring outputFile;            // --output FILE
    const OutputFormat* format;         // a row of OutputFormats(); the first unless given
    bool formatGiven;
    bool exactBytes;
    bool help;
    bool version;
    bool start;
    unsigned long timeoutMs;
    bool timeoutGiven;
    CheckSettings check;           // --warning, --critical, --*-free, --drives, --types
    std::string checkOptionGiven;  // the first of them given, for "needs --check"
};

// True when the arguments ask for the check: its usage errors are UNKNOWN then.
bool AsksForCheck(int argc, const wchar_t* const* argv);

// How long one machine may take when --timeout is not given: enough for a
// survey slowed by a lost network drive.
constexpr unsigned long DEFAULT_TIMEOUT_MS = 30000;

// Fills options from the arguments after the program name; a bad argument
// (EXIT_BAD_ARGUMENT with its one line) when they do not make sense. Nothing
// is opened.
Failure ParseOptions(int argc, const wchar_t* const* argv, ClientOptions& options);

// The checks that need the whole list of machines, --servers-from included,
// once repeated names are dropped.
Failure CheckMachineCount(const ClientOptions& options);

// --help: the usage lines, the formats as their table lists them.
std::string UsageText();
