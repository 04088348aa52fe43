// Measures the client asking many machines: 200 simulated machines behind the
// client's call tables, each answering after its own delay of 20 to 200 ms.
// Prints the wall time against the ideal that the limit of 32 at a time
// allows, and the peak memory each machine costs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Client/FleetRun.h"
#include "Client/platform/ClientPlatform.h"
#include "Svc/report/DriveReport.h"
// After the Windows headers, which it relies on.
#include <psapi.h>

namespace {

constexpr int MACHINES = 200;

struct Simulated {
    DWORD delayMs;
    std::size_t position;
    bool answered;
};

SRWLOCK lock = SRWLOCK_INIT;
std::map<HANDLE, Simulated> open;
std::vector<DWORD> delays;
char slots[MACHINES];
DriveReport report;

HANDLE WINAPI SimulatedCreateFileW(LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                   HANDLE)
{
    // \\hostN\pipe\korvexsvc
    const auto n = static_cast<std::size_t>(std::wcstol(name + 6, nullptr, 10));
    AcquireSRWLockExclusive(&lock);
    HANDLE handle = &slots[n];
    open[handle] = Simulated{delays[n], 0, false};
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
    if (!machine.answered) {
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

}  // namespace

int main()
{
    report.driveMask = 1U << 2;
    report.drives[2].driveType = 3;
    report.drives[2].totalBytes = 1ULL << 40;
    // A fixed spread of delays from 20 to 200 ms, the same every run.
    unsigned seed = 12345;
    std::vector<std::wstring> machines;
    for (int i = 0; i < MACHINES; ++i) {
        seed = seed * 1103515245U + 12345U;
        delays.push_back(20 + (seed >> 16) % 181);
        machines.push_back(L"host" + std::to_wstring(i));
    }
    clientFileCalls.CreateFileW = SimulatedCreateFileW;
    clientFileCalls.ReadFile = SimulatedReadFile;
    clientFileCalls.GetOverlappedResult = SimulatedGetOverlappedResult;
    clientFileCalls.CloseHandle = SimulatedCloseHandle;
    clientSecurityCalls.GetSecurityInfo = SimulatedGetSecurityInfo;

    const SIZE_T before = PeakWorkingSet();
    const double begun = Now();
    const std::vector<MachineResult> results = AskMachines(machines, RequestOptions{false, 30000});
    const double wall = Now() - begun;
    const SIZE_T after = PeakWorkingSet();

    int answered = 0;
    for (const MachineResult& result : results) {
        answered += result.code == 0 ? 1 : 0;
    }
    std::printf("fleet: %d simulated machines, %d answered, delays 20 to 200 ms\n", MACHINES,
                answered);
    std::printf("fleet: wall time %.3f s; ideal with 32 at a time %.3f s (ratio %.2f); "
                "fixed batches of 32 %.3f s\n",
                wall, IdealSeconds(), wall / IdealSeconds(), BatchSeconds());
    std::printf("fleet: peak working set %.1f MiB, grew by %.1f KiB, %.1f KiB a machine\n",
                static_cast<double>(after) / 1048576.0,
                static_cast<double>(after - before) / 1024.0,
                static_cast<double>(after - before) / 1024.0 / MACHINES);
    return answered == MACHINES ? 0 : 1;
}
