// The output formats as a test reaches them: by their switch, through the
// table the client dispatches with.
#pragma once

#include <string>
#include <vector>

#include "Client/render/Formats.h"

inline std::string Rendered(const wchar_t* option, const std::vector<MachineResult>& results,
                            bool exactBytes = false)
{
    return FindOutputFormat(option)->render(results, RenderContext{exactBytes, nullptr});
}

// The result of a machine that answered with report.
inline MachineResult AnswerOf(const DriveReport& report, const wchar_t* machine)
{
    MachineResult result = {};
    result.machine = machine;
    KeepReport(report, result);
    return result;
}
