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

// How far a run has come, for a person watching it.
struct FleetProgress {
    std::size_t total;
    std::size_t asked;  // taken up so far, answered or not
    std::size_t answered;
    std::size_t failed;
    std::size_t inFlight;
    double seconds;  // since the run began
    bool done;       // the last report of the run
};
using ProgressReporter = void (*)(const FleetProgress& progress);

// How often at most a run reports its progress.
constexpr ULONGLONG PROGRESS_INTERVAL_MS = 250;

// The results in the order of machines. A late answer of a machine already
// recorded as timed out changes nothing. progress, when given, is called on
// the calling thread at most every PROGRESS_INTERVAL_MS and once at the end.
std::vector<MachineResult> AskMachines(const std::vector<std::wstring>& machines,
                                       const RequestOptions& options,
                                       ProgressReporter progress = nullptr);

// Worker threads of every run so far that have not ended, for tests and
// benchmarks that wait for those left behind.
std::size_t WorkerThreadsAlive();
