// UTF-16 to UTF-8, a code point at a time, for text of either unit width
// (the platform's wchar_t, the wire record's char16_t). No platform header,
// nothing allocated.
#pragma once

#include <cstddef>
#include <cstdint>

// The next code point of UTF-16 text at units[i], moving i past it; a lone
// surrogate is U+FFFD. Unit is wchar_t for the platform's text, char16_t for
// the wire record's.
template <typename Unit>
std::uint32_t NextUtf16(const Unit* units, std::size_t length, std::size_t& i)
{
    std::uint32_t c = static_cast<std::uint16_t>(units[i++]);
    if (c >= 0xD800 && c <= 0xDBFF && i < length) {
        const std::uint32_t next = static_cast<std::uint16_t>(units[i]);
        if (next >= 0xDC00 && next <= 0xDFFF) {
            ++i;
            return 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        }
    }
    return c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c;
}

// Writes the UTF-8 of code point c to out (room for 4 bytes); its length.
inline std::size_t EncodeUtf8(std::uint32_t c, char* out)
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}
