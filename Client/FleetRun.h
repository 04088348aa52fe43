// Asks many machines at once: at most MAX_CONCURRENT at a time, each under
// its own deadline, so that one machine's failure never delays another's.
#pragma once

#include <string>
#include <vector>

#include "Client/MachineRequest.h"

constexpr std::size_t MAX_CONCURRENT = 32;

// The results in the order of machines.
std::vector<MachineResult> AskMachines(const std::vector<std::wstring>& machines,
                                       const RequestOptions& options);
