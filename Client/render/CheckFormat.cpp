// --check: a check as monitoring engines run it (Nagios, Icinga, Naemon,
// Checkmk's classic checks and their kin), after the monitoring plugins
// guidelines: a first line "KORVEX <STATE> - <summary> | <performance data>",
// one line a checked drive (and a machine, with several) after it, and the
// state as the exit code: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Client/CheckRanges.h"
#include "Client/DriveRows.h"
#include "Client/ExitCodes.h"
#include "Client/TextCoding.h"
#include "Client/render/CheckFormat.h"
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
    std::string shownPercent;  // never on the other side of a threshold than the value
    std::string fired;         // the threshold that set the state: "above 90 %", "below 1.0 GiB"
    bool firedByFree;          // the free-space threshold set it, not the percentage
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

// A line of the check's output as it may stand: no control character, and
// no '|', which would start performance data wherever it stood.
std::string CheckText(const std::string& text)
{
    std::string shown = WithoutControls(text);
    std::replace(shown.begin(), shown.end(), '|', '/');
    return shown;
}

// -1, 0 or 1 as value is below, at or above bound.
int Side(double value, double bound)
{
    return value < bound ? -1 : (value > bound ? 1 : 0);
}

// The percentage with as few decimals as keep it on the same side of every
// end of the thresholds and of 0 and 100 as the value itself: 80.4 with a
// threshold of 80 is "80.4", never "80"; 99.96 never "100". From fewest
// decimals on, trailing zeros dropped.
std::string PercentText(double value, const CheckSettings& check, int fewest)
{
    std::vector<double> bounds = {0.0, 100.0};
    for (const ThresholdRange* range : {&check.warning, &check.critical}) {
        if (range->given) {
            bounds.push_back(range->start);
            bounds.push_back(range->end);
        }
    }
    std::string text;
    for (int decimals = fewest; decimals <= 9; ++decimals) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        text = buffer;
        if (text.find('.') != std::string::npos) {
            text.erase(text.find_last_not_of('0') + 1);
            if (text.back() == '.') {
                text.pop_back();
            }
        }
        const double shown = std::strtod(text.c_str(), nullptr);
        bool faithful = true;
        for (double bound : bounds) {
            faithful = faithful && Side(shown, bound) == Side(value, bound);
        }
        if (faithful) {
            break;
        }
    }
    return text == "-0" ? "0" : text;
}

// What a percentage range alerted on, in words, for the value it alerted at.
std::string RangeWords(const ThresholdRange& range, double value)
{
    if (range.alertInside) {
        return "within " + (range.fromMinusInfinity ? std::string("~") : PerfNumber(range.start)) +
               (range.toInfinity ? std::string(":") : ":" + PerfNumber(range.end)) + " %";
    }
    if (!range.toInfinity && value > range.end) {
        return "above " + PerfNumber(range.end) + " %";
    }
    return "below " + PerfNumber(range.start) + " %";
}

DriveVerdict Judge(const DriveRow& row, const CheckSettings& check)
{
    DriveVerdict verdict = {row, 0, 0.0, STATE_OK, std::string(), std::string(), false};
    const std::uint64_t free = std::min(row.freeBytes, row.totalBytes);
    verdict.usedBytes = row.totalBytes - free;
    verdict.usedPercent = row.totalBytes == 0 ? 0.0
                                              : static_cast<double>(verdict.usedBytes) * 100.0 /
                                                    static_cast<double>(row.totalBytes);
    verdict.shownPercent = PercentText(verdict.usedPercent, check, 0);
    const struct {
        CheckState state;
        const ThresholdRange& range;
        bool freeGiven;
        std::uint64_t freeBelow;
    } levels[] = {
        {STATE_CRITICAL, check.critical, check.criticalFreeGiven, check.criticalFree},
        {STATE_WARNING, check.warning, check.warningFreeGiven, check.warningFree},
    };
    // The worse level first: the first threshold that fires sets the state.
    for (const auto& level : levels) {
        if (RangeAlerts(level.range, verdict.usedPercent)) {
            verdict.fired = RangeWords(level.range, verdict.usedPercent);
        } else if (level.freeGiven && free < level.freeBelow) {
            verdict.fired = "below " + FormatSize(level.freeBelow, false);
            verdict.firedByFree = true;
        }
        if (!verdict.fired.empty()) {
            verdict.state = level.state;
            break;
        }
    }
    return verdict;
}

MachineVerdict JudgeMachine(const MachineResult& result, const CheckSettings& check)
{
    MachineVerdict verdict = {CheckText(Utf8FromWide(result.machine)), {}, {}, STATE_OK};
    if (!Answered(result)) {
        verdict.problems.push_back(CheckText(result.failure.message));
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

// A label of performance data: no control characters, no bar, no quote, no
// equals sign.
std::string PerfLabel(const std::string& text)
{
    std::string label = CheckText(text);
    std::replace(label.begin(), label.end(), '\'', '_');
    std::replace(label.begin(), label.end(), '=', '_');
    return label;
}

// A range as performance data carries it. An inside range ("@10:20") is left
// out: the parsers of the plugins' own libraries refuse the "@" there and then
// lose the whole item's minimum and maximum.
std::string PerfRange(const ThresholdRange& range, double factor)
{
    return range.alertInside ? std::string() : ScaledRange(range, factor);
}

// A percentage range as whole bytes of a drive of total bytes, alerting at
// exactly the byte counts the percentage alerts at: a lower end rounds up,
// an upper end down.
std::string BytesRange(const ThresholdRange& range, std::uint64_t total)
{
    if (!range.given || range.alertInside) {
        return std::string();
    }
    const double factor = static_cast<double>(total) / 100.0;
    const double start = std::ceil(std::max(0.0, range.start * factor));
    const double end = std::floor(std::max(0.0, range.end * factor));
    const bool bounded = !range.fromMinusInfinity && !range.toInfinity;
    if (bounded && start > end) {
        return std::string();  // narrower than a byte: no whole range says it
    }
    return RangeWithEnds(range, start, end);
}

// The threshold of the bytes used: from the free space where one is given
// (the used bytes it allows; none for a threshold at or above the drive's
// size, which always alerts), else the percentage's range in bytes of this
// drive.
std::string BytesThreshold(const ThresholdRange& range, bool freeGiven, std::uint64_t free,
                           std::uint64_t total)
{
    if (freeGiven) {
        return std::to_string(total > free ? total - free : 0);
    }
    return BytesRange(range, total);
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
           " used %'=" + PercentText(drive.usedPercent, check, 2) + "%;" +
           PerfRange(check.warning, 1.0) + ";" + PerfRange(check.critical, 1.0) + ";0;100";
}

std::string DriveText(const DriveVerdict& drive)
{
    return std::string(1, drive.row.letter) + ": " + drive.shownPercent + " % used";
}

// A drive over a threshold as the summary names it, with the threshold that
// fired: "C: 91 % used (CRITICAL, above 90 %)", "C: 12.1 GiB free (CRITICAL,
// below 100.0 GiB)".
std::string AlertText(const DriveVerdict& drive)
{
    return (drive.firedByFree
                ? std::string(1, drive.row.letter) + ": " +
                      FormatSize(std::min(drive.row.freeBytes, drive.row.totalBytes), false) +
                      " free"
                : DriveText(drive)) +
           " (" + STATE_NAMES[drive.state] + ", " + drive.fired + ")";
}

std::string DriveLine(const std::string& prefix, const DriveVerdict& drive)
{
    return prefix + DriveText(drive) + ", " +
           FormatSize(std::min(drive.row.freeBytes, drive.row.totalBytes), false) + " free of " +
           FormatSize(drive.row.totalBytes, false) + " (" + drive.row.typeWord + ", " +
           drive.row.fileSystem + "): " + STATE_NAMES[drive.state];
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
                alerts += (alerts.empty() ? "" : ", ") + prefix + AlertText(drive);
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
            lines +=
                CheckText(DriveLine(several ? machine.name + " " : std::string(), drive)) + "\n";
        }
    }
    const std::string first = std::string("KORVEX ") + STATE_NAMES[RunState(verdicts)] + " - " +
                              CheckText(Summary(verdicts, several));
    return first + (perf.empty() ? "" : " | " + perf) + "\n" + lines;
}

std::string CheckUnknownLine(const std::string& reason)
{
    return "KORVEX UNKNOWN - " + CheckText(reason) + "\n";
}

int CheckExitCode(const std::vector<MachineResult>& results, const RenderContext& context)
{
    return RunState(JudgeAll(results, SettingsOf(context)));
}
