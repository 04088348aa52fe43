#include "Client/ClientMain.h"

#include <algorithm>
#include <cstdio>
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
#include "Client/render/CheckFormat.h"
#include "KorvexVersion.h"

namespace {

// True when the run is a check (--check anywhere among the arguments).
bool checkMode = false;

// Shows a failure, the one place that does: one line on standard error, or
// for a check its UNKNOWN line on standard output. The exit code it ends with.
int Report(const Failure& failure)
{
    if (checkMode) {
        WriteOutput(CheckUnknownLine(failure.message));
        return CHECK_UNKNOWN;
    }
    WriteErrorLine(failure.message);
    return failure.code;
}

RenderContext ContextOf(const ClientOptions& options)
{
    return RenderContext{options.exactBytes, &options.check};
}

// The files a run writes, made ready before anyone is asked; whatever is not
// committed is removed when the run ends.
struct RunFiles {
    PreparedFile save;
    PreparedFile output;
};

// Writes the output to --output or standard output. A failure is shown at
// once; when --output could not take the text it goes to standard output
// after the error, so that a report that was read is never lost. The
// failure's exit code, or EXIT_DONE.
int Deliver(const ClientOptions& options, RunFiles& files, const std::string& text)
{
    if (options.outputFile.empty()) {
        return WriteOutput(text) ? EXIT_DONE
                                 : Report(Failure{EXIT_FAILED, ERROR_SUCCESS,
                                                  "the report could not be written to standard "
                                                  "output"});
    }
    const Failure written = CommitFile(files.output, text.data(), text.size());
    if (!Failed(written)) {
        return EXIT_DONE;
    }
    const int code = Report(written);
    WriteOutput(text);
    return code;
}

// Keeps the message of a machine that answered in --save's file: exactly the
// bytes that came, since a checked report holds zeros wherever no present
// drive is. The failure's exit code, shown, or EXIT_DONE.
int SaveReport(const MachineResult& result, RunFiles& files)
{
    DriveReport report;
    RebuildReport(result, report);
    const Failure saved = CommitFile(files.save, &report, sizeof report);
    return Failed(saved) ? Report(saved) : EXIT_DONE;
}

// The run's exit code once its output is out: a failure already shown, else
// a check's state, else done.
int Finish(const ClientOptions& options, const std::vector<MachineResult>& results, int shown)
{
    if (shown != EXIT_DONE) {
        return shown;
    }
    return options.format->exitCode != nullptr
               ? options.format->exitCode(results, ContextOf(options))
               : EXIT_DONE;
}

// --file: a saved message instead of a machine.
int ShowSavedMessage(const ClientOptions& options, RunFiles& files)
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
    return Finish(options, results, Deliver(options, files, text));
}

// Files named by the options are checked and the outputs made ready before
// any machine is asked, so a bad one never costs a service its one report:
// every name first, then the temporary files of the outputs, then that no
// two options name one file, and only then is the list read.
Failure CheckFiles(ClientOptions& options, RunFiles& files)
{
    const struct {
        const std::wstring* path;
        const char* option;
    } named[] = {
        {&options.readFile, "--file"},
        {&options.saveFile, "--save"},
        {&options.outputFile, "--output"},
        {&options.serversFile, "--servers-from"},
    };
    for (const auto& file : named) {
        if (!file.path->empty()) {
            Failure name = CheckFileName(*file.path, file.option);
            if (Failed(name)) {
                return name;
            }
        }
    }
    const struct {
        const std::wstring* path;
        const char* option;
        const char* what;
        PreparedFile* file;
    } outputs[] = {
        {&options.saveFile, "--save", "cannot save the report to \"", &files.save},
        {&options.outputFile, "--output", "cannot write the output to \"", &files.output},
    };
    for (const auto& output : outputs) {
        if (!output.path->empty()) {
            Failure ready =
                PrepareFile(*output.path, output.option,
                            output.what + Utf8FromWide(*output.path) + "\"", *output.file);
            if (Failed(ready)) {
                return ready;
            }
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t k = i + 1; k < 4; ++k) {
            if (!named[i].path->empty() && !named[k].path->empty() &&
                SameFile(*named[i].path, *named[k].path)) {
                return BadArgument(std::string(named[i].option) + " and " + named[k].option +
                                   " name the same file \"" + Utf8FromWide(*named[k].path) + "\"");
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

// 4998 as "4,998".
std::string Thousands(std::size_t number)
{
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// A long run's progress on one line of the console that it rewrites, then
// its summary; never on a file or a pipe, whose readers see what they always did.
void ShowProgress(const FleetProgress& progress)
{
    static std::size_t shownLength = 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, progress.seconds < 10 ? "%.1f" : "%.0f",
                  progress.seconds);
    std::string line = progress.done
                           ? Thousands(progress.answered) + " answered, " +
                                 Thousands(progress.failed) + " failed in " + seconds + " s"
                           : Thousands(progress.asked) + " of " + Thousands(progress.total) +
                                 " asked, " + Thousands(progress.answered) + " answered, " +
                                 Thousands(progress.failed) + " failed, " +
                                 Thousands(progress.inFlight) + " in flight";
    const std::size_t length = line.size();
    line.resize(std::max(length, shownLength), ' ');  // over what the last one left
    shownLength = progress.done ? 0 : length;
    WriteErrorText("\r" + line + (progress.done ? "\n" : ""));
}

int AskAndShow(const ClientOptions& options, RunFiles& files)
{
    std::vector<std::wstring> machines = options.servers;
    if (machines.empty()) {
        machines.push_back(L".");
    }
    const RequestOptions request = {options.start, options.timeoutMs};
    const bool watched = machines.size() > 1 && ErrorIsConsole();
    const std::vector<MachineResult> results =
        AskMachines(machines, request, watched ? ShowProgress : nullptr);

    const std::string text = options.format->render(results, ContextOf(options));
    // Saved before the output is shown, so that a failed save is said first,
    // where a check's readers take the state from (the output follows it).
    int shown = EXIT_DONE;
    if (!options.saveFile.empty() && results.size() == 1 && Answered(results[0])) {
        shown = SaveReport(results[0], files);
    }
    // Nothing to show (one machine that failed) leaves --output as it was.
    if (!text.empty()) {
        const int delivered = Deliver(options, files, text);
        shown = shown != EXIT_DONE ? shown : delivered;
    }
    if (options.format->exitCode != nullptr) {
        return Finish(options, results, shown);
    }
    if (results.size() == 1) {
        return Answered(results[0]) ? shown : Report(results[0].failure);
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
    RunFiles files;
    const Failure checked = CheckFiles(options, files);
    if (Failed(checked)) {
        return Report(checked);
    }
    return options.readFile.empty() ? AskAndShow(options, files) : ShowSavedMessage(options, files);
}
