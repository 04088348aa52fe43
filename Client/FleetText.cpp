/*
 * Turns the results of a run into one string per output format; nothing is written out here and
 * nothing is kept between calls. Each renderer walks the results in the order given. The table and
 * the JSON rebuild a full DriveReport from each answering machine's result and hand it to the code
 * that formats single reports. CSV and Prometheus read the packed drive entries directly through
 * DriveSamples. Text from a machine becomes UTF-8 first and is then escaped by the rules of the
 * format it goes into.
 */
#include "Client/FleetText.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Client/ExitCodes.h"
#include "Client/ReportJson.h"
#include "Client/ReportText.h"
#include "Client/TextCoding.h"

namespace {

// Bit 0 of the mask is A:, bit 2 is C:, and so on. n must stay below the 32 bits of the shifted
// value, which the loop over DRIVE_LETTER_COUNT sees to.
bool Present(const DriveReport& report, std::size_t n)
{
    return (report.driveMask & (1U << n)) != 0;
}

// Counts from zero: 0 gives "A:", 3 gives "D:". Both characters are plain in CSV, so RenderCsv
// writes the result without CsvField.
std::string Letter(std::size_t n)
{
    return std::string(1, static_cast<char>('A' + n)) + ":";
}

std::string Label(const DriveEntry& entry)
{
    return Utf8FromUtf16(entry.volumeName, VOLUME_NAME_UNITS);
}

std::string FileSystem(const DriveEntry& entry)
{
    return Utf8FromUtf16(entry.fileSystemName, FILE_SYSTEM_NAME_UNITS);
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled. A text that a spreadsheet would take for a formula (it
// starts with =, +, -, @, a tab or a carriage return; a USB stick's label is
// anyone's to choose) gets a leading apostrophe first, as the usual advice
// for CSV export says. Numbers are written without this function.
std::string CsvField(const std::string& text)
{
    // The apostrophe goes in before the quoting below, so it ends up inside the quotes: =A,"B"
    // becomes "'=A,""B""". An empty text is tested first because it has no first character to look
    // at.
    std::string cell = !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos
                           ? "'" + text
                           : text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        return cell;
    }
    std::string quoted = "\"";
    for (char c : cell) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

// The drive type as windows_exporter's logical_disk collector and Zabbix name
// it, so that their dashboards take the label as it is.
const char* DriveTypeLabel(std::uint32_t driveType)
{
    // The order is that of the Win32 drive type values, from DRIVE_UNKNOWN (0) to DRIVE_RAMDISK
    // (6), since the value is used as the index.
    static const char* const LABELS[] = {"unknown", "norootdir", "removable", "fixed",
                                         "remote",  "cdrom",     "ramdisk"};
    // The type comes from a machine's report, so a value of 7 or more must not index past the
    // table.
    return driveType < sizeof LABELS / sizeof LABELS[0] ? LABELS[driveType] : "unknown";
}

// A label value of the exposition format: backslash, double quote and line
// feed escaped.
std::string PromValue(const std::string& text)
{
    std::string escaped;
    // One pass over the input, so a backslash added by an escape is not escaped again: a\"b
    // becomes "a\\\"b".
    for (char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return "\"" + escaped + "\"";
}

// Must be written before the first sample of its family, and the format wants a family's samples
// together; that is why RenderPrometheus goes through the results once per family instead of once
// per machine. The help text is not escaped, so it may hold no backslash and no line feed.
void Family(std::string& out, const char* name, const char* help)
{
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " gauge\n";
}

// Comes without braces so that callers can append further labels before closing them.
std::string MachineLabel(const MachineResult& result)
{
    return "machine=" + PromValue(Utf8FromWide(result.machine));
}

// The samples of one drive family for every answering machine.
template <typename Sample>
void DriveSamples(const std::vector<MachineResult>& results, Sample sample)
{
    for (const MachineResult& result : results) {
        if (result.code != EXIT_DONE) {
            continue;
        }
        // The drives are packed: entry k belongs to the k-th set bit, not to letter k. With C: and
        // D: present (mask 0b1100), n = 2 takes drives[0] and n = 3 takes drives[1]. The bound on
        // kept ends the walk if the mask has more bits than there are entries.
        std::size_t kept = 0;
        for (std::size_t n = 0; n < DRIVE_LETTER_COUNT && kept < result.drives.size(); ++n) {
            if ((result.driveMask & (1U << n)) != 0) {
                sample(result, n, result.drives[kept++]);
            }
        }
    }
}

}  // namespace

std::string RenderFleetTable(const std::vector<MachineResult>& results, bool exactBytes)
{
    std::vector<std::vector<std::string>> rows = {
        {"Machine", "Drive", "Type", "Label", "File system", "Size", "Free", "Use%"}};
    // Failures are gathered apart from the rows and appended after the table, so a long error text
    // does not widen a column.
    std::string failures;
    for (const MachineResult& result : results) {
        const std::string machine = WithoutControls(Utf8FromWide(result.machine));
        if (result.code != EXIT_DONE) {
            failures += machine + "  failed: " + WithoutControls(result.error) + "\n";
            continue;
        }
        DriveReport report;
        RebuildReport(result, report);
        for (std::size_t n = 0; n < DRIVE_LETTER_COUNT; ++n) {
            if (Present(report, n)) {
                std::vector<std::string> row = DriveCells(report, n, exactBytes);
                // DriveCells knows nothing of machines; the name goes in front so that the cells
                // line up with the header.
                row.insert(row.begin(), machine);
                rows.push_back(row);
            }
        }
    }
    return AlignRows(rows, 5) + failures;
}

std::string RenderFleetJson(const std::vector<MachineResult>& results)
{
    // The ordered variant keeps keys as inserted, so each object reads machine, ok, error, report.
    // All four are present either way, with null for the error of a success and for the report of
    // a failure.
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    for (const MachineResult& result : results) {
        nlohmann::ordered_json machine;
        const std::string name = Utf8FromWide(result.machine);
        machine["machine"] = name;
        machine["ok"] = result.code == EXIT_DONE;
        machine["error"] = result.code == EXIT_DONE ? nlohmann::ordered_json(nullptr)
                                            : nlohmann::ordered_json(result.error);
        if (result.code == EXIT_DONE) {
            DriveReport report;
            RebuildReport(result, report);
            machine["report"] = ReportDocument(report, name);
        } else {
            machine["report"] = nullptr;
        }
        document.push_back(machine);
    }
    // With the replace handler a stray byte that is not UTF-8 becomes U+FFFD; the default handler
    // would throw and lose the whole document.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string RenderCsv(const std::vector<MachineResult>& results)
{
    std::string out = "machine,drive,type,label,file_system,total_bytes,free_bytes\r\n";
    // A drive with a size of 0 still gets its row here, with 0 in the size column, unlike in the
    // Prometheus size families.
    DriveSamples(results, [&](const MachineResult& result, std::size_t n, const DriveEntry& entry) {
        out += CsvField(Utf8FromWide(result.machine)) + "," + Letter(n) + "," +
               CsvField(DriveTypeName(entry.driveType)) + "," + CsvField(Label(entry)) + "," +
               CsvField(FileSystem(entry)) + "," + std::to_string(entry.totalBytes) + "," +
               std::to_string(entry.totalFreeBytes) + "\r\n";
    });
    return out;
}

std::string RenderPrometheus(const std::vector<MachineResult>& results)
{
    std::string out;
    Family(out, "korvex_up", "Whether the machine's Korvex Service answered with a drive report.");
    // A failed machine gets a sample of 0 instead of none, so that an outage can be told from a
    // machine that was not asked.
    for (const MachineResult& result : results) {
        out += "korvex_up{" + MachineLabel(result) + "} " + (result.code == EXIT_DONE ? "1" : "0") + "\n";
    }
    Family(out, "korvex_request_duration_seconds",
           "Seconds from asking the machine to its answer or its failure.");
    for (const MachineResult& result : results) {
        // Room for 24 digits before the point, six after it and the terminator; a longer number
        // would be cut by snprintf, not overrun the buffer.
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.6f", result.seconds);
        out += "korvex_request_duration_seconds{" + MachineLabel(result) + "} " + seconds + "\n";
    }
    Family(out, "korvex_logical_disk_info",
           "A drive letter of the machine, with its label, file system and type.");
    // The value is a constant 1: the facts are in the labels, and a query joins them to the size
    // families by machine and volume.
    DriveSamples(results, [&](const MachineResult& result, std::size_t n, const DriveEntry& entry) {
        out += "korvex_logical_disk_info{" + MachineLabel(result) +
               ",volume=" + PromValue(Letter(n)) + ",volume_name=" + PromValue(Label(entry)) +
               ",filesystem=" + PromValue(FileSystem(entry)) +
               ",type=" + PromValue(DriveTypeLabel(entry.driveType)) + "} 1\n";
    });
    // A drive without a medium has no size: it gets no size samples.
    Family(out, "korvex_logical_disk_size_bytes", "Total size of the drive in bytes.");
    DriveSamples(results, [&](const MachineResult& result, std::size_t n, const DriveEntry& entry) {
        if (entry.totalBytes != 0) {
            out += "korvex_logical_disk_size_bytes{" + MachineLabel(result) +
                   ",volume=" + PromValue(Letter(n)) + "} " + std::to_string(entry.totalBytes) +
                   "\n";
        }
    });
    Family(out, "korvex_logical_disk_free_bytes", "Free space of the drive in bytes.");
    DriveSamples(results, [&](const MachineResult& result, std::size_t n, const DriveEntry& entry) {
        // Tests the total and not the free bytes: a full drive must still report 0 free, while a
        // drive without a medium reports nothing.
        if (entry.totalBytes != 0) {
            out += "korvex_logical_disk_free_bytes{" + MachineLabel(result) +
                   ",volume=" + PromValue(Letter(n)) + "} " + std::to_string(entry.totalFreeBytes) +
                   "\n";
        }
    });
    return out;
}
