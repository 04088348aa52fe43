// Thresholds as the monitoring plugins guidelines write them, and sizes with
// their units, for --check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A range: "10" is 0 to 10, "10:" 10 to infinity, "~:10" minus infinity to
// 10, "10:20" 10 to 20; a value outside alerts, or with a leading "@" a value
// inside. The ends belong to the range.
struct ThresholdRange {
    bool given;
    bool fromMinusInfinity;  // "~:"
    double start;
    bool toInfinity;  // "N:"
    double end;
    bool alertInside;  // "@"
};

// Parses text into range; false with a one-line reason when it is no range
// (empty, two "@", start above end, not a number in the C locale).
bool ParseRange(const std::string& text, ThresholdRange& range, std::string& problem);

// True when value makes the range alert.
bool RangeAlerts(const ThresholdRange& range, double value);

// The range in the same syntax with both ends scaled by factor, for
// performance data in another unit ("80" of a percentage, as bytes).
std::string ScaledRange(const ThresholdRange& range, double factor);

// The range in the same syntax with start and end written for its own ends
// (the ends in another unit, already rounded as the caller needs them).
std::string RangeWithEnds(const ThresholdRange& range, double start, double end);

// "500MiB", "20GiB", "1TB", "4096": bytes, with binary (KiB, MiB, GiB, TiB,
// PiB) and decimal (kB or KB, MB, GB, TB, PB) units as written, and B for
// bytes. False with a one-line reason otherwise.
bool ParseSize(const std::string& text, std::uint64_t& bytes, std::string& problem);

// A number as performance data writes it: the C locale, at most two decimals,
// no trailing zeros.
std::string PerfNumber(double value);

// What --check alerts on and which drives it looks at.
struct CheckSettings {
    ThresholdRange warning;  // --warning, on each drive's used percentage
    ThresholdRange critical;
    bool warningFreeGiven;  // --warning-free: alert when free space falls below
    std::uint64_t warningFree;
    bool criticalFreeGiven;
    std::uint64_t criticalFree;
    std::vector<char> drives;        // --drives: letters, as given; empty: chosen by type
    std::vector<std::string> types;  // --types: type labels; empty: fixed
};
