// Renders a checked drive report for people (a table) and for programs (JSON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Svc/report/DriveReport.h"

// The drive type in words: removable, fixed, network, CD-ROM, RAM disk, no root, unknown.
const char* DriveTypeName(std::uint32_t driveType);

// "512 B", "1.5 KiB" ... "2.0 TiB"; with exact, the byte count itself.
std::string FormatSize(std::uint64_t bytes, bool exact);

// The used share of a drive, "70%"; "-" when it has no size.
std::string UsePercent(const DriveEntry& entry);

// The cells of drive n in the table: letter, type, label, file system, size,
// free, use %; control characters in the texts show as U+FFFD.
std::vector<std::string> DriveCells(const DriveReport& report, std::size_t n, bool exactBytes);

// Rows in columns two spaces apart; from firstNumericColumn on, right-aligned.
std::string AlignRows(const std::vector<std::vector<std::string>>& rows,
                      std::size_t firstNumericColumn);

// One line a present drive: letter, type, label, file system, size, free, use %;
// control characters in the texts show as U+FFFD.
std::string RenderTable(const DriveReport& report, bool exactBytes);

// One JSON document: the mask and every present drive, exact byte counts;
// control characters are escaped as JSON escapes them.
std::string RenderJson(const DriveReport& report, const std::string& source);
