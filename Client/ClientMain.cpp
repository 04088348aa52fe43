#include "Client/ClientMain.h"

#include <string>
#include <vector>

#include "Client/ClientOutput.h"
#include "Client/FleetRun.h"
#include "Client/MachineNames.h"
#include "Client/MachineRequest.h"
#include "Client/Options.h"
#include "Client/ReportCheck.h"
#include "Client/SavedFiles.h"
#include "Client/ServerList.h"
#include "Client/TextCoding.h"
#include "KorvexVersion.h"

namespace {

// The exit code of every failure of a check: monitoring engines read the
// state from it and the reason from the first line of standard output.
constexpr int CHECK_UNKNOWN = 3;

// True when the run is a check (--check anywhere among the arguments).
bool checkMode = false;

int Fail(int code, const std::string& message)
{
    if (checkMode) {
        WriteOutput("KORVEX UNKNOWN - " + WithoutControls(message) + "\n");
        return CHECK_UNKNOWN;
    }
    WriteErrorLine(message);
    return code;
}

RenderContext ContextOf(const ClientOptions& options)
{
    return RenderContext{options.exactBytes, &options.check};
}

// Writes the output to --output or standard output; false when it could not.
bool Deliver(const ClientOptions& options, const std::string& text)
{
    std::string problem;
    if (!options.outputFile.empty()) {
        if (SaveOutput(options.outputFile, text, problem)) {
            return true;
        }
        WriteErrorLine(problem);
        return false;
    }
    if (WriteOutput(text)) {
        return true;
    }
    WriteErrorLine("the report could not be written to standard output");
    return false;
}

// --file: a saved message instead of a machine.
int ShowSavedMessage(const ClientOptions& options)
{
    std::vector<unsigned char> bytes;
    std::string problem;
    const FileProblem read = ReadSavedMessage(options.readFile, bytes, problem);
    if (read != FileProblem::None) {
        return Fail(read == FileProblem::NotAFile ? EXIT_BAD_ARGUMENT : EXIT_FAILED, problem);
    }
    std::vector<MachineResult> results(1);
    results[0].machine = options.readFile;
    DriveReport report;
    if (bytes.size() > DRIVE_REPORT_SIZE) {
        return Fail(EXIT_MALFORMED, "malformed report: the file is longer than 15816 bytes");
    }
    if (!CheckReport(bytes.data(), bytes.size(), report, problem)) {
        return Fail(EXIT_MALFORMED, "malformed report: " + problem);
    }
    KeepReport(report, results[0]);
    const std::string text = options.format->render(results, ContextOf(options));
    if (options.format->exitCode != nullptr) {
        return Deliver(options, text) ? options.format->exitCode(results, ContextOf(options))
                                      : CHECK_UNKNOWN;
    }
    return Deliver(options, text) ? EXIT_DONE : EXIT_FAILED;
}

// Files named by the options are checked before any machine is asked, so a
// bad one never costs a service its one report: every name first, then that
// no two options name one file, and only then is the list read. The exit
// code, 0 when fine.
int CheckFiles(ClientOptions& options)
{
    const struct {
        const std::wstring* path;
        const char* option;
    } files[] = {
        {&options.readFile, "--file"},
        {&options.saveFile, "--save"},
        {&options.outputFile, "--output"},
        {&options.serversFile, "--servers-from"},
    };
    std::string problem;
    FileProblem found = FileProblem::None;
    for (const auto& file : files) {
        if (found == FileProblem::None && !file.path->empty()) {
            found = CheckFileName(*file.path, file.option, problem);
        }
    }
    for (std::size_t i = 0; i < 4 && found == FileProblem::None; ++i) {
        for (std::size_t k = i + 1; k < 4 && found == FileProblem::None; ++k) {
            if (!files[i].path->empty() && !files[k].path->empty() &&
                SameFile(*files[i].path, *files[k].path)) {
                problem = std::string(files[i].option) + " and " + files[k].option +
                          " name the same file \"" + Utf8FromWide(*files[k].path) + "\"";
                found = FileProblem::SameFile;
            }
        }
    }
    if (found == FileProblem::None && !options.serversFile.empty()) {
        found = ReadServerList(options.serversFile, options.servers, problem);
    }
    if (found != FileProblem::None) {
        return Fail(found == FileProblem::CannotOpen ? EXIT_FAILED : EXIT_BAD_ARGUMENT, problem);
    }
    DropRepeatedServers(options.servers);
    return CheckMachineCount(options, problem) ? EXIT_DONE : Fail(EXIT_BAD_ARGUMENT, problem);
}

int AskAndShow(const ClientOptions& options)
{
    std::vector<std::wstring> machines = options.servers;
    if (machines.empty()) {
        machines.push_back(L".");
    }
    const RequestOptions request = {options.start, options.timeoutMs};
    const std::vector<MachineResult> results = AskMachines(machines, request);

    const std::string text = options.format->render(results, ContextOf(options));
    // Shown first, then saved: a failing save loses nothing that was read.
    bool delivered = text.empty() || Deliver(options, text);
    if (options.format->exitCode != nullptr) {
        // A check's state and reasons are in its output; nothing goes to standard error.
        return delivered ? options.format->exitCode(results, ContextOf(options)) : CHECK_UNKNOWN;
    }
    if (results.size() == 1) {
        const MachineResult& result = results[0];
        if (result.code != EXIT_DONE) {
            return Fail(result.code, result.error);
        }
        // A checked report is exactly the bytes that came.
        DriveReport report;
        RebuildReport(result, report);
        const auto* first = reinterpret_cast<const unsigned char*>(&report);
        const std::vector<unsigned char> bytes(first, first + sizeof report);
        std::string problem;
        if (!options.saveFile.empty() && !SaveMessage(options.saveFile, bytes, problem)) {
            WriteErrorLine(problem);
            delivered = false;
        }
        return delivered ? EXIT_DONE : EXIT_FAILED;
    }
    bool allAnswered = true;
    for (const MachineResult& result : results) {
        if (result.code != EXIT_DONE) {
            allAnswered = false;
            WriteErrorText(WithoutControls(Utf8FromWide(result.machine) + ": " + result.error +
                                           " (code " + std::to_string(result.code) + ")") +
                           "\n");
        }
    }
    if (!delivered) {
        return EXIT_FAILED;
    }
    return allAnswered ? EXIT_DONE : EXIT_SOME_FAILED;
}

}  // namespace

int RunReportClient(int argc, const wchar_t* const* argv)
{
    checkMode = AsksForCheck(argc, argv);
    ClientOptions options;
    std::string problem;
    if (!ParseOptions(argc, argv, options, problem)) {
        return Fail(EXIT_BAD_ARGUMENT, problem + " (see --help)");
    }
    if (options.help || options.version) {
        const std::string text =
            options.help ? UsageText() : "KorvexReport " KORVEX_VERSION_TEXT "\n";
        return WriteOutput(text) ? EXIT_DONE : EXIT_FAILED;
    }
    const int checked = CheckFiles(options);
    if (checked != EXIT_DONE) {
        return checked;
    }
    return options.readFile.empty() ? AskAndShow(options) : ShowSavedMessage(options);
}
