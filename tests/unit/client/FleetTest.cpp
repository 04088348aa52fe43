// Many machines in one run, through the client's seam: outcomes, order,
// concurrency, exit codes, and each output format against exact text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Client/ClientMain.h"
#include "Client/TextCoding.h"
#include "KorvexVersion.h"
#include "PipeDouble.h"
#include "Rendered.h"
#include "Shared/DriveReport.h"

namespace {

// Asks scripted machines through RunClient, mostly several in one run, and checks that each ends
// in its own outcome, that the text follows the order of the arguments and that the exit code sums
// up the run. Machine stores a script by name before the run; clientPipe collects the output and
// errors, and also scripts the machine when a test gives it no script of its own. Tests whose
// delays and timeouts must really pass call UseRealClock after UsePipeDouble. TearDown checks that
// the handles are closed before it restores the calls.
class FleetTest : public ::testing::Test {
protected:
    void SetUp() override { UsePipeDouble(); }
    void TearDown() override
    {
        EXPECT_EQ(clientPipe.handlesOpen, 0) << "every pipe and manager handle is closed";
        EXPECT_TRUE(clientPipe.refused.empty());
        RestoreClientCalls();
    }

    // Gives the named machine a fresh script and returns it for the test to change. A second call
    // for the same name discards what was set before.
    static ClientPipeScript& Machine(const wchar_t* name)
    {
        machineScripts[name] = MachineScript();
        return machineScripts[name];
    }

    // Splits err at its line feeds and drops them: "a\nb\n" gives a and b. Text after the last
    // line feed would not be returned.
    static std::vector<std::string> ErrorLines()
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = clientPipe.err.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(clientPipe.err.substr(start, end - start));
        }
        return lines;
    }
};

// One machine of each outcome, started first: every failure is reported for
// its own machine, in the order given, and the answers are all there.
TEST_F(FleetTest, EachMachineEndsInItsOwnOutcome)
{
    UseRealClock();
    Machine(L"ok1");
    Machine(L"down").openErrors = {ERROR_FILE_NOT_FOUND};
    Machine(L"locked").openErrors = {ERROR_ACCESS_DENIED};
    ClientPipeScript& busy = Machine(L"busy");
    busy.openErrors = {ERROR_PIPE_BUSY};
    // The pipe is busy at the open and the wait for it times out, so this machine ends as busy
    // (code 5) and not as timed out (code 11).
    busy.waitErrors = {ERROR_SEM_TIMEOUT};
    Machine(L"far").managerError = RPC_S_SERVER_UNAVAILABLE;
    Machine(L"refuses").startError = ERROR_SERVICE_DISABLED;
    Machine(L"bare").openServiceError = ERROR_SERVICE_DOES_NOT_EXIST;
    Machine(L"denies").openServiceError = ERROR_ACCESS_DENIED;
    // The read hangs before the first byte, hence the "0 bytes came" expected below.
    Machine(L"slow").hangAt = 0;
    // The service stays in START_PENDING and never reports RUNNING, so the deadline ends the start
    // and the pipe is not the cause.
    Machine(L"late").states = {SERVICE_START_PENDING};
    Machine(L"ok2");

    EXPECT_EQ(
        RunClient({L"--start", L"--timeout", L"1", L"--json", L"ok1", L"down", L"locked", L"busy",
                   L"far", L"refuses", L"bare", L"denies", L"slow", L"late", L"ok2"}),
        EXIT_SOME_FAILED);

    // Long lines are split literals, not missing commas.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    const std::vector<std::string> expected = {
        "down: the Korvex Service is not running or not listening (no pipe "
        "\\\\down\\pipe\\korvexsvc, error 2); it answers one client and stops: start it first "
        "with KorvexReport --start, or sc \\\\down start KORVEXSVC (code 3)",
        "locked: opening \\\\locked\\pipe\\korvexsvc: access denied; the pipe admits only the "
        "Administrators group and LocalSystem: use an account in the Administrators group of "
        "locked, such as a domain account: a local account used across the network is filtered "
        "to a standard user unless LocalAccountTokenFilterPolicy is 1 there (code 4)",
        "busy: opening \\\\busy\\pipe\\korvexsvc: the pipe stayed busy with another client; try "
        "again, or allow longer with --timeout (code 5)",
        "far: the machine far cannot be reached: starting the Korvex Service: ",
        "refuses: starting the Korvex Service on refuses failed: ",
        "bare: the Korvex Service is not installed on bare (error 1060): install it with the "
        "package (msiexec /i KorvexSvc-" KORVEX_VERSION_TEXT "-x64.msi) or with KorvexSvc "
        "-install (code 10)",
        "denies: starting the Korvex Service on denies: access denied; starting it needs an "
        "administrator of that machine: use an account in the Administrators group of denies",
        "slow: no answer within 1 second (reading \\\\slow\\pipe\\korvexsvc), 0 bytes came "
        "(code 11)",
        "late: no answer within 1 second (starting the Korvex Service on late) (code 11)",
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    const std::vector<std::string> lines = ErrorLines();
    // ASSERT, because the loop indexes expected by the lines that came. Eleven machines less the
    // two that answer leave nine lines.
    ASSERT_EQ(lines.size(), expected.size()) << clientPipe.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0U) << lines[i];
    }
    // The lines for far and refuses hold varying text in the middle, so the table checks their
    // start and these two checks look for the codes after it.
    EXPECT_NE(lines[3].find("(code 3)"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("(error 1058) (code 7)"), std::string::npos) << lines[4];

    // The JSON array keeps the order of the arguments.
    const std::string& out = clientPipe.out;
    // Each search starts at the previous hit, so a machine that comes too early in the array is
    // not found and the test fails.
    std::size_t at = 0;
    for (const char* name : {"ok1", "down", "locked", "busy", "far", "refuses", "bare", "denies",
                             "slow", "late", "ok2"}) {
        const std::size_t next = out.find(std::string("\"machine\": \"") + name + "\"", at);
        ASSERT_NE(next, std::string::npos) << name << " in order";
        at = next;
    }
    EXPECT_NE(out.find("\"ok\": true,\n    \"error\": null,\n    \"report\": {\n      \"source\": "
                       "\"ok1\""),
              std::string::npos)
        << out;
    // Starting a service asks for the rights to start and to query it and no more; a wider request
    // could be denied to an account that may do both.
    EXPECT_EQ(machineScripts[L"ok2"].serviceAccess,
              static_cast<DWORD>(SERVICE_START | SERVICE_QUERY_STATUS));
    // The hanging read is not tried again within the deadline.
    EXPECT_EQ(machineScripts[L"slow"].reads, 1);
}

TEST_F(FleetTest, ASlowMachineDelaysNoOtherAndTheOrderIsTheArguments)
{
    UseRealClock();
    Machine(L"first").answerMs = 300;
    Machine(L"second").answerMs = 10;
    Machine(L"stuck").hangAt = 0;

    // stuck stands between the other two, and second answers well before first, so printing in
    // order of completion would show up as a wrong order.
    EXPECT_EQ(RunClient({L"--timeout", L"2", L"--prometheus", L"first", L"stuck", L"second"}),
              EXIT_SOME_FAILED);
    const std::string& out = clientPipe.out;
    const std::size_t first = out.find("korvex_up{machine=\"first\"} 1");
    const std::size_t stuck = out.find("korvex_up{machine=\"stuck\"} 0");
    const std::size_t second = out.find("korvex_up{machine=\"second\"} 1");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_LT(first, stuck);
    EXPECT_LT(stuck, second);

    // Durations: the answers came at their own pace, the stuck one at its deadline.
    const auto duration = [&](const char* name) {
        // The key ends just before the value; stod then reads the number and stops at the first
        // character that is not a part of it.
        const std::string key =
            std::string("korvex_request_duration_seconds{machine=\"") + name + "\"} ";
        const std::size_t at = out.find(key);
        return at == std::string::npos ? -1.0 : std::stod(out.substr(at + key.size()));
    };
    // second needs 10 ms and first 300 ms, so a value under 0.25 shows that second did not wait
    // for first.
    EXPECT_LT(duration("second"), 0.25);
    EXPECT_LT(duration("first"), 1.0);
    // The deadline is 2 s; 1.9 leaves a little room for the clock's steps.
    EXPECT_GE(duration("stuck"), 1.9);
}

TEST_F(FleetTest, NoMoreThan32MachinesAreAskedAtOnce)
{
    UseRealClock();
    std::vector<std::wstring> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(L"host" + std::to_wstring(i));
        // 150 ms for each answer keeps the first requests open long enough to overlap, so the
        // limit is really reached.
        Machine(names.back().c_str()).answerMs = 150;
    }
    std::vector<const wchar_t*> arguments = {L"--csv"};
    // The pointers are taken once names is complete: growing the vector moves its strings and
    // could leave earlier pointers dangling.
    for (const std::wstring& name : names) {
        arguments.push_back(name.c_str());
    }
    EXPECT_EQ(RunClient(arguments), EXIT_DONE) << clientPipe.err;
    // Equal, not at most: with 40 machines the run must fill all 32 places and never go beyond
    // them.
    EXPECT_EQ(clientPipe.mostInFlight, 32);
    // One header and 40 rows, one drive for each machine.
    EXPECT_EQ(std::count(clientPipe.out.begin(), clientPipe.out.end(), '\n'), 41);
}

TEST_F(FleetTest, OneMachineKeepsItsOwnExitCodes)
{
    const struct {
        const char* what;
        DWORD openError;
        // With --start a run can fail at three places, and each has its column: opening the pipe,
        // starting the service, opening the service. 0 means that the step succeeds.
        DWORD startError;
        DWORD serviceError;
        int code;
    } cases[] = {
        {"answers", 0, 0, 0, EXIT_DONE},
        {"not running", ERROR_FILE_NOT_FOUND, 0, 0, EXIT_NOT_RUNNING},
        {"denied", ERROR_ACCESS_DENIED, 0, 0, EXIT_ACCESS_DENIED},
        {"unreachable", ERROR_BAD_NETPATH, 0, 0, EXIT_NOT_RUNNING},
        {"start refused", 0, ERROR_SERVICE_DISABLED, 0, EXIT_FAILED},
        {"not installed", 0, 0, ERROR_SERVICE_DOES_NOT_EXIST, EXIT_NOT_INSTALLED},
        {"start denied", 0, 0, ERROR_ACCESS_DENIED, EXIT_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        UsePipeDouble();
        clientPipe.openErrors = {c.openError};
        clientPipe.startError = c.startError;
        clientPipe.openServiceError = c.serviceError;
        EXPECT_EQ(RunClient({L"--start", L"host"}), c.code) << c.what;
        // A single machine's error starts with the program's name, not with the machine's as in a
        // longer run. For code 0 the empty prefix matches any text, so nothing is asked of err
        // there.
        EXPECT_EQ(clientPipe.err.rfind(c.code == 0 ? "" : "KorvexReport: ", 0), 0U) << c.what;
        EXPECT_EQ(clientPipe.handlesOpen, 0) << c.what;
    }
}

// The local manager is opened as this machine (no name), another machine's
// by \\HOST, as the platform names machines.
TEST_F(FleetTest, TheManagerIsNamedAsThePlatformNamesMachines)
{
    EXPECT_EQ(RunClient({L"--start"}), EXIT_DONE) << clientPipe.err;
    // "(null)" is how the double records a null name, the form in which Windows takes the local
    // manager.
    EXPECT_EQ(clientPipe.managerName, L"(null)");
    UsePipeDouble();
    Machine(L"fs01");
    EXPECT_EQ(RunClient({L"--start", L"fs01"}), EXIT_DONE) << clientPipe.err;
    EXPECT_EQ(machineScripts[L"fs01"].managerName, L"\\\\fs01");
}

// Collects what the run writes to the console. It is global because the functions below are plain
// callbacks with no parameter that could carry it.
std::wstring console;

// Makes standard error alone look like a console. The handle is compared with the one from the
// client's own call table, so both sides see the same value.
BOOL WINAPI ErrorIsAConsole(HANDLE handle, LPDWORD mode)
{
    *mode = ENABLE_PROCESSED_OUTPUT;
    return handle == clientFileCalls.GetStdHandle(STD_ERROR_HANDLE) ? TRUE : FALSE;
}

// count is in UTF-16 units, not bytes, and the text need not end in a null, so the length is
// passed to append. Reporting all units as written leaves the caller nothing to repeat.
BOOL WINAPI CapturedConsole(HANDLE, const void* units, DWORD count, LPDWORD written, LPVOID)
{
    console.append(static_cast<const wchar_t*>(units), count);
    *written = count;
    return TRUE;
}

// A console watching a run of several machines sees its progress on one line
// and a summary; a file or a pipe gets none of it.
TEST_F(FleetTest, AConsoleSeesTheProgressAndASummary)
{
    UseRealClock();
    console.clear();
    clientFileCalls.GetConsoleMode = ErrorIsAConsole;
    clientFileCalls.WriteConsoleW = CapturedConsole;
    Machine(L"ok1");
    // The other two are done long before these 600 ms, which gives the progress line time to show
    // one machine still in flight.
    Machine(L"slow").answerMs = 600;
    Machine(L"down").openErrors = {ERROR_FILE_NOT_FOUND};
    EXPECT_EQ(RunClient({L"--csv", L"ok1", L"slow", L"down"}), EXIT_SOME_FAILED);
    // 1 answered, 1 failed and 1 in flight make up the 3 asked. The carriage return puts each
    // state over the one before.
    EXPECT_NE(console.find(L"\r3 of 3 asked, 1 answered, 1 failed, 1 in flight"),
              std::wstring::npos)
        << Utf8FromWide(console);
    EXPECT_NE(console.find(L"\r2 answered, 1 failed in 0."), std::wstring::npos)
        << Utf8FromWide(console);
    // The summary ends its line, blanking what the longer progress line left.
    const std::size_t end = console.find(L" s", console.find(L"failed in ")) + 2;
    // Nothing but blanks may stand between the summary and the first line feed of the whole
    // console text, so the progress before it never started a new line.
    EXPECT_EQ(console.find_first_not_of(L' ', end), console.find(L'\n'));
    EXPECT_NE(console.find(L"down: the Korvex Service is not running"), std::wstring::npos);
    EXPECT_EQ(clientPipe.out.find("answered"), std::string::npos) << "standard output as always";

    // Standard error a file: the same bytes as without a console anywhere.
    UsePipeDouble();
    UseRealClock();
    Machine(L"ok1");
    Machine(L"slow").answerMs = 600;
    EXPECT_EQ(RunClient({L"--csv", L"ok1", L"slow"}), EXIT_DONE);
    // Both machines answer, so a progress line or a summary would be the only thing here, and a
    // log file must get neither.
    EXPECT_EQ(clientPipe.err, "");
}

// An output that cannot be written is the run's failure, whatever the
// machines did; one whose folder is missing is refused before any is asked.
TEST_F(FleetTest, SeveralMachinesWithAnUnwritableOutputFail)
{
    // One round has a machine that would fail and one has two that would answer; the refusal must
    // be the same in both.
    for (const std::vector<const wchar_t*>& machines :
         {std::vector<const wchar_t*>{L"good", L"down"}, {L"good", L"good2"}}) {
        UsePipeDouble();
        Machine(L"down").openErrors = {ERROR_FILE_NOT_FOUND};
        std::vector<const wchar_t*> arguments = {L"--csv", L"--output",
                                                 L"C:\\no-such-folder\\korvex\\out.csv"};
        // The machines go after the options, so the output's value is not taken for one of them.
        arguments.insert(arguments.end(), machines.begin(), machines.end());
        EXPECT_EQ(RunClient(arguments), EXIT_BAD_ARGUMENT) << clientPipe.err;
        EXPECT_NE(clientPipe.err.find("no file can be made in the folder "
                                      "\"C:\\no-such-folder\\korvex\""),
                  std::string::npos)
            << clientPipe.err;
        EXPECT_EQ(clientPipe.opens + machineScripts[L"down"].opens, 0) << "nobody asked";
    }
}

TEST_F(FleetTest, AlreadyRunningIsFineAndAStopBeforeTheReadIsAFailure)
{
    // Windows reports a service that already runs as an error of the start; the run goes on to
    // read the report.
    clientPipe.startError = ERROR_SERVICE_ALREADY_RUNNING;
    EXPECT_EQ(RunClient({L"--start"}), EXIT_DONE) << clientPipe.err;

    UsePipeDouble();
    // The service goes from pending straight to stopped and is never seen running, so the wait has
    // to end on the stop and not at the deadline.
    clientPipe.states = {SERVICE_START_PENDING, SERVICE_STOPPED};
    clientPipe.stoppedExitCode = 13;
    EXPECT_EQ(RunClient({L"--start"}), EXIT_FAILED);
    EXPECT_EQ(clientPipe.err, "KorvexReport: the Korvex Service on . stopped before its report "
                              "was read (exit code 13); its entries in the Application event log "
                              "(source KORVEXSVC) say why\n");
    EXPECT_EQ(clientPipe.opens, 0) << "nothing left to read";
}

}  // namespace
