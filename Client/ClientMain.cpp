#include "Client/ClientMain.h"

#include <string>
#include <vector>

#include "Client/ClientOutput.h"
#include "Client/Options.h"
#include "Client/ReportCheck.h"
#include "Client/ReportPipe.h"
#include "Client/ReportText.h"
#include "Client/SavedFiles.h"
#include "Client/TextCoding.h"
#include "KorvexVersion.h"

namespace {

int Fail(int code, const std::string& message)
{
    WriteErrorLine(message);
    return code;
}

std::string ErrorDetail(DWORD error)
{
    return SystemErrorText(error) + " (error " + std::to_string(error) + ")";
}

// The exit code and the one line for a read of the pipe that failed.
int ReportPipeFailure(const PipeRead& read, const std::wstring& server)
{
    const std::string where = Utf8FromWide(ReportPipePath(server));
    switch (read.outcome) {
    case PipeOutcome::Read:
        return EXIT_DONE;
    case PipeOutcome::NotRunning:
        return Fail(EXIT_NOT_RUNNING,
                    "the Korvex Service is not running or not listening (no pipe " + where +
                        ", error " + std::to_string(read.error) + ")");
    case PipeOutcome::Unreachable:
        return Fail(EXIT_NOT_RUNNING, "the machine " + Utf8FromWide(server) +
                                          " cannot be reached: opening " + where + ": " +
                                          ErrorDetail(read.error));
    case PipeOutcome::AccessDenied:
        return Fail(EXIT_ACCESS_DENIED,
                    "opening " + where +
                        ": access denied; the pipe admits only the Administrators group and "
                        "LocalSystem: run as an administrator, from an elevated prompt");
    case PipeOutcome::Busy:
        return Fail(EXIT_BUSY, "opening " + where +
                                   ": the pipe stayed busy with another client; "
                                   "try again");
    case PipeOutcome::OpenFailed:
        return Fail(EXIT_FAILED, "opening " + where + " failed: " + ErrorDetail(read.error));
    case PipeOutcome::OwnerUnknown:
        return Fail(EXIT_FAILED, "querying the owner of " + where +
                                     " failed: " + ErrorDetail(read.error) + "; nothing was read");
    case PipeOutcome::NotTrusted:
        return Fail(EXIT_NOT_TRUSTED, where + " belongs to " + Utf8FromWide(read.owner) +
                                          ", not to LocalSystem or the Administrators group: "
                                          "another program holds the name; nothing was read");
    case PipeOutcome::ReadFailed:
        return Fail(EXIT_FAILED, "reading " + where + " failed after " + std::to_string(read.size) +
                                     " bytes: " + ErrorDetail(read.error));
    case PipeOutcome::WrongSize:
        break;
    }
    if (read.size > DRIVE_REPORT_SIZE) {
        return Fail(EXIT_MALFORMED, "malformed report: the message is longer than 15816 bytes");
    }
    return Fail(EXIT_MALFORMED, "malformed report: the message is " + std::to_string(read.size) +
                                    " bytes, not 15816");
}

// Reads the message from a saved file or from the service; the exit code.
int ReadMessage(const ClientOptions& options, std::vector<unsigned char>& bytes,
                std::string& source)
{
    std::string problem;
    if (!options.readFile.empty()) {
        const FileProblem result = ReadSavedMessage(options.readFile, bytes, problem);
        if (result != FileProblem::None) {
            return Fail(result == FileProblem::NotAFile ? EXIT_BAD_ARGUMENT : EXIT_FAILED, problem);
        }
        source = Utf8FromWide(options.readFile);
        return EXIT_DONE;
    }
    // A bad --save target must not cost the service its one report.
    if (!options.saveFile.empty() &&
        CheckSaveTarget(options.saveFile, problem) != FileProblem::None) {
        return Fail(EXIT_BAD_ARGUMENT, problem);
    }
    const PipeRead read = ReadReportPipe(options.server, BUSY_WAIT_MS, bytes);
    source = options.server.empty() ? "." : Utf8FromWide(options.server);
    return ReportPipeFailure(read, options.server);
}

}  // namespace

int RunReportClient(int argc, const wchar_t* const* argv)
{
    ClientOptions options;
    std::string problem;
    if (!ParseOptions(argc, argv, options, problem)) {
        return Fail(EXIT_BAD_ARGUMENT, problem + " (see --help)");
    }
    if (options.help || options.version) {
        const std::string text =
            options.help ? std::string(USAGE_TEXT) : "KorvexReport " KORVEX_VERSION_TEXT "\n";
        return WriteOutput(text) ? EXIT_DONE : EXIT_FAILED;
    }

    std::vector<unsigned char> bytes;
    std::string source;
    const int code = ReadMessage(options, bytes, source);
    if (code != EXIT_DONE) {
        return code;
    }
    DriveReport report;
    if (!CheckReport(bytes.data(), bytes.size(), report, problem)) {
        return Fail(EXIT_MALFORMED, "malformed report: " + problem);
    }

    // Shown first, then saved: a failing save loses nothing that was read.
    int result = EXIT_DONE;
    if (!WriteOutput(options.json ? RenderJson(report, source)
                                  : RenderTable(report, options.exactBytes))) {
        result = Fail(EXIT_FAILED, "the report could not be written to standard output");
    }
    if (!options.saveFile.empty() && !SaveMessage(options.saveFile, bytes, problem)) {
        result = Fail(EXIT_FAILED, problem);
    }
    return result;
}
