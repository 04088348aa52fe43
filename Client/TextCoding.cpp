/*
 * Converts text between UTF-8 and UTF-16 and checks, shortens or cleans UTF-8. Everything that
 * reads UTF-8 goes through one decoder, which advances at least one byte per call, so each loop
 * ends even on malformed input. Malformed bytes come out as U+FFFD instead of stopping a
 * conversion.
 */
#include "Client/TextCoding.h"

#include "Shared/Utf16Text.h"

#include <cstdint>

namespace {

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// Decodes the code point at text[i], moving i past it; U+FFFD for a
// malformed sequence, which is skipped one byte at a time.
std::uint32_t NextCodePoint(const std::string& text, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i++]);
    std::size_t follow = 0;
    std::uint32_t c = 0;
    if (lead < 0x80) {
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        follow = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        follow = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        follow = 3;
        c = lead & 0x07;
    } else {
        return REPLACEMENT;
    }
    // A failed sequence resumes just after its lead byte, so a good character behind it survives:
    // E2 41 gives U+FFFD, then "A".
    const std::size_t start = i;
    for (std::size_t k = 0; k < follow; ++k) {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            i = start;
            return REPLACEMENT;
        }
        c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    // Indexed by the number of following bytes, this rejects overlong forms: C0 80 decodes to 0,
    // below the 0x80 that two bytes must reach.
    static const std::uint32_t SMALLEST[] = {0, 0x80, 0x800, 0x10000};
    if (c < SMALLEST[follow] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        i = start;
        return REPLACEMENT;
    }
    return c;
}

bool IsControl(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// UTF-8 of UTF-16 units of either width, up to a terminator or units.
template <typename Unit>
std::string Utf8Of(const Unit* text, std::size_t units)
{
    std::size_t length = 0;
    // The bound is tested first, so a text without a terminator is not read past units.
    while (length < units && text[length] != 0) {
        ++length;
    }
    std::string out;
    char bytes[4];
    for (std::size_t i = 0; i < length;) {
        out.append(bytes, EncodeUtf8(NextUtf16(text, length, i), bytes));
    }
    return out;
}

}  // namespace

std::string Utf8FromUtf16(const char16_t* text, std::size_t units)
{
    return Utf8Of(text, units);
}

std::string Utf8FromWide(const std::wstring& text)
{
    return Utf8Of(text.c_str(), text.size());
}

std::wstring WideFromUtf8(const std::string& text)
{
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t c = NextCodePoint(text, i);
        if (c >= 0x10000) {
            // Splits the value into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D83D
            // and DE00.
            out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

bool IsValidUtf8(const std::string& text, std::size_t& badAt)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        // U+FFFD itself is EF BF BD; anything else that decodes to it is malformed.
        if (NextCodePoint(text, i) == REPLACEMENT && text.compare(at, 3, "\xEF\xBF\xBD") != 0) {
            badAt = at;
            return false;
        }
    }
    return true;
}

std::string FirstCharacters(const std::string& utf8, std::size_t count)
{
    std::size_t i = 0;
    // Counts code points, not bytes, so the cut cannot split a well-formed character; a malformed
    // byte counts as one. The ellipsis comes on top of count.
    for (std::size_t taken = 0; taken < count && i < utf8.size(); ++taken) {
        NextCodePoint(utf8, i);
    }
    return i < utf8.size() ? utf8.substr(0, i) + "\xE2\x80\xA6" : utf8;
}

std::string WithoutControls(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        // Tested on decoded code points, because continuation bytes share the C1 range: the second
        // byte of U+00C9 (C3 89) must not be taken for a control.
        const std::uint32_t c = NextCodePoint(utf8, i);
        char bytes[4];
        out.append(bytes, EncodeUtf8(IsControl(c) ? REPLACEMENT : c, bytes));
    }
    return out;
}
