// Each machine's deadline binds, also inside calls that block (the open of a
// pipe on a machine that is down, a manager's RPC), through the client's seam
// with real threads and the real clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/ClientMain.h"
#include "Client/FleetRun.h"
#include "PipeDouble.h"

namespace {

class DeadlineTest : public ::testing::Test {
protected:
    void SetUp() override { UsePipeDouble(); }
    void TearDown() override
    {
        // Threads left behind in a blocked call end before the double goes.
        EXPECT_TRUE(WorkersEnded());
        EXPECT_EQ(clientPipe.handlesOpen, 0) << "a late answer closes what it opened";
        EXPECT_TRUE(clientPipe.refused.empty());
        RestoreClientCalls();
    }

    static double Seconds(ULONGLONG since)
    {
        return static_cast<double>(::GetTickCount64() - since) / 1000.0;
    }

    static std::vector<const wchar_t*> Arguments(std::vector<const wchar_t*> options,
                                                 const std::vector<std::wstring>& names)
    {
        for (const std::wstring& name : names) {
            options.push_back(name.c_str());
        }
        return options;
    }
};

TEST_F(DeadlineTest, ACallThatBlocksEndsAtTheDeadline)
{
    const struct {
        const char* what;
        DWORD openBlockMs;
        bool ignoresCancel;
        DWORD managerBlockMs;
        const char* line;
    } cases[] = {
        {"open cancelled", 3000, false, 0,
         "KorvexReport: no answer within 1 second (opening \\\\host\\pipe\\korvexsvc)\n"},
        {"open ignores the cancel, then answers late", 3000, true, 0,
         "KorvexReport: no answer within 1 second (opening \\\\host\\pipe\\korvexsvc)\n"},
        {"manager RPC", 0, false, 3000,
         "KorvexReport: no answer within 1 second (starting the Korvex Service on host)\n"},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        UseRealClock();
        clientPipe.openBlockMs = c.openBlockMs;
        clientPipe.openIgnoresCancel = c.ignoresCancel;
        clientPipe.managerBlockMs = c.managerBlockMs;
        const ULONGLONG begun = ::GetTickCount64();
        EXPECT_EQ(RunClient({L"--start", L"--timeout", L"1", L"host"}), EXIT_TIMED_OUT) << c.what;
        const double took = Seconds(begun);
        EXPECT_GE(took, 0.99) << c.what;
        EXPECT_LT(took, 1.6) << c.what << ": not the blocked call's own 3 s";
        EXPECT_EQ(clientPipe.err, c.line) << c.what;
        EXPECT_EQ(clientPipe.out, "") << c.what << ": a late answer shows nothing";
        if (c.openBlockMs != 0 && !c.ignoresCancel) {
            // The cancel itself ends the open: its worker is gone long
            // before the open's own 3 s.
            while (WorkerThreadsAlive() != 0 && Seconds(begun) < 2.5) {
                ::Sleep(5);
            }
            EXPECT_LT(Seconds(begun), 1.8) << c.what << ": the cancelled open returned";
        }
        EXPECT_TRUE(WorkersEnded()) << c.what;
        EXPECT_EQ(clientPipe.handlesOpen, 0) << c.what;
    }
}

// 64 machines that are down, half of them deaf to the cancel, and one that
// answers: two rounds of 32 at a time, each machine timed out, the good one
// answered.
TEST_F(DeadlineTest, SixtyFourMachinesThatAreDownTakeTwoRounds)
{
    UseRealClock();
    std::vector<std::wstring> names = {L"good"};
    machineScripts[L"good"] = MachineScript();
    for (int i = 0; i < 64; ++i) {
        names.push_back(L"down" + std::to_wstring(i));
        ClientPipeScript& script = machineScripts[names.back()];
        script = MachineScript();
        script.openBlockMs = 3000;
        script.openIgnoresCancel = i % 2 == 1;
    }
    const ULONGLONG begun = ::GetTickCount64();
    EXPECT_EQ(RunClient(Arguments({L"--timeout", L"1", L"--csv"}, names)), EXIT_SOME_FAILED);
    const double took = Seconds(begun);
    std::printf("64 blocked machines with --timeout 1: %.2f s (two rounds: 2.2 s)\n", took);
    EXPECT_LT(took, 3.0) << "two rounds, not the blocked calls' 3 s each";
    EXPECT_GE(took, 1.99);

    EXPECT_NE(clientPipe.out.find("\r\ngood,C:,fixed,"), std::string::npos) << clientPipe.out;
    EXPECT_EQ(clientPipe.out.find("down"), std::string::npos) << "no late answer is shown";
    std::size_t timedOut = 0;
    for (std::size_t at = 0;
         (at = clientPipe.err.find(": no answer within 1 second (opening \\\\down", at)) !=
         std::string::npos;
         ++at) {
        ++timedOut;
    }
    EXPECT_EQ(timedOut, 64U) << clientPipe.err;
    EXPECT_LE(clientPipe.mostBlocked, static_cast<int>(MAX_THREADS));
}

// The threads left behind are bounded: with more machines deaf to the cancel
// than threads may live, the run waits for some to end instead. A deadline
// of 50 ms (shorter than --timeout allows) fills the bound in eight rounds.
TEST_F(DeadlineTest, ThreadsLeftBehindAreBounded)
{
    UseRealClock();
    std::vector<std::wstring> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back(L"deaf" + std::to_wstring(i));
        ClientPipeScript& script = machineScripts[names.back()];
        script = MachineScript();
        script.openBlockMs = 2000;
        script.openIgnoresCancel = true;
    }
    const std::vector<MachineResult> results = AskMachines(names, RequestOptions{false, 50});
    ASSERT_EQ(results.size(), names.size());
    for (const MachineResult& result : results) {
        EXPECT_EQ(result.failure.code, EXIT_TIMED_OUT) << result.failure.message;
    }
    EXPECT_EQ(clientPipe.mostBlocked, static_cast<int>(MAX_THREADS)) << "the bound, reached";
    std::printf("300 machines deaf to the cancel: at most %d threads\n", clientPipe.mostBlocked);
}

// A start that takes most of the deadline leaves the busy pipe only the rest.
TEST_F(DeadlineTest, TheReadGetsOnlyWhatTheStartLeft)
{
    UseRealClock();
    clientPipe.runningAfterMs = 800;
    clientPipe.openErrors = {ERROR_PIPE_BUSY};
    clientPipe.waitErrors = {ERROR_SEM_TIMEOUT};
    const ULONGLONG begun = ::GetTickCount64();
    EXPECT_EQ(RunClient({L"--start", L"--timeout", L"1", L"host"}), EXIT_BUSY) << clientPipe.err;
    EXPECT_LT(Seconds(begun), 1.15);
    EXPECT_LE(clientPipe.longestWaitMs, 250U) << "the wait for the busy pipe got a fresh timeout";
    EXPECT_GE(clientPipe.longestWaitMs, 100U);
}

// Waiting for RUNNING, on the scripted clock: polls pause, back off, and
// still notice RUNNING within 10 ms of its report.
TEST_F(DeadlineTest, TheStartIsNoticedAtOnceWithoutATightLoop)
{
    clientPipe.runningAfterMs = 500;
    EXPECT_EQ(RunClient({L"--start"}), EXIT_DONE) << clientPipe.err;
    const ULONGLONG noticed = clientPipe.firstOpenAt - clientPipe.startedAt;
    EXPECT_GE(noticed, 500U);
    EXPECT_LE(noticed, 510U);
    ASSERT_FALSE(clientPipe.sleeps.empty()) << "a pause between polls";
    EXPECT_LT(clientPipe.sleeps.front(), 10U) << "the first poll comes soon";
    for (DWORD pause : clientPipe.sleeps) {
        EXPECT_GE(pause, 1U) << "never a tight loop";
        EXPECT_LE(pause, 10U);
    }
    EXPECT_LT(clientPipe.queries, 100) << "backed off";
}

// Without threads every machine is still asked, once, and answers count.
TEST_F(DeadlineTest, WithoutThreadsEveryMachineIsStillAskedOnce)
{
    clientProcessCalls.CreateThread = [](LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                         LPVOID, DWORD, LPDWORD) -> HANDLE {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    };
    for (const wchar_t* name : {L"one", L"two", L"three"}) {
        machineScripts[name] = MachineScript();
    }
    machineScripts[L"two"].openErrors = {ERROR_FILE_NOT_FOUND};
    EXPECT_EQ(RunClient({L"--csv", L"one", L"two", L"three"}), EXIT_SOME_FAILED);
    for (const wchar_t* name : {L"one", L"two", L"three"}) {
        EXPECT_EQ(machineScripts[name].opens, 1) << "asked once";
    }
    EXPECT_NE(clientPipe.out.find("\r\nthree,C:"), std::string::npos);

    machineScripts[L"two"] = MachineScript();
    machineScripts[L"one"].opens = 0;
    EXPECT_EQ(RunClient({L"--csv", L"one", L"two"}), EXIT_DONE);
    EXPECT_EQ(machineScripts[L"one"].opens, 1);

    // Asked by the run itself, a machine still has the whole --timeout.
    UseRealClock();
    machineScripts[L"one"] = MachineScript();
    machineScripts[L"one"].runningAfterMs = 50;
    EXPECT_EQ(RunClient({L"--start", L"--timeout", L"1", L"one"}), EXIT_DONE) << clientPipe.err;
}

// Without the event that wakes the coordinator nobody could be overseen: the
// run asks every machine itself, each once.
TEST_F(DeadlineTest, WithoutItsEventTheRunStillAsksEveryMachineOnce)
{
    // The coordinator's event is the auto-reset one; the reads' own still work.
    clientProcessCalls.CreateEventW = [](LPSECURITY_ATTRIBUTES security, BOOL manualReset,
                                         BOOL initial, LPCWSTR name) -> HANDLE {
        if (!manualReset) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        return ::CreateEventW(security, manualReset, initial, name);
    };
    for (const wchar_t* name : {L"one", L"two"}) {
        machineScripts[name] = MachineScript();
    }
    EXPECT_EQ(RunClient({L"--csv", L"one", L"two"}), EXIT_DONE) << clientPipe.err;
    for (const wchar_t* name : {L"one", L"two"}) {
        EXPECT_EQ(machineScripts[name].opens, 1) << "asked once";
    }
    EXPECT_EQ(WorkerThreadsAlive(), 0U);
}

}  // namespace
