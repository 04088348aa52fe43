#include "Client/ClientMain.h"

#include <string>
#include <vector>

#include "Client/ClientOutput.h"
#include "Client/Failure.h"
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

// Shows a failure, the one place that does: one line on standard error, or
// for a check its UNKNOWN line on standard output. The exit code it ends with.
int Report(const Failure& failure)
{
    if (checkMode) {
        WriteOutput("KORVEX UNKNOWN - " + WithoutControls(failure.message) + "\n");
        return CHECK_UNKNOWN;
    }
    WriteErrorLine(failure.message);
    return failure.code;
}

RenderContext ContextOf(const ClientOptions& options)
{
    return RenderContext{options.exactBytes, &options.check};
}

// Writes the output to --output or standard output.
Failure Deliver(const ClientOptions& options, const std::string& text)
{
    if (!options.outputFile.empty()) {
        return SaveOutput(options.outputFile, text);
    }
    if (!WriteOutput(text)) {
        return Failure{EXIT_FAILED, ERROR_SUCCESS,
                       "the report could not be written to standard output"};
    }
    return NoFailure();
}

// The run's exit code once the output is delivered: the output's own
// failure, else a check's state, else done.
int Finish(const ClientOptions& options, const std::vector<MachineResult>& results,
           const Failure& delivered)
{
    if (Failed(delivered)) {
        return Report(delivered);
    }
    return options.format->exitCode != nullptr
               ? options.format->exitCode(results, ContextOf(options))
               : EXIT_DONE;
}

// --file: a saved message instead of a machine.
int ShowSavedMessage(const ClientOptions& options)
{
    std::vector<unsigned char> bytes;
    const Failure read = ReadSavedMessage(options.readFile, bytes);
    if (Failed(read)) {
        return Report(read);
    }
    if (bytes.size() > DRIVE_REPORT_SIZE) {
        return Report(Failure{EXIT_MALFORMED, ERROR_SUCCESS,
                              "malformed report: the file is longer than 15816 bytes"});
    }
    std::vector<MachineResult> results(1);
    results[0].machine = options.readFile;
    DriveReport report;
    std::string problem;
    if (!CheckReport(bytes.data(), bytes.size(), report, problem)) {
        return Report(Failure{EXIT_MALFORMED, ERROR_SUCCESS, "malformed report: " + problem});
    }
    KeepReport(report, results[0]);
    const std::string text = options.format->render(results, ContextOf(options));
    return Finish(options, results, Deliver(options, text));
}

// Files named by the options are checked before any machine is asked, so a
// bad one never costs a service its one report: every name first, then that
// no two options name one file, and only then is the list read.
Failure CheckFiles(ClientOptions& options)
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
    for (const auto& file : files) {
        if (!file.path->empty()) {
            Failure name = CheckFileName(*file.path, file.option);
            if (Failed(name)) {
                return name;
            }
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t k = i + 1; k < 4; ++k) {
            if (!files[i].path->empty() && !files[k].path->empty() &&
                SameFile(*files[i].path, *files[k].path)) {
                return BadArgument(std::string(files[i].option) + " and " + files[k].option +
                                   " name the same file \"" + Utf8FromWide(*files[k].path) + "\"");
            }
        }
    }
    if (!options.serversFile.empty()) {
        Failure list = ReadServerList(options.serversFile, options.servers);
        if (Failed(list)) {
            return list;
        }
    }
    DropRepeatedServers(options.servers);
    return CheckMachineCount(options);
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
    const Failure delivered = text.empty() ? NoFailure() : Deliver(options, text);
    if (options.format->exitCode != nullptr) {
        return Finish(options, results, delivered);
    }
    // The output's failure is shown at once, before anything else is said.
    const int shown = Failed(delivered) ? Report(delivered) : EXIT_DONE;
    if (results.size() == 1) {
        const MachineResult& result = results[0];
        if (!Answered(result)) {
            return Report(result.failure);
        }
        if (options.saveFile.empty()) {
            return shown;
        }
        // A checked report is exactly the bytes that came.
        DriveReport report;
        RebuildReport(result, report);
        const auto* first = reinterpret_cast<const unsigned char*>(&report);
        const Failure saved =
            SaveMessage(options.saveFile, std::vector<unsigned char>(first, first + sizeof report));
        return Failed(saved) ? Report(saved) : shown;
    }
    bool allAnswered = true;
    for (const MachineResult& result : results) {
        if (!Answered(result)) {
            allAnswered = false;
            WriteErrorText(WithoutControls(Utf8FromWide(result.machine) + ": " +
                                           result.failure.message + " (code " +
                                           std::to_string(result.failure.code) + ")") +
                           "\n");
        }
    }
    if (shown != EXIT_DONE) {
        return shown;
    }
    return allAnswered ? EXIT_DONE : EXIT_SOME_FAILED;
}

}  // namespace

int RunReportClient(int argc, const wchar_t* const* argv)
{
    checkMode = AsksForCheck(argc, argv);
    ClientOptions options;
    Failure parsed = ParseOptions(argc, argv, options);
    if (Failed(parsed)) {
        parsed.message += " (see --help)";
        return Report(parsed);
    }
    if (options.help || options.version) {
        const std::string text =
            options.help ? UsageText() : "KorvexReport " KORVEX_VERSION_TEXT "\n";
        return WriteOutput(text) ? EXIT_DONE : EXIT_FAILED;
    }
    const Failure files = CheckFiles(options);
    if (Failed(files)) {
        return Report(files);
    }
    return options.readFile.empty() ? AskAndShow(options) : ShowSavedMessage(options);
}
