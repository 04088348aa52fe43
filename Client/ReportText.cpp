/*
 * Turns a drive report into an aligned text table or an indented JSON document. Both paths walk
 * the bits of driveMask from the lowest up and use the bit's number as index into drives and as
 * distance from the letter A. For the table, DriveCells makes one row of strings per drive, and
 * AlignRows lays the rows out once all are known. For JSON, ReportDocument builds the tree from
 * unrounded numbers and RenderJson serializes it. Nothing is kept between calls.
 */
#include "Client/ReportText.h"

#include "Client/ReportJson.h"

#include "Client/TextCoding.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

// Display width in characters of UTF-8 text, for aligning columns.
std::size_t Width(const std::string& text)
{
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é" counts as one
    // column.
    std::size_t width = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

std::string Pad(const std::string& text, std::size_t width, bool right)
{
    const std::size_t have = Width(text);
    // Text already wider than the column passes uncut; without the comparison the unsigned
    // subtraction would wrap to a huge fill.
    const std::string fill(have < width ? width - have : 0, ' ');
    return right ? fill + text : text + fill;
}

}  // namespace

std::string UsePercent(const DriveEntry& entry)
{
    // Zero would be a division by zero, and more free than total would wrap the unsigned
    // subtraction below.
    if (entry.totalBytes == 0 || entry.totalFreeBytes > entry.totalBytes) {
        return "-";
    }
    // With 1000 bytes in total and 300 free this gives 70.
    const double used = static_cast<double>(entry.totalBytes - entry.totalFreeBytes) /
                        static_cast<double>(entry.totalBytes) * 100.0;
    char text[16];
    std::snprintf(text, sizeof text, "%.0f%%", used);
    return text;
}

const char* DriveTypeName(std::uint32_t driveType)
{
    switch (driveType) {
    case 1:
        return "no root";
    case 2:
        return "removable";
    case 3:
        return "fixed";
    case 4:
        return "network";
    case 5:
        return "CD-ROM";
    case 6:
        return "RAM disk";
    default:
        return "unknown";
    }
}

std::string FormatSize(std::uint64_t bytes, bool exact)
{
    if (exact || bytes < 1024) {
        return std::to_string(bytes) + (exact ? "" : " B");
    }
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so UNITS is never overrun; 1536 bytes skip the loop and print as
    // "1.5 KiB".
    while (value >= 1024.0 && unit + 1 < sizeof UNITS / sizeof UNITS[0]) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    return text;
}

std::vector<std::string> DriveCells(const DriveReport& report, std::size_t n, bool exactBytes)
{
    const DriveEntry& entry = report.drives[n];
    // A drive without a size shows "-" for size and free space, in exact mode too.
    const bool sized = entry.totalBytes != 0;
    return {std::string(1, static_cast<char>('A' + n)) + ":", DriveTypeName(entry.driveType),
            // Text from the pipe is data, never terminal controls.
            WithoutControls(Utf8FromUtf16(entry.volumeName, VOLUME_NAME_UNITS)),
            WithoutControls(Utf8FromUtf16(entry.fileSystemName, FILE_SYSTEM_NAME_UNITS)),
            sized ? FormatSize(entry.totalBytes, exactBytes) : "-",
            sized ? FormatSize(entry.totalFreeBytes, exactBytes) : "-", UsePercent(entry)};
}

std::string AlignRows(const std::vector<std::vector<std::string>>& rows,
                      std::size_t firstNumericColumn)
{
    // The first row fixes the number of columns; cells beyond it in later rows are dropped.
    std::vector<std::size_t> widths(rows.empty() ? 0 : rows[0].size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], Width(row[c]));
        }
    }
    std::string table;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            line += (c == 0 ? "" : "  ") + Pad(row[c], widths[c], c >= firstNumericColumn);
        }
        // Padding of a left-aligned last cell, or of empty ones, would otherwise leave blanks at
        // the line's end.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        table += line + "\n";
    }
    return table;
}

std::string RenderTable(const DriveReport& report, bool exactBytes)
{
    std::vector<std::vector<std::string>> rows = {
        {"Drive", "Type", "Label", "File system", "Size", "Free", "Use%"}};
    for (std::size_t n = 0; n < DRIVE_LETTER_COUNT; ++n) {
        // Bit 0 is A, so a mask of 5 lists A: and C:. A mask of 0 leaves just the header row.
        if ((report.driveMask & (1U << n)) != 0) {
            rows.push_back(DriveCells(report, n, exactBytes));
        }
    }
    // Column 4 is "Size": it and the columns after it are right-aligned.
    return AlignRows(rows, 4);
}

nlohmann::ordered_json ReportDocument(const DriveReport& report, const std::string& source)
{
    nlohmann::ordered_json document;
    document["source"] = source;
    document["driveMask"] = report.driveMask;
    // Set before the loop so that a report with no drives still carries an empty array.
    document["drives"] = nlohmann::ordered_json::array();
    for (std::size_t n = 0; n < DRIVE_LETTER_COUNT; ++n) {
        if ((report.driveMask & (1U << n)) == 0) {
            continue;
        }
        const DriveEntry& entry = report.drives[n];
        nlohmann::ordered_json drive;
        drive["letter"] = std::string(1, static_cast<char>('A' + n));
        drive["driveType"] = entry.driveType;
        drive["type"] = DriveTypeName(entry.driveType);
        // Control characters stay in the text here, unlike in DriveCells, because serializing
        // escapes them.
        drive["label"] = Utf8FromUtf16(entry.volumeName, VOLUME_NAME_UNITS);
        drive["fileSystem"] = Utf8FromUtf16(entry.fileSystemName, FILE_SYSTEM_NAME_UNITS);
        drive["totalBytes"] = entry.totalBytes;
        drive["totalFreeBytes"] = entry.totalFreeBytes;
        document["drives"].push_back(drive);
    }
    return document;
}

std::string RenderJson(const DriveReport& report, const std::string& source)
{
    // The texts are valid UTF-8 by construction; replace rather than throw all the same.
    return ReportDocument(report, source)
               .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}
