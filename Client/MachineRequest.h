// Asks one machine for its report: optionally starts the service there, then
// reads and checks the message, all within one deadline.
#pragma once

#include <atomic>
#include <string>

#include "Client/MachineResult.h"
#include "Shared/WinApi.h"

struct RequestOptions {
    bool start;               // start KORVEXSVC through the machine's manager first
    unsigned long timeoutMs;  // the whole request: start, wait, open and read
};

// What a request is doing, published for whoever enforces its deadline from
// outside a call that blocks.
enum class RequestStage { Starting, Opening, Reading };

// The machine's answer, or its failure as an exit code and one line. Every
// call that can wait is bounded by deadline (a tick count); stage follows
// the request as it goes.
MachineResult AskMachine(const std::wstring& machine, const RequestOptions& options,
                         ULONGLONG deadline, std::atomic<RequestStage>& stage);

// The result of a machine that had not answered by its deadline, named by
// what it was doing then.
MachineResult TimedOutResult(const std::wstring& machine, RequestStage stage,
                             unsigned long timeoutMs, double seconds);
