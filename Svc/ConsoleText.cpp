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
            // A surrogate pair is one character: one question mark for both units.
            const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < length &&
                              text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            i += pair ? 1 : 0;
            std::fputc('?', stdout);
        } else {
            std::fwrite(bytes, 1, static_cast<std::size_t>(count), stdout);
        }
    }
    std::fflush(stdout);
}
