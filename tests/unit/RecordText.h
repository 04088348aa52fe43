// The wire record's text fields (UTF-16 code units, char16_t) in the tests:
// set from wide literals, which are UTF-16 on Windows, and read back as wide
// strings to compare with them.
#pragma once

#include <cstddef>
#include <string>

// Copies text into the field, its terminator and zeros after it; text longer
// than the field is cut so that the terminator still fits.
template <std::size_t UNITS, typename Char>
void SetText(char16_t (&field)[UNITS], const Char* text)
{
    std::size_t i = 0;
    for (; i + 1 < UNITS && text[i] != 0; ++i) {
        field[i] = static_cast<char16_t>(text[i]);
    }
    for (; i < UNITS; ++i) {
        field[i] = 0;
    }
}

// The field's text up to its terminator.
inline std::wstring TextOf(const char16_t* field)
{
    std::wstring text;
    for (; *field != 0; ++field) {
        text.push_back(static_cast<wchar_t>(*field));
    }
    return text;
}
