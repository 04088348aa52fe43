// Measures the client asking many machines through its call tables:
// - 200 simulated machines answering after 20 to 200 ms: wall time against
//   the ideal that 32 at a time allow;
// - the memory of a run, as a fixed cost (32 machines) and a cost per
//   machine (5,000 that answer with one drive, and with seven; 100,000 names
//   that all fail at once);
// - 64 machines whose open blocks past the deadline: wall time against two
//   rounds of 32.
// Exits non-zero when a run did not end as it must.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Client/ExitCodes.h"
#include "Client/FleetRun.h"
#include "Client/platform/ClientPlatform.h"
#include "Shared/DriveReport.h"
#include "tests/helpers/ToolSupport.h"
// After the Windows headers, which it relies on.
#include <psapi.h>

namespace {

constexpr std::size_t DELAYED_MACHINES = 200;

enum class Behaviour { Answers, Missing, Blocks };

struct Simulated {
    DWORD delayMs;
    std::size_t position;
    bool answered;
};

constexpr DWORD BLOCK_MS = 3000;

SRWLOCK lock = SRWLOCK_INIT;
std::map<HANDLE, Simulated> open;
std::vector<DWORD> delays;  // per machine; empty: no delay
Behaviour behaviour = Behaviour::Answers;
constexpr std::size_t SLOTS = 100000;
char slots[SLOTS];
DriveReport report;

HANDLE WINAPI SimulatedCreateFileW(LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                   HANDLE)
{
    if (behaviour == Behaviour::Missing) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (behaviour == Behaviour::Blocks) {
        ::Sleep(BLOCK_MS);  // a machine that is down, deaf to the cancel
        ::SetLastError(ERROR_BAD_NETPATH);
        return INVALID_HANDLE_VALUE;
    }
    // \\hostN\pipe\korvexsvc
    const auto n = static_cast<std::size_t>(std::wcstol(name + 6, nullptr, 10));
    AcquireSRWLockExclusive(&lock);
    HANDLE handle = &slots[n % SLOTS];
    open[handle] = Simulated{delays.empty() ? 0 : delays[n], 0, false};
    ReleaseSRWLockExclusive(&lock);
    return handle;
}

DWORD WINAPI SimulatedGetSecurityInfo(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner,
                                      PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR* descriptor)
{
    *owner = nullptr;
    *descriptor = nullptr;
    return ERROR_SUCCESS;
}

BOOL WINAPI SimulatedReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD,
                              LPOVERLAPPED overlapped)
{
    AcquireSRWLockExclusive(&lock);
    Simulated machine = open[file];
    ReleaseSRWLockExclusive(&lock);
    if (!machine.answered && machine.delayMs != 0) {
        ::Sleep(machine.delayMs);  // the survey
    }
    if (machine.position >= sizeof report) {
        ::SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    const std::size_t piece = std::min<std::size_t>(size, sizeof report - machine.position);
    std::memcpy(buffer, reinterpret_cast<const unsigned char*>(&report) + machine.position, piece);
    overlapped->Internal = 0;
    overlapped->InternalHigh = piece;
    AcquireSRWLockExclusive(&lock);
    open[file].position += piece;
    open[file].answered = true;
    ReleaseSRWLockExclusive(&lock);
    return TRUE;
}

BOOL WINAPI SimulatedGetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL)
{
    *bytes = static_cast<DWORD>(overlapped->InternalHigh);
    return TRUE;
}

BOOL WINAPI SimulatedCloseHandle(HANDLE handle)
{
    AcquireSRWLockExclusive(&lock);
    const bool simulated = open.erase(handle) == 1;
    ReleaseSRWLockExclusive(&lock);
    return simulated ? TRUE : ::CloseHandle(handle);
}

// The shortest run 32 workers could make of the delays taken in order, each
// worker taking the next machine as soon as it is free.
double IdealSeconds()
{
    std::vector<double> free(MAX_CONCURRENT, 0.0);
    for (DWORD delay : delays) {
        auto earliest = std::min_element(free.begin(), free.end());
        *earliest += delay / 1000.0;
    }
    return *std::max_element(free.begin(), free.end());
}

// The same delays in fixed batches of 32, each as long as its slowest machine.
double BatchSeconds()
{
    double total = 0;
    for (std::size_t start = 0; start < delays.size(); start += MAX_CONCURRENT) {
        const auto end = delays.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(delays.size(), start + MAX_CONCURRENT));
        total +=
            *std::max_element(delays.begin() + static_cast<std::ptrdiff_t>(start), end) / 1000.0;
    }
    return total;
}

SIZE_T PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory);
    return memory.PeakWorkingSetSize;
}

std::vector<std::wstring> Names(std::size_t count)
{
    std::vector<std::wstring> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(L"host" + std::to_wstring(i));
    }
    return names;
}

// Asks count machines; the number that answered, the wall time and the peak
// working set after the run.
std::size_t Run(std::size_t count, DWORD timeoutMs, double& wall, SIZE_T& peak)
{
    const std::vector<std::wstring> machines = Names(count);
    const double begun = Now();
    std::size_t answered = 0;
    {
        const std::vector<MachineResult> results =
            AskMachines(machines, RequestOptions{false, timeoutMs});
        for (const MachineResult& result : results) {
            answered += Answered(result) ? 1 : 0;
        }
        peak = PeakWorkingSet();
    }
    wall = Now() - begun;
    return answered;
}

bool BenchDelays()
{
    unsigned seed = 12345;  // a fixed spread of delays, the same every run
    for (std::size_t i = 0; i < DELAYED_MACHINES; ++i) {
        seed = seed * 1103515245U + 12345U;
        delays.push_back(20 + (seed >> 16) % 181);
    }
    double wall = 0;
    SIZE_T peak = 0;
    const std::size_t answered = Run(DELAYED_MACHINES, 30000, wall, peak);
    std::printf("fleet: %zu simulated machines, %zu answered, delays 20 to 200 ms\n",
                DELAYED_MACHINES, answered);
    std::printf("fleet: wall time %.3f s; ideal with 32 at a time %.3f s (ratio %.2f); "
                "fixed batches of 32 %.3f s\n",
                wall, IdealSeconds(), wall / IdealSeconds(), BatchSeconds());
    delays.clear();
    return answered == DELAYED_MACHINES;
}

// The peak working set only grows: a small run first gives the fixed cost
// (threads, the run's own state), larger ones the cost of each machine.
bool BenchMemory()
{
    const SIZE_T start = PeakWorkingSet();
    double wall = 0;
    SIZE_T small = 0;
    bool ok = Run(MAX_CONCURRENT, 30000, wall, small) == MAX_CONCURRENT;
    std::printf("fleet memory: fixed cost %.1f KiB (a run of %zu machines)\n",
                static_cast<double>(small - start) / 1024.0, MAX_CONCURRENT);
    SIZE_T answering = 0;
    ok = Run(5000, 30000, wall, answering) == 5000 && ok;
    std::printf("fleet memory: 5,000 answering machines in %.3f s: %.2f KiB a machine\n", wall,
                static_cast<double>(answering - small) / 1024.0 / (5000 - MAX_CONCURRENT));
    // A machine as servers often are: seven drives, C: to I:.
    report.driveMask = 0x7FU << 2;
    for (std::size_t n = 2; n < 9; ++n) {
        report.drives[n] = report.drives[2];
    }
    SIZE_T seven = 0;
    ok = Run(5000, 30000, wall, seven) == 5000 && ok;
    std::printf("fleet memory: 5,000 answering machines of seven drives: %.2f KiB a machine\n",
                static_cast<double>(seven - small) / 1024.0 / (5000 - MAX_CONCURRENT));
    report.driveMask = 1U << 2;
    for (std::size_t n = 3; n < 9; ++n) {
        report.drives[n] = DriveEntry{};
    }
    answering = std::max(answering, seven);
    behaviour = Behaviour::Missing;
    SIZE_T failing = 0;
    ok = Run(100000, 30000, wall, failing) == 0 && ok;
    std::printf("fleet memory: 100,000 names failing at once in %.3f s: peak %.1f MiB, "
                "%.2f KiB a failed machine\n",
                wall, static_cast<double>(failing) / 1048576.0,
                static_cast<double>(failing - answering) / 1024.0 / 100000.0);
    behaviour = Behaviour::Answers;
    return ok;
}

bool BenchBlocked()
{
    behaviour = Behaviour::Blocks;
    double wall = 0;
    SIZE_T peak = 0;
    const bool ok = Run(64, 1000, wall, peak) == 0;
    const double ideal = 2 * (1.0 + DEADLINE_GRACE_MS / 1000.0);
    std::printf("fleet: 64 machines whose open blocks %.0f s, deadline 1 s: wall %.3f s, "
                "two rounds %.3f s (ratio %.2f)\n",
                BLOCK_MS / 1000.0, wall, ideal, wall / ideal);
    behaviour = Behaviour::Answers;
    return ok;
}

}  // namespace

int main()
{
    report.driveMask = 1U << 2;
    report.drives[2].driveType = 3;
    report.drives[2].totalBytes = 1ULL << 40;
    clientFileCalls.CreateFileW = SimulatedCreateFileW;
    clientFileCalls.ReadFile = SimulatedReadFile;
    clientFileCalls.GetOverlappedResult = SimulatedGetOverlappedResult;
    clientFileCalls.CloseHandle = SimulatedCloseHandle;
    clientSecurityCalls.GetSecurityInfo = SimulatedGetSecurityInfo;

    const bool memory = BenchMemory();
    const bool delayed = BenchDelays();
    const bool blocked = BenchBlocked();
    if (!memory || !delayed || !blocked) {
        std::printf("fleet: a run did not end as it must\n");
        return 1;
    }
    return 0;
}
