// Sizes and shares as the table shows them to people.
#pragma once

#include <cstdint>
#include <string>

// "512 B", "1.5 KiB" ... "2.0 TiB"; with exact, the byte count itself.
std::string FormatSize(std::uint64_t bytes, bool exact);

// The used share of a drive, "70%"; "-" when it has no size.
std::string UsePercent(std::uint64_t totalBytes, std::uint64_t freeBytes);
