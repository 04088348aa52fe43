// Asks one machine for its report: optionally starts the service there, then
// reads and checks the message, all within one deadline.
#pragma once

#include <string>
#include <vector>

#include "Client/MachineResult.h"

struct RequestOptions {
    bool start;               // start KORVEXSVC through the machine's manager first
    unsigned long timeoutMs;  // the whole request: start, open and read
};

// The machine's answer, or its failure as an exit code and one line. bytes
// receives the message as read, for --save.
MachineResult AskMachine(const std::wstring& machine, const RequestOptions& options,
                         std::vector<unsigned char>& bytes);
