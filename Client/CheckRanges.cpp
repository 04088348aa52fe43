/*
 * Reads thresholds and sizes from text, tests values against a range and writes ranges back as
 * text. ParseRange fills a ThresholdRange, which RangeAlerts, ScaledRange and RangeWithEnds then
 * read; one whose given is false alerts on nothing and prints as nothing. ParseRange and ParseSize
 * share one strict number reader.
 */
#include "Client/CheckRanges.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// A decimal number in the C locale: digits, one optional point, an optional
// sign; nothing else.
bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty()) {
        return false;
    }
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    bool digits = false;
    bool point = false;
    double whole = 0;
    double scale = 1;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                // Each decimal is worth a tenth of the one before: "2.5" is 2, then 5 * 0.1.
                scale /= 10;
                whole += (c - '0') * scale;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    value = text[0] == '-' ? -whole : whole;
    // A sign or point alone has no digit and is refused; so is a run of digits long enough to
    // overflow to infinity.
    return digits && std::isfinite(value);
}

}  // namespace

bool ParseRange(const std::string& text, ThresholdRange& range, std::string& problem)
{
    // Cleared first, so an absent start counts as 0 and a reused range keeps nothing old. A
    // refused text may leave it partly filled, but given stays false.
    range = ThresholdRange{};
    problem = "not a threshold range: \"" + text + "\"";
    std::string rest = text;
    if (!rest.empty() && rest[0] == '@') {
        range.alertInside = true;
        rest.erase(0, 1);
    }
    const std::size_t colon = rest.find(':');
    // Without a colon the whole text is the end, so "~" alone reaches ParseNumber and is refused.
    const std::string start = colon == std::string::npos ? std::string() : rest.substr(0, colon);
    const std::string end = colon == std::string::npos ? rest : rest.substr(colon + 1);
    if (start.empty() && end.empty()) {
        return false;  // ":" and "" say nothing
    }
    if (start == "~") {
        range.fromMinusInfinity = true;
    } else if (!start.empty() && !ParseNumber(start, range.start)) {
        return false;
    }
    if (end.empty()) {
        if (colon == std::string::npos) {
            return false;  // nothing at all
        }
        range.toInfinity = true;
    } else if (!ParseNumber(end, range.end)) {
        return false;
    }
    // A lone negative number fails here: "-5" means 0 to -5.
    if (!range.fromMinusInfinity && !range.toInfinity && range.start > range.end) {
        problem = "the range \"" + text + "\" starts above its end";
        return false;
    }
    range.given = true;
    problem.clear();
    return true;
}

bool RangeAlerts(const ThresholdRange& range, double value)
{
    if (!range.given) {
        return false;
    }
    // An infinite side passes without its number being looked at.
    const bool inside = (range.fromMinusInfinity || value >= range.start) &&
                        (range.toInfinity || value <= range.end);
    return range.alertInside ? inside : !inside;
}

std::string PerfNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string number = text;
    // Zeros go only while a point remains: "12.50" becomes "12.5" and "100.00" becomes "100", not
    // "1".
    while (number.find('.') != std::string::npos &&
           (number.back() == '0' || number.back() == '.')) {
        const bool point = number.back() == '.';
        number.pop_back();
        if (point) {
            break;
        }
    }
    // A small negative such as -0.001 rounds to "-0.00", which is trimmed to "-0".
    return number == "-0" ? "0" : number;
}

std::string ScaledRange(const ThresholdRange& range, double factor)
{
    return RangeWithEnds(range, range.start * factor, range.end * factor);
}

std::string RangeWithEnds(const ThresholdRange& range, double start, double end)
{
    if (!range.given) {
        return std::string();
    }
    std::string text = range.alertInside ? "@" : "";
    if (range.fromMinusInfinity) {
        // The range's own start decides whether one is written, not the converted value: 0 to 10
        // prints as "10", 0 to infinity as "0:".
        text += "~:";
    } else if (range.start != 0 || range.toInfinity) {
        text += PerfNumber(start) + ":";
    }
    if (!range.toInfinity) {
        text += PerfNumber(end);
    }
    return text;
}

bool ParseSize(const std::string& text, std::uint64_t& bytes, std::string& problem)
{
    static const struct {
        const char* unit;
        double factor;
    } UNITS[] = {
        {"", 1},
        {"B", 1},
        {"KiB", 1024.0},
        {"MiB", 1048576.0},
        {"GiB", 1073741824.0},
        {"TiB", 1099511627776.0},
        {"PiB", 1125899906842624.0},
        {"kB", 1e3},
        {"KB", 1e3},
        {"MB", 1e6},
        {"GB", 1e9},
        {"TB", 1e12},
        {"PB", 1e15},
    };
    // Splits number from unit: "1.5KiB" gives 1.5 and "KiB", so 1536 bytes. A space or sign is not
    // skipped and makes the text fail.
    std::size_t digits = 0;
    while (digits < text.size() &&
           ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) {
        ++digits;
    }
    double number = 0;
    const std::string unit = text.substr(digits);
    if (ParseNumber(text.substr(0, digits), number)) {
        for (const auto& known : UNITS) {
            const double value = number * known.factor;
            // Units match by exact case. The limit keeps the value within what llround can return,
            // below 2^63; a larger size ends in the message below, with bytes untouched.
            if (unit == known.unit && value < 9.0e18) {
                bytes = static_cast<std::uint64_t>(std::llround(value));
                return true;
            }
        }
    }
    problem = "not a size: \"" + text + "\" (for example 500MiB, 20GiB, 1TB or 4096)";
    return false;
}
