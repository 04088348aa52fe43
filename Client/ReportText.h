// Renders a checked drive report for people (a table) and for programs (JSON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Svc/report/DriveReport.h"

// UTF-8 of a terminated UTF-16 text of at most units code units; a lone
// surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const wchar_t* text, std::size_t units);

// The drive type in words: removable, fixed, network, CD-ROM, RAM disk, no root, unknown.
const char* DriveTypeName(std::uint32_t driveType);

// "512 B", "1.5 KiB" ... "2.0 TiB"; with exact, the byte count itself.
std::string FormatSize(std::uint64_t bytes, bool exact);

// One line a present drive: letter, type, label, file system, size, free, use %.
std::string RenderTable(const DriveReport& report, bool exactBytes);

// One JSON document: the mask and every present drive, exact byte counts.
std::string RenderJson(const DriveReport& report, const std::string& source);
