// The report pipe server against a scripted pipe, with the status reports
// and the event log scripted too.
#include <cstring>

#include "ScriptedPipe.h"
#include "ScriptedRuntime.h"
#include "Shared/DriveReport.h"
#include "Svc/StatusReporting.h"
#include "Svc/report/PipeServer.h"
#include "TestSupport.h"

namespace {

// Runs ServeDriveReport from start to end on one thread against a scripted pipe, and checks what
// it writes, in which order it calls the platform and that it releases what it opened. The routine
// creates its two events, builds the security descriptor, creates the pipe, waits for a client or
// a stop, writes one report and cleans up. Tests steer it through pipeScript and runtimeScript,
// where a client or a stop arrives at a numbered wait and 0 means at none. ScriptPipe starts a new
// record, so loops call it on each pass.
class PipeServerTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        ScriptRuntime();
        ScriptPipe();
        // The tests call the routine directly, so they supply the handle for its status reports
        // themselves.
        statusHandle = ScriptedStatusHandle();
    }

    // Every handle the routine opened is closed, and the stop event is gone.
    void ExpectAllReleased()
    {
        EXPECT_EQ(pipeScript.handlesOpened, pipeScript.handlesClosed);
        EXPECT_EQ(stopEvent, nullptr);
    }

    // Searches all the reports, since a state may be followed by others before the routine
    // returns.
    bool Reported(DWORD state) const
    {
        for (const SERVICE_STATUS& report : runtimeScript.reports) {
            if (report.dwCurrentState == state) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(PipeServerTest, CreatesTheProtectedSingleInstancePipe)
{
    ServeDriveReport();

    EXPECT_EQ(pipeScript.name, L"\\\\.\\pipe\\korvexsvc");
    // The first-instance flag makes creation fail when the name is already in use, instead of
    // joining another process's pipe.
    EXPECT_EQ(pipeScript.openMode, 0x40080002U) << "outbound, overlapped, first instance";
    EXPECT_EQ(pipeScript.pipeMode, 6U) << "message type and read mode, blocking";
    EXPECT_EQ(pipeScript.instances, 1U);
    EXPECT_EQ(pipeScript.outBufferSize, 65536U);
    EXPECT_EQ(pipeScript.inBufferSize, 65536U);
    EXPECT_EQ(pipeScript.defaultTimeout, 10000U);
    EXPECT_TRUE(pipeScript.daclPresent);
    EXPECT_TRUE(pipeScript.ownedByAdministrators);
    EXPECT_FALSE(pipeScript.daclDefaulted);
    // Administrators may read and LocalSystem has full access; anyone else is refused, because a
    // DACL that is present grants just what it lists. Comparing the whole list also catches an
    // extra entry.
    const std::vector<std::string> dacl = {
        "allow S-1-5-32-544 0x80000000",
        "allow S-1-5-18 0x10000000",
    };
    EXPECT_EQ(pipeScript.dacl, dacl);
}

TEST_F(PipeServerTest, ClientThatWaitsIsServedOneFullMessage)
{
    ServeDriveReport();

    // Must hold before the copy below, which reads a whole DriveReport from the written bytes.
    ASSERT_EQ(pipeScript.written.size(), DRIVE_REPORT_SIZE);
    DriveReport report;
    std::memcpy(&report, pipeScript.written.data(), sizeof report);
    EXPECT_EQ(report.driveMask, ::GetLogicalDrives());
    EXPECT_EQ(report.drives[2].driveType, static_cast<std::uint32_t>(DRIVE_FIXED));

    // The connect's result is collected and the I/O event reset before the write uses that event
    // again. On the way out the stop event goes first, then the pipe, and the I/O event last,
    // after the pipe whose operations signal it.
    const std::vector<std::string> tail = {
        "ConnectNamedPipe", "WaitForMultipleObjects", "GetOverlappedResult wait", "ResetEvent io",
        "WriteFile",        "CloseHandle stop",       "CloseHandle pipe",         "CloseHandle io",
    };
    EXPECT_EQ(CallsAfter("ConnectNamedPipe"), tail);
    EXPECT_TRUE(runtimeScript.events.empty());
    ExpectAllReleased();
}

TEST_F(PipeServerTest, ClientConnectedBeforeTheCallIsServed)
{
    // Both ways the platform says a client is there already: an overlapped
    // connect that completed at once, and ERROR_PIPE_CONNECTED. Neither
    // signals the event; the server must, or it waits for nobody.
    for (const BOOL completedAtOnce : {TRUE, FALSE}) {
        ScriptPipe();
        pipeScript.connectResult = completedAtOnce;
        pipeScript.connectError = ERROR_PIPE_CONNECTED;
        // No scripted client signals the event, so the wait can end just through the server's own
        // SetEvent.
        pipeScript.clientAtWait = 0;

        ServeDriveReport();

        EXPECT_EQ(pipeScript.written.size(), DRIVE_REPORT_SIZE) << completedAtOnce;
        ASSERT_FALSE(pipeScript.waitResults.empty());
        // The stop event is handle 0 and the I/O event handle 1.
        EXPECT_EQ(pipeScript.waitResults[0], WAIT_OBJECT_0 + 1) << "woken by the I/O event";
        ExpectAllReleased();
    }
    const std::vector<std::string> head = {"ConnectNamedPipe", "SetEvent io",
                                           "WaitForMultipleObjects"};
    // The record now holds just the last pass, the one with ERROR_PIPE_CONNECTED.
    const std::vector<std::string> calls = CallsAfter("ConnectNamedPipe");
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), head);
    ExpectAllReleased();
}

TEST_F(PipeServerTest, StopBeforeAnyClientWritesNothingAndWaitsForTheCancelledConnect)
{
    // No client comes, and the stop arrives during the first wait.
    pipeScript.clientAtWait = 0;
    pipeScript.stopAtWait = 1;

    ServeDriveReport();

    EXPECT_TRUE(pipeScript.written.empty());
    // Cancelling merely asks for the connect to end. Until it has, the system may still write to
    // its OVERLAPPED and signal its event, so the routine waits for the result before it closes
    // the pipe and the I/O event.
    const std::vector<std::string> tail = {
        "ConnectNamedPipe", "WaitForMultipleObjects",   "SetEvent stop",    "CloseHandle stop",
        "CancelIoEx",       "GetOverlappedResult wait", "CloseHandle pipe", "CloseHandle io",
    };
    EXPECT_EQ(CallsAfter("ConnectNamedPipe"), tail);
    EXPECT_EQ(pipeScript.cancelOverlapped, pipeScript.connectOverlapped);
    ExpectAllReleased();
}

// When both handles are signalled, WaitForMultipleObjects reports the lowest index. The stop event
// stands first, so it wins and the client gets nothing.
TEST_F(PipeServerTest, StopWinsOverAConnectionSignalledAtTheSameTime)
{
    pipeScript.connectError = ERROR_PIPE_CONNECTED;
    pipeScript.clientAtWait = 0;
    pipeScript.stopAtWait = 1;

    ServeDriveReport();

    EXPECT_TRUE(pipeScript.written.empty());
    for (const std::string& call : pipeScript.calls) {
        EXPECT_NE(call, "GetOverlappedResult wait");
        EXPECT_NE(call, "CancelIoEx") << "no I/O was pending";
    }
    ExpectAllReleased();
}

TEST_F(PipeServerTest, PipeCreationFailureReturnsSilently)
{
    pipeScript.createError = ERROR_ACCESS_DENIED;  // another process holds the name

    ServeDriveReport();

    EXPECT_FALSE(Reported(SERVICE_RUNNING));
    // Both reports come before the pipe is created; the third would follow its creation.
    EXPECT_EQ(runtimeScript.reports.size(), 2U);
    EXPECT_TRUE(runtimeScript.events.empty());
    EXPECT_EQ(lastLoggedError, 0U);
    // Both events exist before the pipe does, so they have to be closed even though there is no
    // pipe to close.
    EXPECT_EQ(CallsAfter("CreateNamedPipeW"),
              (std::vector<std::string>{"CreateNamedPipeW", "CloseHandle stop", "CloseHandle io"}));
    ExpectAllReleased();
}

// In a console a run that could not serve says so; the service does not.
TEST_F(PipeServerTest, InDebugModeAFailedStepSaysWhichOnStandardError)
{
    const struct {
        const char* line;
        void (*script)();
    } cases[] = {
        {"CreateNamedPipe failed - ", [] { pipeScript.createError = ERROR_INVALID_OWNER; }},
        {"CreateEvent failed - ", [] { pipeScript.failingEventCreation = 2; }},
        {"ConnectNamedPipe failed - ", [] { pipeScript.connectError = ERROR_NO_DATA; }},
        {"GetOverlappedResult failed - ", [] { pipeScript.overlappedResult = FALSE; }},
    };
    for (const auto& c : cases) {
        for (const bool console : {true, false}) {
            ScriptRuntime();
            ScriptPipe();
            // Comes before the handle and the mode are set, so that the reset cannot undo them.
            ResetRunState();
            statusHandle = ScriptedStatusHandle();
            debugMode = console;
            c.script();
            std::string out;
            const std::string err = CaptureStderr([&] { out = CaptureStdout(ServeDriveReport); });
            EXPECT_EQ(out, "") << c.line;
            EXPECT_TRUE(runtimeScript.events.empty()) << "nothing is logged: " << c.line;
            if (!console) {
                EXPECT_EQ(err, "") << "the service keeps it to itself: " << c.line;
                continue;
            }
            // Searching backwards from position 0 finds the text just at the start, so this is a
            // prefix test.
            EXPECT_EQ(err.rfind(c.line, 0), 0U) << err;
            // The first line break is also the last character, which rules out a second line.
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
            EXPECT_NE(err.find(" (0x"), std::string::npos) << err;
        }
    }
    ScriptRuntime();
    ScriptPipe();
    ResetRunState();
    debugMode = true;
    pipeScript.createError = ERROR_INVALID_OWNER;
    // The loop checks the shape of each line; this checks one to the letter. ERROR_INVALID_OWNER
    // is 1307, or 0x51b.
    EXPECT_EQ(CaptureStderr(ServeDriveReport),
              "CreateNamedPipe failed - " + SystemText(ERROR_INVALID_OWNER) + " (0x51b)\n");
    ExpectAllReleased();
}

// Running is reported after the connect has been started, so a connect that fails outright must
// leave that report out, and there is nothing to wait for.
TEST_F(PipeServerTest, ConnectFailingOtherwiseEndsTheRoutineBeforeRunning)
{
    pipeScript.connectError = ERROR_NO_DATA;  // a client came and went

    ServeDriveReport();

    EXPECT_FALSE(Reported(SERVICE_RUNNING));
    EXPECT_EQ(pipeScript.waits, 0);
    EXPECT_TRUE(pipeScript.written.empty());
    ExpectAllReleased();
}

TEST_F(PipeServerTest, FailedConnectResultSendsNothing)
{
    // The wait ends as if a client had come, but the connect's own result says it failed. A
    // signalled event alone is therefore not enough to start writing.
    pipeScript.overlappedResult = FALSE;

    ServeDriveReport();

    EXPECT_TRUE(pipeScript.written.empty());
    ExpectAllReleased();
}

TEST_F(PipeServerTest, PendingWriteThatCompletesIsNotCancelled)
{
    pipeScript.writeResult = FALSE;
    pipeScript.writeError = ERROR_IO_PENDING;
    pipeScript.writeCompletesLater = true;

    ServeDriveReport();

    EXPECT_EQ(pipeScript.written.size(), DRIVE_REPORT_SIZE);
    // One wait for the client and one for the write.
    EXPECT_EQ(pipeScript.waits, 2);
    for (const std::string& call : pipeScript.calls) {
        EXPECT_NE(call, "CancelIoEx");
    }
    ExpectAllReleased();
}

TEST_F(PipeServerTest, PendingWriteOvertakenByAStopIsCancelledAndWaitedFor)
{
    pipeScript.writeResult = FALSE;
    pipeScript.writeError = ERROR_IO_PENDING;
    // The first wait brings the client, the second the stop, while the write is still pending.
    pipeScript.stopAtWait = 2;

    ServeDriveReport();

    const std::vector<std::string> tail = {
        "WriteFile",  "WaitForMultipleObjects",   "SetEvent stop",    "CloseHandle stop",
        "CancelIoEx", "GetOverlappedResult wait", "CloseHandle pipe", "CloseHandle io",
    };
    EXPECT_EQ(CallsAfter("WriteFile"), tail);
    // The connect has finished by now, so the cancel must name the write's OVERLAPPED.
    EXPECT_EQ(pipeScript.cancelOverlapped, pipeScript.writeOverlapped);
    ExpectAllReleased();
}

TEST_F(PipeServerTest, WriteFailingAtOnceClosesUpNormally)
{
    pipeScript.writeResult = FALSE;
    pipeScript.writeError = ERROR_NO_DATA;  // the client left before the reply

    ServeDriveReport();

    // A write that fails at once leaves nothing pending, so there is no wait and no cancel before
    // the handles are closed.
    EXPECT_EQ(CallsAfter("WriteFile"),
              (std::vector<std::string>{"WriteFile", "CloseHandle stop", "CloseHandle pipe",
                                        "CloseHandle io"}));
    ExpectAllReleased();
}

TEST_F(PipeServerTest, EitherEventFailingEndsTheRoutineBeforeThePipe)
{
    // When the second creation fails, the first event is already open and must still be closed.
    for (int failing = 1; failing <= 2; ++failing) {
        ScriptPipe();
        pipeScript.failingEventCreation = failing;
        ServeDriveReport();
        EXPECT_TRUE(CallsAfter("CreateNamedPipeW").empty()) << "event " << failing;
        ExpectAllReleased();
    }
}

// Each security call failing in turn ends the routine before the pipe.
int securityCallNumber;
// Which call fails, counted from 1; 0 lets them all through, because the counter is raised before
// it is compared.
int failingSecurityCall;

// Counts one call for all the wrappers together, and tells the caller to fail when its turn has
// come. With failingSecurityCall at 4, the first three calls succeed and the fourth, an added
// entry, fails.
bool FailHere()
{
    if (++securityCallNumber == failingSecurityCall) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return true;
    }
    return false;
}

// Like the other wrappers, passes on to the real function unless its turn to fail has come, so
// that later steps work on a genuine SID, ACL and descriptor.
BOOL WINAPI CountedCreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, DWORD* size)
{
    return FailHere() ? FALSE : ::CreateWellKnownSid(type, domain, sid, size);
}

BOOL WINAPI CountedInitializeAcl(PACL acl, DWORD size, DWORD revision)
{
    return FailHere() ? FALSE : ::InitializeAcl(acl, size, revision);
}

BOOL WINAPI CountedAddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid)
{
    return FailHere() ? FALSE : ::AddAccessAllowedAce(acl, revision, mask, sid);
}

BOOL WINAPI CountedInitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    return FailHere() ? FALSE : ::InitializeSecurityDescriptor(descriptor, revision);
}

BOOL WINAPI CountedSetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present,
                                             PACL acl, BOOL defaulted)
{
    return FailHere() ? FALSE : ::SetSecurityDescriptorDacl(descriptor, present, acl, defaulted);
}

BOOL WINAPI CountedSetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner,
                                              BOOL defaulted)
{
    // The owner is checked as it is handed over, whether or not this call is then made to fail.
    EXPECT_TRUE(::IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    EXPECT_FALSE(defaulted);
    return FailHere() ? FALSE : ::SetSecurityDescriptorOwner(descriptor, owner, defaulted);
}

TEST_F(PipeServerTest, AnySecurityCallFailingEndsTheRoutineBeforeThePipe)
{
    securityCalls.CreateWellKnownSid = CountedCreateWellKnownSid;
    securityCalls.InitializeAcl = CountedInitializeAcl;
    securityCalls.AddAccessAllowedAce = CountedAddAccessAllowedAce;
    securityCalls.InitializeSecurityDescriptor = CountedInitializeSecurityDescriptor;
    securityCalls.SetSecurityDescriptorDacl = CountedSetSecurityDescriptorDacl;
    securityCalls.SetSecurityDescriptorOwner = CountedSetSecurityDescriptorOwner;

    // Eight calls: two SIDs, one ACL, two entries, then the descriptor, its DACL and its owner. A
    // new call in the routine needs a higher bound here.
    for (failingSecurityCall = 1; failingSecurityCall <= 8; ++failingSecurityCall) {
        ScriptPipe();
        securityCallNumber = 0;
        ServeDriveReport();
        // A higher count would mean that the routine went on after the failure.
        EXPECT_EQ(securityCallNumber, failingSecurityCall) << "stops at the first failure";
        EXPECT_TRUE(CallsAfter("CreateNamedPipeW").empty()) << "call " << failingSecurityCall;
        ExpectAllReleased();
    }
    // A run without failures shows that 8 is the full number, so the loop left no call out.
    failingSecurityCall = 0;
    ScriptPipe();
    securityCallNumber = 0;
    ServeDriveReport();
    EXPECT_EQ(securityCallNumber, 8)
        << "two SIDs, the ACL, two entries, the descriptor, its DACL, its owner";
    EXPECT_EQ(pipeScript.written.size(), DRIVE_REPORT_SIZE);
}

TEST_F(PipeServerTest, FailedStatusReportEndsTheRoutineAfterItsEntry)
{
    runtimeScript.failingReport = 3;  // the report after the pipe was created

    ServeDriveReport();

    // The one event is the failed report's own entry; the routine adds none.
    EXPECT_EQ(runtimeScript.events.size(), 1U);
    EXPECT_TRUE(CallsAfter("ConnectNamedPipe").empty());
    EXPECT_EQ(CallsAfter("CreateNamedPipeW").back(), "CloseHandle io");
    ExpectAllReleased();
}

TEST_F(PipeServerTest, RequestStopBeforeAndAfterTheRoutineChangesNothing)
{
    // There is no stop event yet, so the request has nothing to signal, and the routine later
    // creates its own.
    RequestStop();
    ServeDriveReport();
    EXPECT_EQ(pipeScript.written.size(), DRIVE_REPORT_SIZE) << "an early stop is lost";
    RequestStop();
    // The last recorded call is still the clean-up's, so the second request made no SetEvent.
    EXPECT_EQ(pipeScript.calls.back(), "CloseHandle io") << "no signal after clean-up";
    ExpectAllReleased();
}

}  // namespace
