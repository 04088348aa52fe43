// Text for people on a standard handle, the one way both programs write it:
// a console gets UTF-16 through WriteConsoleW, so every character shows as
// itself whatever the console's code page; a file or a pipe gets UTF-8, a
// lone surrogate as U+FFFD. Line breaks are written as given. A short write
// is continued. Calls is a call table with GetStdHandle, GetConsoleMode,
// WriteConsoleW and WriteFile, so that tests see what is written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Svc/platform/WinApi.h"

// Appends the UTF-8 of code point c.
inline void AppendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// UTF-8 of at most units UTF-16 code units, ending early at a terminator; a
// lone surrogate becomes U+FFFD.
inline std::string Utf8OfUtf16(const wchar_t* text, std::size_t units)
{
    std::string out;
    for (std::size_t i = 0; i < units && text[i] != L'\0'; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const std::uint32_t next = static_cast<std::uint16_t>(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Largest piece handed to one write call.
constexpr std::size_t STANDARD_WRITE_PIECE = 16384;

// Hands units to write in pieces until all are taken; false at the first
// piece that is refused or taken by nothing.
template <typename Unit, typename Write>
bool WriteAllUnits(const Unit* units, std::size_t count, Write write)
{
    std::size_t done = 0;
    while (done < count) {
        const std::size_t piece = std::min(count - done, STANDARD_WRITE_PIECE);
        DWORD written = 0;
        if (!write(units + done, static_cast<DWORD>(piece), &written) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Writes length units of text to the standard handle which (for example
// STD_OUTPUT_HANDLE); false when it could not be written whole.
template <typename Calls>
bool WriteStandardText(const Calls& calls, DWORD which, const wchar_t* text, std::size_t length)
{
    HANDLE handle = calls.GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    if (calls.GetConsoleMode(handle, &mode)) {
        return WriteAllUnits(text, length, [&](const wchar_t* units, DWORD count, DWORD* written) {
            return calls.WriteConsoleW(handle, units, count, written, nullptr) != FALSE;
        });
    }
    const std::string bytes = Utf8OfUtf16(text, length);
    return WriteAllUnits(
        bytes.data(), bytes.size(), [&](const char* units, DWORD count, DWORD* written) {
            return calls.WriteFile(handle, units, count, written, nullptr) != FALSE;
        });
}
