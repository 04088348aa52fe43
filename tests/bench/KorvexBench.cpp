// Measures what serving one drive report costs under the platform it runs on:
// the bare survey in-process, the time a client waits from a successful open
// to the complete message (console debug mode or the real service), the
// start-up to SERVICE_RUNNING, the server's peak working set, and the whole
// client process against the probe's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Client/ReportPipe.h"
#include "Shared/DriveReport.h"
#include "Shared/ServiceNames.h"
#include "Shared/WinApi.h"
#include "Svc/report/DriveSurvey.h"
#include "tests/helpers/ToolSupport.h"
#include <psapi.h>

namespace {

// Takes the values by copy because it sorts them; the caller's list keeps its run order. The scale
// turns the stored unit into the printed one: 0.0042 s times 1000 prints as 4.200 ms.
void PrintFigures(const char* name, std::vector<double> values, double scale, const char* unit)
{
    if (values.empty()) {
        std::printf("%-28s no runs\n", name);
        return;
    }
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: ten runs give index 5, the
    // sixth smallest.
    const double median = values[values.size() / 2];
    // Integer division keeps the index below the size: 20 runs give index 18, the second largest,
    // while 10 runs give index 9, which is the maximum itself.
    const double p90 = values[values.size() * 9 / 10];
    std::printf("%-28s runs %3zu  median %9.3f %s  min %9.3f  p90 %9.3f  max %9.3f\n", name,
                values.size(), median * scale, unit, values.front() * scale, p90 * scale,
                values.back() * scale);
}

// Returns true in every case, since SurveyDrives reports no failure to its caller; drives that
// cannot be queried are part of the time measured.
bool BenchSurvey(int runs)
{
    std::vector<double> times;
    static DriveReport report;
    for (int i = 0; i < runs; ++i) {
        const double begun = Now();
        SurveyDrives(report);
        times.push_back(Now() - begun);
    }
    PrintFigures("bare survey (26 letters)", times, 1000.0, "ms");
    return true;
}

// One client read: seconds from the successful open to the whole message,
// read the way every client of the project reads it.
bool TimeOneRead(double* seconds)
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    PipeRead read = {};
    // The debug server has only just been started and may not have created its pipe yet, so failed
    // opens are retried for up to ten seconds.
    const double deadline = Now() + 10.0;
    while (pipe == INVALID_HANDLE_VALUE && Now() < deadline) {
        pipe = OpenReportPipe(REPORT_PIPE_NAME, 1000, read);
        if (pipe == INVALID_HANDLE_VALUE) {
            ::Sleep(1);
        }
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The clock starts only after the open succeeded, so the server's start-up and the retries
    // above stay out of the figure.
    const double opened = Now();
    std::vector<unsigned char> bytes;
    // The owner check counts towards the time, and a pipe that fails it is not read at all. The
    // read's deadline is in GetTickCount64 milliseconds, not in the seconds of Now().
    const bool whole = CheckPipeOwner(pipe, std::wstring(), read) &&
                       ReadPipeBytes(pipe, ::GetTickCount64() + 10000, bytes, read);
    *seconds = Now() - opened;
    ::CloseHandle(pipe);
    return whole;
}

// The server's peak working set, read right after its reply while it is
// still alive (the platform may forget the figures of an ended process).
void SamplePeak(HANDLE process, std::vector<double>& peaks)
{
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    // A missing handle, a failed query or a peak of zero adds no sample, so the peak line may show
    // fewer runs than the timing line.
    if (process != nullptr && ::GetProcessMemoryInfo(process, &memory, sizeof memory) &&
        memory.PeakWorkingSetSize != 0) {
        peaks.push_back(static_cast<double>(memory.PeakWorkingSetSize));
    }
}

// Each Bench... returns false when a run failed: a figure made of fewer runs
// than asked for must not pass as a measurement.
bool BenchDebugServe(int runs, const wchar_t* service)
{
    bool allRan = true;
    std::vector<double> times;
    std::vector<double> peaks;
    for (int i = 0; i < runs; ++i) {
        std::wstring commandLine = L"\"" + std::wstring(service) + L"\" -debug";
        // The server's console lines would drown the figures.
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION process = {};
        // CreateProcessW may write into the command line, so it gets the string's own buffer,
        // built anew for each run, and never a literal.
        if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process)) {
            std::printf("cannot start the server: %lu\n", ::GetLastError());
            return false;
        }
        double seconds = 0;
        if (TimeOneRead(&seconds)) {
            times.push_back(seconds);
        } else {
            std::printf("run %d: no report from the debug server\n", i);
            // The loop goes on after a failed read: the process is still sampled, waited for and
            // closed, and only the final result remembers the failure.
            allRan = false;
        }
        SamplePeak(process.hProcess, peaks);
        ::WaitForSingleObject(process.hProcess, 10000);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    PrintFigures("debug mode: open to message", times, 1000.0, "ms");
    PrintFigures("debug mode: peak working set", peaks, 1.0 / 1024.0, "KiB");
    return allRan;
}

// Polls until the service is in exactly this state. False means that the query failed or that the
// deadline, in seconds of Now(), passed; pid is written only on success.
bool WaitForState(SC_HANDLE service, DWORD state, double deadline, DWORD* pid)
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    while (Now() < deadline) {
        if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<LPBYTE>(&status), sizeof status, &needed)) {
            return false;
        }
        if (status.dwCurrentState == state) {
            *pid = status.dwProcessId;
            return true;
        }
        ::Sleep(0);
    }
    return false;
}

// The installed service, to start and query; null (and a line) when it is not.
SC_HANDLE OpenBenchService(SC_HANDLE* manager)
{
    *manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // Without a manager there is nothing to open, and the error printed below is then that of
    // OpenSCManagerW.
    SC_HANDLE service = *manager == nullptr ? nullptr
                                            : ::OpenServiceW(*manager, SERVICE_NAME,
                                                             SERVICE_START | SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        // Printed before the manager is closed, so that closing cannot replace the error code.
        // After a null return the caller has no handle left to close.
        std::printf("service not installed: %lu\n", ::GetLastError());
        if (*manager != nullptr) {
            ::CloseServiceHandle(*manager);
        }
    }
    return service;
}

// Each run is one whole life of the service: start, one report, stop. The server ends after a
// single client, so every figure comes from a fresh process.
bool BenchService(int runs)
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = OpenBenchService(&manager);
    if (service == nullptr) {
        return false;
    }
    bool allRan = true;
    std::vector<double> startups;
    std::vector<double> reads;
    std::vector<double> peaks;
    for (int i = 0; i < runs; ++i) {
        const double begun = Now();
        DWORD pid = 0;
        if (!::StartServiceW(service, 0, nullptr) ||
            !WaitForState(service, SERVICE_RUNNING, begun + 10.0, &pid)) {
            std::printf("run %d: start failed: %lu\n", i, ::GetLastError());
            allRan = false;
            // Ends the loop but not the function: the figures gathered so far are still printed
            // and the handles closed.
            break;
        }
        startups.push_back(Now() - begun);
        // Opened before the read, because the service ends after its reply and its pid would then
        // mean nothing. The handle keeps the process object alive for the sample and the wait.
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
        double seconds = 0;
        if (TimeOneRead(&seconds)) {
            reads.push_back(seconds);
        } else {
            std::printf("run %d: no report from the service\n", i);
            allRan = false;
        }
        SamplePeak(process, peaks);
        DWORD ignored = 0;
        // The next StartServiceW fails while the service is still running, so the round ends only
        // once it has stopped or ten seconds are over.
        WaitForState(service, SERVICE_STOPPED, Now() + 10.0, &ignored);
        if (process != nullptr) {
            ::WaitForSingleObject(process, 5000);
            ::CloseHandle(process);
        }
    }
    PrintFigures("service: start to RUNNING", startups, 1000.0, "ms");
    PrintFigures("service: open to message", reads, 1000.0, "ms");
    PrintFigures("service: peak working set", peaks, 1.0 / 1024.0, "KiB");
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return allRan;
}

// Runs one command line to its end with its output thrown away; seconds.
bool TimeProcess(std::wstring commandLine, double* seconds)
{
    // The TRUE makes the NUL handle inheritable; together with the TRUE passed to CreateProcessW
    // it lets the child use it for its output.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION process = {};
    const double begun = Now();
    const bool started = ::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process) != 0;
    // Starts as a failure. A child still running after the wait reports STILL_ACTIVE (259), which
    // is not 0 and so fails as well.
    DWORD code = 1;
    if (started) {
        ::WaitForSingleObject(process.hProcess, 30000);
        *seconds = Now() - begun;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    if (nul != INVALID_HANDLE_VALUE) {
        ::CloseHandle(nul);
    }
    return started && code == 0;
}

// Picks the same element as PrintFigures, so the ratio agrees with the medians printed above it.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The whole KorvexReport process against the whole probe process, each
// reading a fresh start of the service, alternating.
bool BenchClients(int runs, const std::wstring& clientExe, const std::wstring& probeExe)
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = OpenBenchService(&manager);
    if (service == nullptr) {
        return false;
    }
    bool allRan = true;
    // Quoted, so that a path with spaces stays one argument.
    const std::wstring commands[2] = {L"\"" + clientExe + L"\" --bytes",
                                      L"\"" + probeExe + L"\" read"};
    std::vector<double> times[2];
    // Even rounds run the client, odd ones the probe: with runs = 3, rounds 0, 2 and 4 go to
    // times[0] and 1, 3 and 5 to times[1]. A slow drift of the machine thus touches both alike.
    for (int i = 0; i < 2 * runs; ++i) {
        DWORD pid = 0;
        if (!::StartServiceW(service, 0, nullptr) ||
            !WaitForState(service, SERVICE_RUNNING, Now() + 10.0, &pid)) {
            std::printf("run %d: start failed: %lu\n", i, ::GetLastError());
            allRan = false;
            break;
        }
        double seconds = 0;
        if (TimeProcess(commands[i % 2], &seconds)) {
            times[i % 2].push_back(seconds);
        } else {
            std::printf("run %d: the client failed\n", i);
            allRan = false;
        }
        // Each command uses up the one report of this start, so the service must be down before
        // the other command's turn.
        WaitForState(service, SERVICE_STOPPED, Now() + 10.0, &pid);
    }
    PrintFigures("KorvexReport: whole process", times[0], 1000.0, "ms");
    PrintFigures("probe read: whole process", times[1], 1000.0, "ms");
    // An empty list has a median of 0, which must not become the divisor. Above 1, the ratio means
    // that KorvexReport took longer than the probe.
    if (!times[0].empty() && !times[1].empty()) {
        std::printf("%-28s %.2f\n", "ratio of the medians", Median(times[0]) / Median(times[1]));
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return allRan;
}

}  // namespace

// KorvexBench survey N | debug N PATH-TO-KorvexSvc.exe | service N |
// clients N KorvexReport.exe KorvexProbe.exe
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::printf("usage: KorvexBench survey N | debug N SERVICE_EXE | service N |"
                    " clients N CLIENT_EXE PROBE_EXE\n");
        return 64;
    }
    const int runs = static_cast<int>(std::strtol(argv[2], nullptr, 10));
    bool ran = false;
    if (std::strcmp(argv[1], "survey") == 0) {
        ran = BenchSurvey(runs);
    } else if (std::strcmp(argv[1], "debug") == 0 && argc > 3) {
        // The widened string is a temporary that lives until the whole statement ends, so the
        // pointer stays valid throughout the call.
        ran = BenchDebugServe(runs, Widen(argv[3]).c_str());
    } else if (std::strcmp(argv[1], "clients") == 0 && argc > 4) {
        ran = BenchClients(runs, Widen(argv[3]), Widen(argv[4]));
    } else if (std::strcmp(argv[1], "service") == 0) {
        ran = BenchService(runs);
    } else {
        return 64;
    }
    // 0 means that every run succeeded and 1 that at least one failed; 64 is kept for a command
    // line that fits no mode.
    return ran ? 0 : 1;
}
