// Asks machines at once: at most MAX_CONCURRENT at a time, each under its own
// deadline, which binds even inside a call that blocks (an open of a pipe on
// a machine that is down, a manager's RPC). A machine still not answered at
// its deadline is recorded as timed out at that moment; its worker is asked
// to give up and left behind, and a fresh one takes the next machine.
#pragma once

#include <string>
#include <vector>

#include "Client/MachineRequest.h"

constexpr std::size_t MAX_CONCURRENT = 32;
// Worker threads alive at once, those left behind in a blocked call included;
// beyond it the run waits for one of them to end.
constexpr std::size_t MAX_THREADS = 256;
// How long after its deadline a request that watches the deadline itself
// still gets to say how it ended, before it is recorded as not answered.
constexpr DWORD DEADLINE_GRACE_MS = 100;

// The results in the order of machines. A late answer of a machine already
// recorded as timed out changes nothing.
std::vector<MachineResult> AskMachines(const std::vector<std::wstring>& machines,
                                       const RequestOptions& options);

// Worker threads of every run so far that have not ended, for tests and
// benchmarks that wait for those left behind.
std::size_t WorkerThreadsAlive();
