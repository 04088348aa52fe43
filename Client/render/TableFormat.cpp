// --table: one aligned line a present drive, for people. One machine gets the
// plain table it always had; several get a Machine column and one line for
// each machine that failed. Texts from the pipe show control characters as
// U+FFFD.
#include "Client/render/TableFormat.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Client/DriveRows.h"
#include "Client/ExitCodes.h"
#include "Client/TextCoding.h"
#include "Client/render/Formats.h"

namespace {

struct Column {
    const char* header;
    bool right;  // numbers are right-aligned
};

// Kept apart from the drive columns because it is put in front of them only when the run is not
// for exactly one machine.
const Column MACHINE_COLUMN = {"Machine", false};
// The order must match the cells that Cells returns, since headings, alignment and values are
// paired by index alone.
const Column DRIVE_COLUMNS[] = {
    {"Drive", false}, {"Type", false}, {"Label", false}, {"File system", false},
    {"Size", true},   {"Free", true},  {"Use%", true},
};

// Display width in characters of UTF-8 text, for aligning columns.
std::size_t Width(const std::string& text)
{
    std::size_t width = 0;
    for (unsigned char c : text) {
        // Skips continuation bytes, which have the form 10xxxxxx. "é" is C3 A9: C3 counts, A9 does
        // not, so the width is 1.
        if ((c & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

std::string Pad(const std::string& text, std::size_t width, bool right)
{
    const std::size_t have = Width(text);
    // The comparison comes first because the subtraction is unsigned: a text wider than the column
    // would otherwise ask for a huge fill.
    const std::string fill(have < width ? width - have : 0, ' ');
    return right ? fill + text : text + fill;
}

// Rows in columns two spaces apart, each aligned as its column says.
std::string AlignRows(const std::vector<Column>& columns,
                      const std::vector<std::vector<std::string>>& rows)
{
    // Widths need a full pass before any line is written. The headings are row 0, so they widen a
    // column like any other cell.
    std::vector<std::size_t> widths(columns.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], Width(row[c]));
        }
    }
    std::string table;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            line += (c == 0 ? "" : "  ") + Pad(row[c], widths[c], columns[c].right);
        }
        // Drops the fill that a left-aligned last cell would leave at the end of the line.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        table += line + "\n";
    }
    return table;
}

std::vector<std::string> Cells(const DriveRow& row, bool exactBytes)
{
    const bool sized = row.totalBytes != 0;
    return {std::string(1, row.letter) + ":",
            row.typeWord,
            WithoutControls(row.label),
            WithoutControls(row.fileSystem),
            sized ? FormatSize(row.totalBytes, exactBytes) : "-",
            sized ? FormatSize(row.freeBytes, exactBytes) : "-",
            UsePercent(row.totalBytes, row.freeBytes)};
}

}  // namespace

std::string UsePercent(std::uint64_t totalBytes, std::uint64_t freeBytes)
{
    // Keeps out a division by zero, and an unsigned subtraction that would wrap when more is free
    // than the total.
    if (totalBytes == 0 || freeBytes > totalBytes) {
        return "-";
    }
    // With 1000 bytes in total and 300 free, 700 / 1000 * 100 gives "70%". The format rounds, so
    // 99.6 shows as "100%" with some space still free.
    const double used =
        static_cast<double>(totalBytes - freeBytes) / static_cast<double>(totalBytes) * 100.0;
    char text[16];
    std::snprintf(text, sizeof text, "%.0f%%", used);
    return text;
}

std::string FormatSize(std::uint64_t bytes, bool exact)
{
    if (exact || bytes < 1024) {
        return std::to_string(bytes) + (exact ? "" : " B");
    }
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 1536 bytes start as 1.5 and stay "1.5 KiB"; 2^41 bytes start as 2^31 and take three more
    // divisions to "2.0 TiB". The unit is chosen before rounding, so 1048575 bytes show as "1024.0
    // KiB".
    while (value >= 1024.0 && unit + 1 < sizeof UNITS / sizeof UNITS[0]) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    return text;
}

std::string RenderTable(const std::vector<MachineResult>& results, const RenderContext& context)
{
    // An empty list is not single either: it gives the heading line alone, with the Machine
    // column.
    const bool single = results.size() == 1;
    if (single && !Answered(results[0])) {
        return std::string();  // its error line says it all
    }
    std::vector<Column> columns(std::begin(DRIVE_COLUMNS), std::end(DRIVE_COLUMNS));
    if (!single) {
        columns.insert(columns.begin(), MACHINE_COLUMN);
    }
    std::vector<std::vector<std::string>> rows(1);
    for (const Column& column : columns) {
        rows[0].emplace_back(column.header);
    }
    // Collected apart so that the failure lines follow the table and a long message does not widen
    // its columns.
    std::string failures;
    for (const MachineResult& result : results) {
        const std::string machine = WithoutControls(Utf8FromWide(result.machine));
        if (!Answered(result)) {
            failures += machine + "  failed: " + WithoutControls(result.failure.message) + "\n";
        }
        for (const DriveRow& drive : DriveRows(result)) {
            rows.push_back(Cells(drive, context.exactBytes));
            if (!single) {
                // Matches the column inserted above; without it each cell would stand one heading
                // too far left.
                rows.back().insert(rows.back().begin(), machine);
            }
        }
    }
    return AlignRows(columns, rows) + failures;
}
