// --check: a check as monitoring engines run it (Nagios, Icinga, Naemon,
// Checkmk's classic checks and their kin), after the monitoring plugins
// guidelines: a first line "KORVEX <STATE> - <summary> | <performance data>",
// one line a checked drive (and a machine, with several) after it, and the
// state as the exit code: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
#include <algorithm>
#include <cstdio>

#include "Client/CheckRanges.h"
#include "Client/DriveRows.h"
#include "Client/ExitCodes.h"
#include "Client/TextCoding.h"
#include "Client/render/Formats.h"
#include "Client/render/TableFormat.h"

namespace {

enum CheckState { STATE_OK = 0, STATE_WARNING = 1, STATE_CRITICAL = 2, STATE_UNKNOWN = 3 };

const char* const STATE_NAMES[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// The worse of two states: CRITICAL, then WARNING, then UNKNOWN, then OK.
CheckState Worse(CheckState a, CheckState b)
{
    static const int RANK[] = {0, 2, 3, 1};
    return RANK[a] >= RANK[b] ? a : b;
}

struct DriveVerdict {
    DriveRow row;
    std::uint64_t usedBytes;
    double usedPercent;
    CheckState state;
};

struct MachineVerdict {
    std::string name;  // as shown: without control characters
    std::vector<DriveVerdict> drives;
    std::vector<std::string> problems;  // UNKNOWN reasons: the failure, a missing drive
    CheckState state;
};

bool Chosen(const DriveRow& row, const CheckSettings& check)
{
    if (row.totalBytes == 0) {
        return false;  // no medium: nothing to measure
    }
    if (check.types.empty()) {
        return row.driveType == 3;
    }
    return std::find(check.types.begin(), check.types.end(), row.typeLabel) != check.types.end();
}

DriveVerdict Judge(const DriveRow& row, const CheckSettings& check)
{
    DriveVerdict verdict = {row, 0, 0.0, STATE_OK};
    const std::uint64_t free = std::min(row.freeBytes, row.totalBytes);
    verdict.usedBytes = row.totalBytes - free;
    verdict.usedPercent = row.totalBytes == 0 ? 0.0
                                              : static_cast<double>(verdict.usedBytes) * 100.0 /
                                                    static_cast<double>(row.totalBytes);
    if (RangeAlerts(check.critical, verdict.usedPercent) ||
        (check.criticalFreeGiven && free < check.criticalFree)) {
        verdict.state = STATE_CRITICAL;
    } else if (RangeAlerts(check.warning, verdict.usedPercent) ||
               (check.warningFreeGiven && free < check.warningFree)) {
        verdict.state = STATE_WARNING;
    }
    return verdict;
}

MachineVerdict JudgeMachine(const MachineResult& result, const CheckSettings& check)
{
    MachineVerdict verdict = {WithoutControls(Utf8FromWide(result.machine)), {}, {}, STATE_OK};
    if (!Answered(result)) {
        verdict.problems.push_back(WithoutControls(result.failure.message));
        verdict.state = STATE_UNKNOWN;
        return verdict;
    }
    const std::vector<DriveRow> rows = DriveRows(result);
    if (!check.drives.empty()) {
        for (char letter : check.drives) {
            const auto found = std::find_if(rows.begin(), rows.end(), [&](const DriveRow& row) {
                return row.letter == letter;
            });
            if (found == rows.end()) {
                verdict.problems.push_back(std::string(1, letter) + ": is not there");
            } else if (found->totalBytes == 0) {
                verdict.problems.push_back(std::string(1, letter) + ": has no medium");
            } else {
                verdict.drives.push_back(Judge(*found, check));
            }
        }
    } else {
        for (const DriveRow& row : rows) {
            if (Chosen(row, check)) {
                verdict.drives.push_back(Judge(row, check));
            }
        }
        if (verdict.drives.empty()) {
            verdict.problems.emplace_back("no drive to check");
        }
    }
    verdict.state = verdict.problems.empty() ? STATE_OK : STATE_UNKNOWN;
    for (const DriveVerdict& drive : verdict.drives) {
        verdict.state = Worse(verdict.state, drive.state);
    }
    return verdict;
}

std::vector<MachineVerdict> JudgeAll(const std::vector<MachineResult>& results,
                                     const CheckSettings& check)
{
    std::vector<MachineVerdict> verdicts;
    verdicts.reserve(results.size());
    for (const MachineResult& result : results) {
        verdicts.push_back(JudgeMachine(result, check));
    }
    return verdicts;
}

// A label of performance data: no control characters, no quote, no equals sign.
std::string PerfLabel(const std::string& text)
{
    std::string label = WithoutControls(text);
    std::replace(label.begin(), label.end(), '\'', '_');
    std::replace(label.begin(), label.end(), '=', '_');
    return label;
}

std::string Percent(double value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.0f %%", value);
    return text;
}

// A range as performance data carries it. An inside range ("@10:20") is left
// out: the parsers of the plugins' own libraries refuse the "@" there and then
// lose the whole item's minimum and maximum.
std::string PerfRange(const ThresholdRange& range, double factor)
{
    return range.alertInside ? std::string() : ScaledRange(range, factor);
}

// The threshold of the bytes used: from the free space where one is given,
// else the percentage's range turned into bytes of this drive.
std::string BytesThreshold(const ThresholdRange& range, bool freeGiven, std::uint64_t free,
                           std::uint64_t total)
{
    if (freeGiven) {
        return std::to_string(total > free ? total - free : 0);
    }
    return PerfRange(range, static_cast<double>(total) / 100.0);
}

std::string PerfData(const MachineVerdict& machine, const DriveVerdict& drive, bool several,
                     const CheckSettings& check)
{
    const std::string name =
        PerfLabel((several ? machine.name + " " : std::string()) + drive.row.letter + ":");
    const std::uint64_t total = drive.row.totalBytes;
    return "'" + name + " used'=" + std::to_string(drive.usedBytes) + "B;" +
           BytesThreshold(check.warning, check.warningFreeGiven, check.warningFree, total) + ";" +
           BytesThreshold(check.critical, check.criticalFreeGiven, check.criticalFree, total) +
           ";0;" + std::to_string(total) + " '" + name +
           " used %'=" + PerfNumber(drive.usedPercent) + "%;" + PerfRange(check.warning, 1.0) +
           ";" + PerfRange(check.critical, 1.0) + ";0;100";
}

std::string DriveText(const DriveVerdict& drive)
{
    return std::string(1, drive.row.letter) + ": " + Percent(drive.usedPercent) + " used";
}

std::string DriveLine(const std::string& prefix, const DriveVerdict& drive)
{
    return prefix + DriveText(drive) + ", " + FormatSize(drive.row.freeBytes, false) + " free of " +
           FormatSize(drive.row.totalBytes, false) + " (" + drive.row.typeWord + ", " +
           WithoutControls(drive.row.fileSystem) + "): " + STATE_NAMES[drive.state] + "\n";
}

std::string Summary(const std::vector<MachineVerdict>& verdicts, bool several)
{
    std::string alerts;
    std::size_t count = 0;
    const MachineVerdict* fullestMachine = nullptr;
    const DriveVerdict* fullest = nullptr;
    for (const MachineVerdict& machine : verdicts) {
        const std::string prefix = several ? machine.name + " " : std::string();
        for (const std::string& problem : machine.problems) {
            alerts += (alerts.empty() ? "" : ", ") +
                      (several ? machine.name + ": " : std::string()) + problem;
        }
        for (const DriveVerdict& drive : machine.drives) {
            ++count;
            if (drive.state != STATE_OK) {
                alerts += (alerts.empty() ? "" : ", ") + prefix + DriveText(drive) + " (" +
                          STATE_NAMES[drive.state] + ")";
            }
            if (fullest == nullptr || drive.usedPercent > fullest->usedPercent) {
                fullest = &drive;
                fullestMachine = &machine;
            }
        }
    }
    if (!alerts.empty()) {
        return alerts;
    }
    std::string summary = std::to_string(count) + (count == 1 ? " drive" : " drives");
    if (several) {
        summary += " on " + std::to_string(verdicts.size()) + " machines";
    }
    if (fullest != nullptr) {
        summary += ", the fullest " + (several ? fullestMachine->name + " " : std::string()) +
                   DriveText(*fullest);
    }
    return summary;
}

CheckState RunState(const std::vector<MachineVerdict>& verdicts)
{
    CheckState state = STATE_OK;
    for (const MachineVerdict& machine : verdicts) {
        state = Worse(state, machine.state);
    }
    return state;
}

const CheckSettings& SettingsOf(const RenderContext& context)
{
    static const CheckSettings NONE = {};
    return context.check != nullptr ? *context.check : NONE;
}

}  // namespace

std::string RenderCheck(const std::vector<MachineResult>& results, const RenderContext& context)
{
    const CheckSettings& check = SettingsOf(context);
    const std::vector<MachineVerdict> verdicts = JudgeAll(results, check);
    const bool several = verdicts.size() > 1;
    std::string perf;
    std::string lines;
    for (const MachineVerdict& machine : verdicts) {
        if (several) {
            lines += machine.name + ": " + STATE_NAMES[machine.state] + "\n";
        }
        for (const DriveVerdict& drive : machine.drives) {
            perf += (perf.empty() ? "" : " ") + PerfData(machine, drive, several, check);
            lines += DriveLine(several ? machine.name + " " : std::string(), drive);
        }
    }
    std::string first = std::string("KORVEX ") + STATE_NAMES[RunState(verdicts)] + " - " +
                        WithoutControls(Summary(verdicts, several));
    std::replace(first.begin(), first.end(), '|', '/');  // the bar starts the performance data
    return first + (perf.empty() ? "" : " | " + perf) + "\n" + lines;
}

int CheckExitCode(const std::vector<MachineResult>& results, const RenderContext& context)
{
    return RunState(JudgeAll(results, SettingsOf(context)));
}
