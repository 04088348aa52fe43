#include "Svc/ConsoleText.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

// The longest line: a message, the display name and a 256-unit error text.
constexpr std::size_t LINE_UNITS = 1024;

}  // namespace

void PrintText(const wchar_t* format, ...)
{
    wchar_t line[LINE_UNITS];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vswprintf(line, LINE_UNITS, format, arguments);
    va_end(arguments);
    if (length < 0) {
        return;
    }
    for (int i = 0; i < length; ++i) {
        char bytes[MB_LEN_MAX];
        const int count = std::wctomb(bytes, line[i]);
        if (count < 0) {
            std::fputc('?', stdout);
        } else {
            std::fwrite(bytes, 1, static_cast<std::size_t>(count), stdout);
        }
    }
    std::fflush(stdout);
}
