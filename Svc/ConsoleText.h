// Formatted UTF-16 output on standard output, for the console commands.
#pragma once

#include <cwchar>

constexpr int CONSOLE_LINE_UNITS = 1024;  // a message, the display name, an error text

// Writes length units of text in the runtime's default locale; a character
// that locale cannot convert is written as a question mark, not dropped.
// Standard output is flushed, so a line shows at once even without a break.
void WriteText(const wchar_t* text, int length);

// Formats like swprintf (%ls for a UTF-16 string) and writes the result.
template <typename... Arguments>
void PrintText(const wchar_t* format, Arguments... arguments)
{
    wchar_t line[CONSOLE_LINE_UNITS];
    const int length = std::swprintf(line, CONSOLE_LINE_UNITS, format, arguments...);
    if (length >= 0) {
        WriteText(line, length);
    }
}
