#include "Svc/ConsoleText.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

void WriteText(const wchar_t* text, int length)
{
    for (int i = 0; i < length; ++i) {
        char bytes[MB_LEN_MAX];
        const int count = std::wctomb(bytes, text[i]);
        if (count < 0) {
            std::fputc('?', stdout);
        } else {
            std::fwrite(bytes, 1, static_cast<std::size_t>(count), stdout);
        }
    }
    std::fflush(stdout);
}
