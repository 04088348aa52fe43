// The service entry, control handler, status reporter and event-log writer,
// run as the dispatcher would run them, against a scripted manager.
#include "Svc/StatusReporting.h"
#include "ScriptedPipe.h"
#include "ScriptedRuntime.h"
#include "Svc/ServiceEntry.h"
#include "Svc/report/PipeServer.h"
#include "TestSupport.h"

namespace {

// The status fields that differ from report to report. The service type and the service-specific
// exit code stay fixed and are checked in Reports() instead.
struct Report {
    DWORD state;
    DWORD checkPoint;
    DWORD accepted;
    DWORD exitCode;
    DWORD waitHint;
};

bool operator==(const Report& a, const Report& b)
{
    return a.state == b.state && a.checkPoint == b.checkPoint && a.accepted == b.accepted &&
           a.exitCode == b.exitCode && a.waitHint == b.waitHint;
}

// GoogleTest prints a Report through this when a comparison fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const Report& r)
{
    return out << "{state " << r.state << ", checkpoint " << r.checkPoint << ", accepted "
               << r.accepted << ", exit " << r.exitCode << ", hint " << r.waitHint << "}";
}

// Field order is state, checkpoint, accepted controls, exit code, wait hint. While starting, the
// service accepts no controls, and the checkpoint rises by one with each report, from the 1 that
// ResetRunState sets.
const Report START_1 = {SERVICE_START_PENDING, 1, 0, 0, 3000};
const Report START_2 = {SERVICE_START_PENDING, 2, 0, 0, 3000};
const Report START_3 = {SERVICE_START_PENDING, 3, 0, 0, 3000};
const Report START_4 = {SERVICE_START_PENDING, 4, 0, 0, 3000};
// Outside the pending states the checkpoint and the wait hint are 0.
const Report RUNNING = {SERVICE_RUNNING, 0, SERVICE_ACCEPT_STOP, 0, 0};
const Report STOPPED = {SERVICE_STOPPED, 0, SERVICE_ACCEPT_STOP, 0, 0};

class StatusReportingTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The scripts go in after the base SetUp, which restores the real platform calls and would
        // undo them if it ran later.
        ScriptRuntime();
        ScriptPipe();
    }

    // Turns the recorded SERVICE_STATUS values into Reports, in call order. Reports that the
    // script made fail are included, because the fake records before it fails.
    static std::vector<Report> Reports()
    {
        std::vector<Report> reports;
        for (const SERVICE_STATUS& s : runtimeScript.reports) {
            EXPECT_EQ(s.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
            EXPECT_EQ(s.dwServiceSpecificExitCode, 0U);
            reports.push_back({s.dwCurrentState, s.dwCheckPoint, s.dwControlsAccepted,
                               s.dwWin32ExitCode, s.dwWaitHint});
        }
        return reports;
    }

    // Calls the service entry on the test's own thread, so it has returned, with its final report
    // made, before the checks run.
    static void RunService() { ServiceEntry(0, nullptr); }
};

TEST_F(StatusReportingTest, NormalRunReportsEveryStageAndStops)
{
    RunService();

    EXPECT_EQ(runtimeScript.handler, &HandleServiceControl);
    EXPECT_EQ(Reports(),
              (std::vector<Report>{START_1, START_2, START_3, START_4, RUNNING, STOPPED}));
    // One whole drive report: 8 bytes for the mask and its gap, then 26 entries of 608 bytes, 8 +
    // 15808 = 15816.
    EXPECT_EQ(pipeScript.written.size(), 15816U);
    EXPECT_TRUE(runtimeScript.events.empty());
}

TEST_F(StatusReportingTest, StopControlAddsStopPendingWithTheNextCheckpoint)
{
    // No client arrives, so the server is still in its first wait when the stop control comes in
    // through the handler.
    pipeScript.clientAtWait = 0;
    pipeScript.stopAtWait = 1;
    pipeScript.stopThroughHandler = true;

    RunService();

    // The four start reports used checkpoints 1 to 4 and RUNNING shows 0 without restarting the
    // count, so STOP_PENDING carries 5.
    const Report stopping = {SERVICE_STOP_PENDING, 5, SERVICE_ACCEPT_STOP, 0, 0};
    EXPECT_EQ(Reports(), (std::vector<Report>{START_1, START_2, START_3, START_4, RUNNING, stopping,
                                              STOPPED}));
    EXPECT_TRUE(pipeScript.written.empty());
}

TEST_F(StatusReportingTest, InterrogateReportsTheCurrentStateAgain)
{
    pipeScript.clientAtWait = 0;
    pipeScript.stopAtWait = 1;
    pipeScript.stopThroughHandler = true;
    pipeScript.interrogateAtStop = true;

    RunService();

    const Report stopping = {SERVICE_STOP_PENDING, 5, SERVICE_ACCEPT_STOP, 0, 0};
    // The second RUNNING is the answer to the interrogate control, sent just before the stop. It
    // uses up no checkpoint, as the stop still gets 5.
    EXPECT_EQ(Reports(), (std::vector<Report>{START_1, START_2, START_3, START_4, RUNNING, RUNNING,
                                              stopping, STOPPED}));
}

TEST_F(StatusReportingTest, AControlBeforeTheFirstReportFindsAValidRecord)
{
    // The handle is known but nothing was reported yet: the prepared record
    // goes as it stands, and the start keeps its checkpoints.
    runtimeScript.controlDuringRegistration = SERVICE_CONTROL_INTERROGATE;
    runtimeScript.handleKnown = true;

    RunService();

    // Checkpoint 0 and the 3000 ms hint are there before the first stage is reported. START_1
    // still follows with checkpoint 1, so answering the control does not advance the count.
    const Report prepared = {SERVICE_START_PENDING, 0, 0, 0, 3000};
    EXPECT_EQ(Reports(), (std::vector<Report>{prepared, START_1, START_2, START_3, START_4, RUNNING,
                                              STOPPED}));
    EXPECT_TRUE(runtimeScript.events.empty());
    EXPECT_EQ(pipeScript.written.size(), 15816U);
}

TEST_F(StatusReportingTest, AControlBeforeTheHandleIsKnownReportsNothing)
{
    runtimeScript.controlDuringRegistration = SERVICE_CONTROL_INTERROGATE;
    // The same control as in the test above, but the handler runs before there is a handle to
    // report on. It must drop the control without a log entry, and the start goes on as usual.
    runtimeScript.handleKnown = false;

    RunService();

    EXPECT_EQ(Reports(),
              (std::vector<Report>{START_1, START_2, START_3, START_4, RUNNING, STOPPED}));
    EXPECT_TRUE(runtimeScript.events.empty());
}

TEST_F(StatusReportingTest, AStopWhoseReportFailsStillStops)
{
    pipeScript.clientAtWait = 0;
    pipeScript.stopAtWait = 1;
    pipeScript.stopThroughHandler = true;
    runtimeScript.failingReport = 6;  // STOP_PENDING, after four starts and RUNNING

    RunService();

    // A single wait shows that the server did not go round again. The stop event has to be
    // signalled even though the STOP_PENDING report failed, or the service would stay in its wait.
    ASSERT_EQ(pipeScript.waitResults.size(), 1U);
    EXPECT_EQ(pipeScript.waitResults[0], WAIT_OBJECT_0) << "the stop event ended the wait";
    EXPECT_TRUE(pipeScript.written.empty());
    EXPECT_EQ(runtimeScript.events.size(), 1U);
    // The 5 is ERROR_ACCESS_DENIED, the default failing error from ScriptRuntime. It came from the
    // failed STOP_PENDING report and has to last until the final one.
    EXPECT_EQ(Reports().back(), (Report{SERVICE_STOPPED, 0, SERVICE_ACCEPT_STOP, 5, 0}));
}

TEST_F(StatusReportingTest, TheLoggedCodeIsTheFailingCallsEvenIfOpeningTheSourceChangesIt)
{
    // The first report fails with 13, then opening the event source sets the last error to 0. The
    // logger therefore has to take the code before it opens the source, or the entry would read 0.
    runtimeScript.failingReport = 1;
    runtimeScript.failingError = ERROR_INVALID_DATA;
    runtimeScript.sourceChangesLastError = true;

    RunService();

    ASSERT_EQ(runtimeScript.events.size(), 1U);
    EXPECT_EQ(runtimeScript.events[0].strings[0], L"KORVEXSVC error: 13");
    EXPECT_EQ(Reports().back().exitCode, static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST_F(StatusReportingTest, ControlsAfterTheFinalReportChangeNothing)
{
    RunService();
    const std::size_t count = runtimeScript.reports.size();

    // STOPPED has been reported by now, and a later control must neither add a report nor move the
    // service back to a pending state.
    HandleServiceControl(SERVICE_CONTROL_STOP);
    HandleServiceControl(SERVICE_CONTROL_INTERROGATE);

    EXPECT_EQ(runtimeScript.reports.size(), count);
}

TEST_F(StatusReportingTest, FailedStatusReportLogsOneEntryAndBecomesTheExitCode)
{
    runtimeScript.failingReport = 1;
    runtimeScript.failingError = ERROR_ACCESS_DENIED;

    RunService();

    EXPECT_TRUE(pipeScript.calls.empty()) << "nothing is served after a failed first report";
    ASSERT_EQ(runtimeScript.events.size(), 1U);
    const LoggedEvent& event = runtimeScript.events[0];
    EXPECT_EQ(event.type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(event.category, 0);
    EXPECT_EQ(event.id, 0U);
    EXPECT_EQ(event.userSid, nullptr);
    EXPECT_EQ(event.rawSize, 0U);
    // The first string holds the error code and the second names the call that failed.
    EXPECT_EQ(event.strings,
              (std::vector<std::wstring>{L"KORVEXSVC error: 5", L"SetServiceStatus"}));
    EXPECT_EQ(runtimeScript.sourcesOpened, runtimeScript.sourcesClosed);

    const std::vector<Report> reports = Reports();
    // The failed START_PENDING counts as the first report, so the final STOPPED is at index 1.
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[1], (Report{SERVICE_STOPPED, 0, SERVICE_ACCEPT_STOP, 5, 0}));
}

TEST_F(StatusReportingTest, FailedReportDuringStartUpEndsServing)
{
    runtimeScript.failingReport = 4;  // the one after the pipe was created

    RunService();

    const std::vector<Report> reports = Reports();
    // Four start reports, the last of them failing, and then STOPPED: RUNNING is never reported.
    ASSERT_EQ(reports.size(), 5U);
    EXPECT_EQ(reports[4], (Report{SERVICE_STOPPED, 0, SERVICE_ACCEPT_STOP, 5, 0}));
    EXPECT_TRUE(pipeScript.written.empty());
    // The early way out has to close the handles that were opened before the fourth report.
    EXPECT_EQ(pipeScript.handlesOpened, pipeScript.handlesClosed);
}

TEST_F(StatusReportingTest, WithoutAnEventSourceTheErrorIsStillRecorded)
{
    runtimeScript.failingReport = 1;
    runtimeScript.sourceFails = true;

    RunService();

    EXPECT_TRUE(runtimeScript.events.empty());
    // The code is kept apart from the event log, so the exit code is right even when no entry can
    // be written.
    EXPECT_EQ(lastLoggedError, 5U);
    EXPECT_EQ(Reports().back().exitCode, 5U);
}

TEST_F(StatusReportingTest, RegistrationFailureReportsNothingAndServesNothing)
{
    runtimeScript.registrationFails = true;

    RunService();

    // Without a status handle there is nothing to report on, so not even STOPPED is sent.
    EXPECT_TRUE(runtimeScript.reports.empty());
    EXPECT_TRUE(pipeScript.calls.empty());
}

TEST_F(StatusReportingTest, DebugModeReachesNoPlatformAndEveryReportSucceeds)
{
    debugMode = true;
    // A handle is set and the first report is scripted to fail, so a call that got through to the
    // manager would show up as a FALSE result and a recorded report.
    statusHandle = ScriptedStatusHandle();
    runtimeScript.failingReport = 1;

    EXPECT_TRUE(ReportServiceState(SERVICE_START_PENDING, NO_ERROR, 3000));
    ::SetLastError(ERROR_ACCESS_DENIED);
    LogServiceError(L"SetServiceStatus");
    ServeDriveReport();

    EXPECT_TRUE(runtimeScript.reports.empty());
    EXPECT_EQ(runtimeScript.sourcesOpened, 0);
    // Still 0 although the last error was 5 when LogServiceError ran: in debug mode it records
    // nothing. The checkpoint below likewise stays at its starting 1.
    EXPECT_EQ(lastLoggedError, 0U);
    EXPECT_EQ(checkPoint, 1U);
    EXPECT_EQ(pipeScript.written.size(), 15816U) << "the routine runs its full course";
}

TEST_F(StatusReportingTest, ErrorCodeIsLoggedAsSignedDecimal)
{
    // The third code has its top bit set. As a signed 32-bit number, 0x80070005 is 2147942405 -
    // 4294967296 = -2147024891, while lastLoggedError keeps the unsigned value.
    const struct {
        DWORD code;
        const wchar_t* text;
    } cases[] = {
        {5, L"KORVEXSVC error: 5"},
        {1063, L"KORVEXSVC error: 1063"},
        {0x80070005, L"KORVEXSVC error: -2147024891"},
    };
    for (const auto& c : cases) {
        runtimeScript.events.clear();
        ::SetLastError(c.code);
        LogServiceError(L"StartServiceCtrlDispatcher failed.");
        ASSERT_EQ(runtimeScript.events.size(), 1U);
        EXPECT_EQ(runtimeScript.events[0].strings,
                  (std::vector<std::wstring>{c.text, L"StartServiceCtrlDispatcher failed."}));
        EXPECT_EQ(lastLoggedError, c.code);
    }
}

}  // namespace
