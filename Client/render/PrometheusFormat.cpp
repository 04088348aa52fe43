// --prometheus: the text exposition format for a textfile collector.
// korvex_up and korvex_request_duration_seconds for every machine; the
// logical_disk families for the drives of those that answered, sizes only for
// drives with a medium.
#include <cstdio>

#include "Client/DriveRows.h"
#include "Client/ExitCodes.h"
#include "Client/TextCoding.h"
#include "Client/render/Formats.h"

namespace {

// The name appears in the HELP, TYPE and sample lines of a family, which must agree; taking it
// from one constant keeps them the same.
struct Family {
    const char* name;
    const char* help;
};

const Family UP = {"korvex_up",
                   "Whether the machine's Korvex Service answered with a drive report."};
const Family DURATION = {"korvex_request_duration_seconds",
                         "Seconds from asking the machine to its answer or its failure."};
// The facts are in the labels, so the sample's value is a constant 1.
const Family DISK_INFO = {"korvex_logical_disk_info",
                          "A drive letter of the machine, with its label, file system and type."};
const Family DISK_SIZE = {"korvex_logical_disk_size_bytes", "Total size of the drive in bytes."};
const Family DISK_FREE = {"korvex_logical_disk_free_bytes", "Free space of the drive in bytes."};

// A label value: backslash, double quote and line feed escaped.
std::string Value(const std::string& text)
{
    std::string escaped;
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

// Goes out once, ahead of the family's samples. The format wants the lines of one family in a
// single group, which is why the machines are walked again for each family.
void Header(std::string& out, const Family& family)
{
    out += std::string("# HELP ") + family.name + " " + family.help + "\n";
    out += std::string("# TYPE ") + family.name + " gauge\n";
}

std::string MachineLabel(const MachineResult& result)
{
    return "machine=" + Value(Utf8FromWide(result.machine));
}

// Labels without braces, so that callers can append more, for example machine="pc1",volume="C:".
std::string VolumeLabels(const MachineResult& result, const DriveRow& row)
{
    return MachineLabel(result) + ",volume=" + Value(std::string(1, row.letter) + ":");
}

// One sample a drive with a medium, of the field taken by bytes.
void SizeFamily(std::string& out, const std::vector<MachineResult>& results, const Family& family,
                std::uint64_t DriveRow::*bytes)
{
    Header(out, family);
    for (const MachineResult& result : results) {
        for (const DriveRow& row : DriveRows(result)) {
            // The total decides for the free-space family too, so both families list the same
            // drives, and a full drive still reports 0 bytes free.
            if (row.totalBytes != 0) {
                out += std::string(family.name) + "{" + VolumeLabels(result, row) + "} " +
                       std::to_string(row.*bytes) + "\n";
            }
        }
    }
}

}  // namespace

std::string RenderPrometheus(const std::vector<MachineResult>& results, const RenderContext&)
{
    std::string out;
    Header(out, UP);
    for (const MachineResult& result : results) {
        // A machine that failed gets a sample of 0 rather than none, so a query can tell it from
        // one that was not asked.
        out += std::string(UP.name) + "{" + MachineLabel(result) + "} " +
               (Answered(result) ? "1" : "0") + "\n";
    }
    Header(out, DURATION);
    for (const MachineResult& result : results) {
        char seconds[32];
        // Six decimals, so 1.5 seconds is written as 1.500000.
        std::snprintf(seconds, sizeof seconds, "%.6f", result.seconds);
        out += std::string(DURATION.name) + "{" + MachineLabel(result) + "} " + seconds + "\n";
    }
    Header(out, DISK_INFO);
    for (const MachineResult& result : results) {
        for (const DriveRow& row : DriveRows(result)) {
            // No size test here: a drive without a medium still gets its info sample, though it
            // has no size or free sample.
            out += std::string(DISK_INFO.name) + "{" + VolumeLabels(result, row) +
                   ",volume_name=" + Value(row.label) + ",filesystem=" + Value(row.fileSystem) +
                   ",type=" + Value(row.typeLabel) + "} 1\n";
        }
    }
    SizeFamily(out, results, DISK_SIZE, &DriveRow::totalBytes);
    SizeFamily(out, results, DISK_FREE, &DriveRow::freeBytes);
    return out;
}
