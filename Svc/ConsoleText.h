// Formatted UTF-16 output on standard output and error, for the console
// commands: WriteConsoleW to a console, UTF-8 to a file or a pipe.
#pragma once

#include <cwchar>

constexpr int CONSOLE_LINE_UNITS = 1024;  // a message, the display name, an error text

// Writes length units of text to standard output at once (a line shows
// even without a break); standard output of the C runtime is flushed first,
// so that the usage lines keep their place.
void WriteText(const wchar_t* text, int length);

// The same on standard error.
void WriteErrorText(const wchar_t* text, int length);

// Formats like swprintf (%ls for a UTF-16 string) and hands the result to write.
template <typename... Arguments>
void PrintTo(void (*write)(const wchar_t*, int), const wchar_t* format, Arguments... arguments)
{
    wchar_t line[CONSOLE_LINE_UNITS];
    const int length = std::swprintf(line, CONSOLE_LINE_UNITS, format, arguments...);
    if (length >= 0) {
        write(line, length);
    }
}

template <typename... Arguments>
void PrintText(const wchar_t* format, Arguments... arguments)
{
    PrintTo(WriteText, format, arguments...);
}

// The same on standard error.
template <typename... Arguments>
void PrintErrorText(const wchar_t* format, Arguments... arguments)
{
    PrintTo(WriteErrorText, format, arguments...);
}
