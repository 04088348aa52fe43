/*
 * Asks one machine for its drive report and turns each way this can end into a MachineResult with
 * an exit code and a message. AskMachine may start the service, then reads the pipe, then checks
 * the bytes; a step runs only while no failure is recorded, so the first failure is the one
 * reported. One absolute deadline on the GetTickCount64 clock covers the start and the read
 * together, while timeoutMs only supplies the number in messages. The atomic stage is shared with
 * whoever watches the request from outside and can pass its last value to TimedOutResult.
 */
#include "Client/MachineRequest.h"

#include "Client/ClientOutput.h"
#include "Client/ExitCodes.h"
#include "Client/MachineNames.h"
#include "Client/ReportCheck.h"
#include "Client/ReportPipe.h"
#include "Client/ServiceStart.h"
#include "Client/TextCoding.h"
#include "Client/platform/ClientPlatform.h"
#include "KorvexVersion.h"

namespace {

// The platform's text and the code, or the code alone where it has no text:
// never "error 5 (error 5)".
std::string ErrorDetail(DWORD error)
{
    const std::string code = "error " + std::to_string(error);
    const std::string text = SystemErrorText(error);
    return text == code ? code : text + " (" + code + ")";
}

// Rounds up, so that a short timeout does not read as none: 200 ms gives "1 second", 1500 ms gives
// "2 seconds", and only 0 gives "0 seconds".
std::string Seconds(unsigned long ms)
{
    const unsigned long seconds = (ms + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// "no answer within N seconds (reading \\HOST\pipe\korvexsvc)", whether
// the request saw its deadline itself or was given up from outside.
std::string NoAnswer(const std::wstring& machine, RequestStage stage, unsigned long timeoutMs)
{
    const std::string where = Utf8FromWide(ReportPipePath(machine));
    const char* doing = stage == RequestStage::Starting  ? "starting the Korvex Service on "
                        : stage == RequestStage::Opening ? "opening "
                                                         : "reading ";
    // While the service is being started no pipe is involved yet, so the machine is named instead
    // of the pipe's path.
    return "no answer within " + Seconds(timeoutMs) + " (" + doing +
           (stage == RequestStage::Starting ? Utf8FromWide(machine) : where) + ")";
}

// "this machine", or the machine by its name.
std::string MachineText(const std::wstring& machine)
{
    return IsThisMachine(machine) ? std::string("this machine") : Utf8FromWide(machine);
}

// What to do about an account that was refused: on this machine the prompt
// lacks elevation; across the network the account, or the target's policy.
std::string AccessAdvice(const std::wstring& machine, DWORD error)
{
    const std::string host = MachineText(machine);
    // These two codes mean that the logon itself was turned away, so being an administrator is not
    // enough; they are sorted out before the advice on elevation and group membership.
    if (error == ERROR_LOGON_FAILURE || error == ERROR_NETWORK_ACCESS_DENIED) {
        return host + " refused this account (" + ErrorDetail(error) +
               "): its policy or its accounts turn it away; use an account that " + host +
               " lets log on from the network (the right \"Access this computer from the "
               "network\") and that is in its Administrators group";
    }
    if (IsThisMachine(machine)) {
        return "run as an administrator, from an elevated prompt";
    }
    return "use an account in the Administrators group of " + host +
           ", such as a domain account: a local account used across the network is filtered "
           "to a standard user unless LocalAccountTokenFilterPolicy is 1 there";
}

// How to start the service: KorvexReport itself, or the service manager.
std::string StartAdvice(const std::wstring& machine)
{
    // sc takes the machine before the verb: "sc \\FS01 start KORVEXSVC" across the network, "sc
    // start KORVEXSVC" here.
    return "it answers one client and stops: start it first with KorvexReport --start, or sc " +
           (IsThisMachine(machine) ? std::string() : "\\\\" + Utf8FromWide(machine) + " ") +
           "start KORVEXSVC";
}

// Replaces the whole Failure and clears its platform error, so a caller that has one must set it
// after this call, as StartFailure and PipeFailure do.
void Fail(MachineResult& result, int code, const std::string& message)
{
    result.failure = Failure{code, ERROR_SUCCESS, message};
}

// Turns the outcome of a start into the result's failure. Running records none, which lets
// AskMachine go on to the pipe.
void StartFailure(MachineResult& result, const StartResult& start, unsigned long timeoutMs)
{
    const std::string host = Utf8FromWide(result.machine);
    switch (start.outcome) {
    case StartOutcome::Running:
        break;
    case StartOutcome::Unreachable:
        Fail(result, EXIT_NOT_RUNNING,
             "the machine " + host + " cannot be reached: starting " +
                 "the Korvex Service: " + ErrorDetail(start.error));
        break;
    case StartOutcome::AccessDenied:
        Fail(result, EXIT_ACCESS_DENIED,
             "starting the Korvex Service on " + host +
                 ": access denied; starting it needs an administrator of that machine: " +
                 AccessAdvice(result.machine, start.error));
        break;
    case StartOutcome::NotInstalled:
        Fail(result, EXIT_NOT_INSTALLED,
             "the Korvex Service is not installed on " + MachineText(result.machine) +
                 " (error 1060): install it with the package (msiexec /i KorvexSvc-" +
                 KORVEX_VERSION_TEXT "-x64.msi) or with KorvexSvc -install");
        break;
    // Here start.error holds the service's exit code, so it is printed as a bare number;
    // ErrorDetail would attach the text of an unrelated system error.
    case StartOutcome::Stopped:
        Fail(result, EXIT_FAILED,
             "the Korvex Service on " + host + " stopped before its report was read (exit code " +
                 std::to_string(start.error) +
                 "); its entries in the Application event log (source KORVEXSVC) say why");
        break;
    case StartOutcome::TimedOut:
        Fail(result, EXIT_TIMED_OUT, NoAnswer(result.machine, RequestStage::Starting, timeoutMs));
        break;
    case StartOutcome::Failed:
        Fail(result, EXIT_FAILED,
             "starting the Korvex Service on " + host + " failed: " + ErrorDetail(start.error));
        break;
    }
    if (start.outcome != StartOutcome::Stopped && start.outcome != StartOutcome::TimedOut) {
        result.failure.platformError = start.error;  // the service's exit code is not one
    }
}

// Turns the outcome of a pipe read into the result's failure; Read records none, and AskMachine
// then checks the bytes.
void PipeFailure(MachineResult& result, const PipeRead& read, unsigned long timeoutMs)
{
    const std::string where = Utf8FromWide(ReportPipePath(result.machine));
    switch (read.outcome) {
    case PipeOutcome::Read:
        break;
    case PipeOutcome::NotRunning:
        Fail(result, EXIT_NOT_RUNNING,
             "the Korvex Service is not running or not listening (no pipe " + where + ", error " +
                 std::to_string(read.error) + "); " + StartAdvice(result.machine));
        break;
    case PipeOutcome::Unreachable:
        Fail(result, EXIT_NOT_RUNNING,
             "the machine " + Utf8FromWide(result.machine) + " cannot be reached: opening " +
                 where + ": " + ErrorDetail(read.error));
        break;
    // With ERROR_ACCESS_DENIED the pipe was reached and its access list said no, so the message
    // tells whom it admits. Other codes, such as a failed logon, leave the explanation to
    // AccessAdvice.
    case PipeOutcome::AccessDenied:
        Fail(result, EXIT_ACCESS_DENIED,
             read.error == ERROR_ACCESS_DENIED
                 ? "opening " + where +
                       ": access denied; the pipe admits only the Administrators group and "
                       "LocalSystem: " +
                       AccessAdvice(result.machine, read.error)
                 : "opening " + where + ": " + AccessAdvice(result.machine, read.error));
        break;
    case PipeOutcome::Busy:
        Fail(result, EXIT_BUSY,
             "opening " + where +
                 ": the pipe stayed busy with another client; try again, or allow longer with "
                 "--timeout");
        break;
    case PipeOutcome::OpenFailed:
        Fail(result, EXIT_FAILED, "opening " + where + " failed: " + ErrorDetail(read.error));
        break;
    case PipeOutcome::OwnerUnknown:
        Fail(result, EXIT_FAILED,
             "querying the owner of " + where + " failed: " + ErrorDetail(read.error) +
                 "; nothing was read");
        break;
    case PipeOutcome::NotTrusted:
        Fail(result, EXIT_NOT_TRUSTED,
             where + " belongs to " + Utf8FromWide(read.owner) +
                 ", not to LocalSystem or the Administrators group: another program holds "
                 "the name; nothing was read");
        break;
    case PipeOutcome::ReadFailed:
        Fail(result, EXIT_FAILED,
             "reading " + where + " failed after " + std::to_string(read.size) +
                 " bytes: " + ErrorDetail(read.error));
        break;
    // The byte count tells a service that sent nothing from one that stopped partway through its
    // message.
    case PipeOutcome::TimedOut:
        Fail(result, EXIT_TIMED_OUT,
             NoAnswer(result.machine, RequestStage::Reading, timeoutMs) + ", " +
                 std::to_string(read.size) + " bytes came");
        break;
    case PipeOutcome::WrongSize:
        Fail(result, EXIT_MALFORMED,
             read.size > DRIVE_REPORT_SIZE
                 ? std::string("malformed report: the message is longer than 15816 bytes")
                 : "malformed report: the message is " + std::to_string(read.size) +
                       " bytes, not 15816");
        break;
    }
    // A successful read leaves the failure as it was; otherwise the system's code is kept beside
    // the message, for callers that need the number and not the text.
    if (Failed(result.failure)) {
        result.failure.platformError = read.error;
    }
}

// Seconds from an arbitrary starting point: only the difference of two calls means anything.
// 25,000,000 ticks at 10,000,000 a second give 2.5. A frequency of zero yields 0.0 instead of a
// division by zero, and durations then come out as 0.
double Now()
{
    LARGE_INTEGER counter = {};
    LARGE_INTEGER frequency = {};
    clientProcessCalls.QueryPerformanceCounter(&counter);
    clientProcessCalls.QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart == 0
               ? 0.0
               : static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Milliseconds left, 0 once the deadline has passed; the plain unsigned difference would wrap
// round to a huge wait. With a deadline of 5000, a clock at 4200 gives 800 and one at 6000 gives
// 0. The cast loses nothing while the deadline is less than 2^32 ms (about 49 days) ahead.
DWORD Remaining(ULONGLONG deadline)
{
    const ULONGLONG now = clientProcessCalls.GetTickCount64();
    return static_cast<DWORD>(now < deadline ? deadline - now : 0);
}

// Handed to ReadReportPipe as a callback with an untyped context. The compiler cannot check the
// cast, so the pointer must be to exactly this atomic type, as ReadFromMachine passes it.
void PublishReading(void* stage)
{
    *static_cast<std::atomic<RequestStage>*>(stage) = RequestStage::Reading;
}

// Opens, checks the owner and reads with what is left of the deadline,
// publishing each step.
PipeRead ReadFromMachine(const std::wstring& machine, ULONGLONG deadline,
                         std::atomic<RequestStage>& stage, std::vector<unsigned char>& bytes)
{
    // Set before the call because opening can block: a watcher must already see which step is
    // stuck. The time left is worked out only now, so whatever a start has used up is no longer
    // available to the pipe.
    stage = RequestStage::Opening;
    return ReadReportPipe(machine, Remaining(deadline), bytes, PublishReading, &stage);
}

}  // namespace

// Makes one request on the calling thread and returns a result in each case. deadline is a
// GetTickCount64 time, not a duration. stage is written during the call, so it must stay alive
// until the call returns, which can be well after the deadline if a system call blocks.
MachineResult AskMachine(const std::wstring& machine, const RequestOptions& options,
                         ULONGLONG deadline, std::atomic<RequestStage>& stage)
{
    MachineResult result = {};
    result.machine = machine;
    const double begun = Now();
    std::vector<unsigned char> bytes;
    if (options.start) {
        // Published before the service manager is called, since that call can block too.
        stage = RequestStage::Starting;
        StartFailure(result, StartReportService(machine, deadline), options.timeoutMs);
    }
    // No bytes have come at this point: the test only asks whether a failure has been recorded,
    // and without options.start none has.
    if (Answered(result)) {
        PipeFailure(result, ReadFromMachine(machine, deadline, stage, bytes), options.timeoutMs);
    }
    DriveReport report;
    std::string problem;
    if (Answered(result)) {
        // Reached only after a complete read. CheckReport gives either the report, which
        // KeepReport stores in the result, or the problem that goes into the message.
        if (CheckReport(bytes.data(), bytes.size(), report, problem)) {
            KeepReport(report, result);
        } else {
            Fail(result, EXIT_MALFORMED, "malformed report: " + problem);
        }
    }
    // Taken on success and failure alike, and it includes the time spent starting the service.
    result.seconds = Now() - begun;
    return result;
}

// Builds the result for a request given up from outside, without waiting for or touching the one
// AskMachine may still be working on. The stage is a copy of what was last published: Opening with
// 5000 ms gives "no answer within 5 seconds (opening ...)". The elapsed time is passed in because
// AskMachine's own start time is local to it.
MachineResult TimedOutResult(const std::wstring& machine, RequestStage stage,
                             unsigned long timeoutMs, double seconds)
{
    MachineResult result = {};
    result.machine = machine;
    Fail(result, EXIT_TIMED_OUT, NoAnswer(machine, stage, timeoutMs));
    result.seconds = seconds;
    return result;
}
