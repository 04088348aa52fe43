// What the check says when it cannot judge the drives: one UNKNOWN line on
// standard output, where monitoring engines read the reason, and its code.
#pragma once

#include <string>

constexpr int CHECK_UNKNOWN = 3;

// "KORVEX UNKNOWN - reason\n", with no control character and no '|' (which
// would start performance data).
std::string CheckUnknownLine(const std::string& reason);
