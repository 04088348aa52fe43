// The output formats, one row each: the parser, the usage text and the
// dispatch all read this table, so a new format is one file in this folder
// and one row in Formats.cpp.
#pragma once

#include <string>
#include <vector>

#include "Client/MachineResult.h"

struct CheckSettings;

struct RenderContext {
    bool exactBytes;             // --bytes: exact byte counts where people read sizes
    const CheckSettings* check;  // --check's thresholds and drives
};

// Renders the results of a run, in the order of the machines. One machine
// keeps the forms it always had where a format has them; a machine's source
// is what results[i].machine holds: the name as given, "." for this machine,
// or the path of a saved message (--file).
using Renderer = std::string (*)(const std::vector<MachineResult>& results,
                                 const RenderContext& context);

struct OutputFormat {
    const wchar_t* option;  // the switch, "--table"
    const char* help;       // its line in the usage text
    Renderer render;
    bool forOne;   // works for one machine
    bool forMany;  // works for several
    // The run's exit code, for a format whose readers take the state from it
    // (a monitoring check); nullptr: the exit codes of the machines.
    int (*exitCode)(const std::vector<MachineResult>& results, const RenderContext& context);
};

// Every format, the default first.
const std::vector<OutputFormat>& OutputFormats();

// The format a switch selects, or nullptr.
const OutputFormat* FindOutputFormat(const std::wstring& option);
